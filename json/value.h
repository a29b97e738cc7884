// A generic JSON value: what the settings file and the crash-service event are read into and
// built as. Objects keep their members in the order they were added; keys are unique.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vamu::json {

class Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

class Value {
 public:
  // Signed holds only negative integers; every integer from 0 up is Unsigned.
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  // Defined out of line: a constructor needs the destructor of every alternative, and
  // Member is complete only after Value.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) Value(I n)
      : Value(n < 0 ? from_signed(static_cast<std::int64_t>(n))
                    : from_unsigned(static_cast<std::uint64_t>(n))) {}
  Value(double d);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(json::Array a);
  Value(json::Object o);
  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  static Value from_signed(std::int64_t n);
  static Value from_unsigned(std::uint64_t n);

  Kind kind() const { return static_cast<Kind>(data_.index()); }

  // Typed views: nullptr when the value is of another kind.
  const bool* as_bool() const { return std::get_if<bool>(&data_); }
  const std::uint64_t* as_unsigned() const { return std::get_if<std::uint64_t>(&data_); }
  const std::int64_t* as_signed() const { return std::get_if<std::int64_t>(&data_); }
  const double* as_float() const { return std::get_if<double>(&data_); }
  const std::string* as_string() const { return std::get_if<std::string>(&data_); }
  const json::Array* as_array() const { return std::get_if<json::Array>(&data_); }
  json::Array* as_array() { return std::get_if<json::Array>(&data_); }
  const json::Object* as_object() const { return std::get_if<json::Object>(&data_); }
  json::Object* as_object() { return std::get_if<json::Object>(&data_); }

  // The member with this key of an object; nullptr when missing or not an object.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  // Sets a member of an object: replaces the value of an existing key in place, otherwise
  // appends. Returns false (and changes nothing) when this value is not an object.
  bool set(std::string_view key, Value value);

  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, json::Array,
               json::Object>
      data_;
};

struct Member {
  std::string key;
  Value value;

  friend bool operator==(const Member& a, const Member& b) = default;
};

}  // namespace vamu::json
