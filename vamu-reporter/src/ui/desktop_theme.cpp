// org.freedesktop.portal.Settings.Read("org.freedesktop.appearance", "color-scheme") over a
// private bus connection, so nothing here can end the process when the bus goes away.
#include "vamu-reporter/src/ui/desktop_theme.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <cstdlib>

namespace vamu {

std::optional<std::string> session_bus_address() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) {
    return std::string(address);
  }
  // Without the variable libdbus would try to start a bus of its own; use only one that runs.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return std::nullopt;
  const std::string socket = std::string(runtime) + "/bus";
  struct stat st {};
  if (::stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return std::nullopt;
  return "unix:path=" + socket;
}

namespace {

class Connection {
 public:
  explicit Connection(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    conn_ = dbus_connection_open_private(address.c_str(), &error);
    dbus_error_free(&error);
    if (conn_ != nullptr) dbus_connection_set_exit_on_disconnect(conn_, FALSE);
  }
  ~Connection() {
    if (conn_ != nullptr) {
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends `call` (consumed) and waits at most `timeout` for the reply; null on any failure.
  DBusMessage* call(DBusMessage* call, int timeout_ms) {
    if (conn_ == nullptr || call == nullptr) {
      if (call != nullptr) dbus_message_unref(call);
      return nullptr;
    }
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn_, call, timeout_ms, &error);
    dbus_error_free(&error);
    dbus_message_unref(call);
    return reply;
  }

 private:
  DBusConnection* conn_ = nullptr;
};

// Unwraps nested variants down to a uint32.
std::optional<std::uint32_t> read_uint32(DBusMessageIter* iter) {
  for (int depth = 0; depth < 4; ++depth) {
    const int type = dbus_message_iter_get_arg_type(iter);
    if (type == DBUS_TYPE_UINT32) {
      dbus_uint32_t value = 0;
      dbus_message_iter_get_basic(iter, &value);
      return value;
    }
    if (type != DBUS_TYPE_VARIANT) return std::nullopt;
    DBusMessageIter inner;
    dbus_message_iter_recurse(iter, &inner);
    *iter = inner;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Theme> desktop_theme_preference(std::chrono::milliseconds timeout) {
  const auto address = session_bus_address();
  if (!address) return std::nullopt;
  Connection bus(*address);
  const int timeout_ms = static_cast<int>(timeout.count());
  // The bus wants Hello first; sent by hand so that the time-out applies to it too.
  DBusMessage* hello =
      bus.call(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "Hello"),
               timeout_ms);
  if (hello == nullptr) return std::nullopt;
  dbus_message_unref(hello);

  DBusMessage* read = dbus_message_new_method_call("org.freedesktop.portal.Desktop",
                                                   "/org/freedesktop/portal/desktop",
                                                   "org.freedesktop.portal.Settings", "Read");
  if (read == nullptr) return std::nullopt;
  const char* ns = "org.freedesktop.appearance";
  const char* key = "color-scheme";
  if (!dbus_message_append_args(read, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key,
                                DBUS_TYPE_INVALID)) {
    dbus_message_unref(read);
    return std::nullopt;
  }
  DBusMessage* reply = bus.call(read, timeout_ms);
  if (reply == nullptr) return std::nullopt;
  std::optional<std::uint32_t> scheme;
  DBusMessageIter iter;
  if (dbus_message_iter_init(reply, &iter)) scheme = read_uint32(&iter);
  dbus_message_unref(reply);
  if (scheme == 1u) return Theme::Dark;
  if (scheme == 2u) return Theme::Light;
  return std::nullopt;
}

}  // namespace vamu
