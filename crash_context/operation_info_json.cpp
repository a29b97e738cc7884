// Reading OperationInfo: `command` required, the two ids optional.
#include "crash_context/operation_info_json.h"

namespace vamu {

namespace {

// Reads null or an OperationInfo record through the caller's reader, whose record walk hands back
// field indexes that are matched to members here. The order of the table is therefore also the
// order of the switch cases below.
constexpr json::FieldSpec kFields[] = {
    {"command", json::Presence::Required},
    {"operation_id", json::Presence::Defaulted},
    {"replay_id", json::Presence::Defaulted},
};
constexpr json::RecordSpec kSpec{"OperationInfo", kFields};

// Passes a read error on and leaves `out` as it was; only a successful value is moved in.
template <class T>
Status store(Result<T> value, T& out) {
  if (!value) return fail(std::move(value).error());
  out = std::move(*value);
  return {};
}

}  // namespace

Status read_optional_operation_info(json::Reader& reader, std::optional<OperationInfo>& out) {
  auto null = reader.read_null();
  if (!null) return fail(std::move(null).error());
  if (*null) {
    out.reset();
    return {};
  }
  // Filled locally, so a record that fails halfway leaves `out` untouched.
  OperationInfo info;
  auto read = reader.read_record(kSpec, [&](std::size_t field) -> Status {
    switch (field) {
      case 0:
        return store(reader.read_string(), info.command);
      case 1:
        return store(reader.read_optional_string(), info.operation_id);
      default:
        return store(reader.read_optional_string(), info.replay_id);
    }
  });
  if (!read) return read;
  out = std::move(info);
  return {};
}

}  // namespace vamu
