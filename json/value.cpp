// Member lookup and comparison of generic JSON values.
#include "json/value.h"

namespace vamu::json {

// Builds, searches and compares values over one variant, whose active alternative is the kind. An
// object is a plain vector of members, so lookup is a linear scan.
Value::Value() = default;
Value::Value(std::nullptr_t) {}
Value::Value(bool b) : data_(b) {}
Value::Value(double d) : data_(d) {}
Value::Value(std::string s) : data_(std::move(s)) {}
Value::Value(std::string_view s) : data_(std::string(s)) {}
Value::Value(const char* s) : data_(std::string(s)) {}
Value::Value(json::Array a) : data_(std::move(a)) {}
Value::Value(json::Object o) : data_(std::move(o)) {}
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// Stores n as Signed whatever its sign; the caller must pass only negative numbers, or the result
// won't equal the Unsigned value of the same number.
Value Value::from_signed(std::int64_t n) {
  Value v;
  v.data_ = n;
  return v;
}

Value Value::from_unsigned(std::uint64_t n) {
  Value v;
  v.data_ = n;
  return v;
}

const Value* Value::find(std::string_view key) const {
  const auto* object = as_object();
  if (object == nullptr) return nullptr;
  for (const auto& m : *object) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

bool Value::set(std::string_view key, Value value) {
  auto* object = as_object();
  if (object == nullptr) return false;
  if (Value* existing = find(key)) {
    *existing = std::move(value);
  } else {
    // An append may move all members, so pointers from an earlier find() must not be used
    // afterwards.
    object->push_back(Member{std::string(key), std::move(value)});
  }
  return true;
}

// Kinds must match first: Value(1) differs from Value(1.0). Objects also compare in member order.
bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

}  // namespace vamu::json
