// org.freedesktop.portal.Settings.Read("org.freedesktop.appearance", "color-scheme") over a
// private bus connection, so nothing here can end the process when the bus goes away.
#include "vamu-reporter/src/ui/desktop_theme.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/file_io.h"

namespace vamu {

// Finds the session bus and learns the light or dark preference from the desktop portal, either
// once or continuously. `desktop_theme_preference` makes a single blocking query, while
// DesktopThemeWatch subscribes to the change signal on its own thread. Both open their own
// Connection and must call `hello` before anything else on it. The watching thread shares
// `pending_` and `listening_` with its callers under `mutex_`, and a pipe tells it to stop. An
// empty environment variable counts as unset here.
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

// Owns one private bus connection. A failed open leaves `conn_` null, which `call` turns into a
// null reply, so callers need no separate check before `hello`.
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
      // libdbus wants a private connection closed by its owner before the last reference goes.
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  DBusConnection* get() const { return conn_; }

  // The bus wants Hello first; sent by hand so that the time-out applies to it too.
  bool hello(int timeout_ms) {
    DBusMessage* reply =
        call(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                          "org.freedesktop.DBus", "Hello"),
             timeout_ms);
    if (reply == nullptr) return false;
    dbus_message_unref(reply);
    return true;
  }

  // Sends `call` (consumed) and waits at most `timeout` for the reply; null on any failure.
  DBusMessage* call(DBusMessage* call, int timeout_ms) {
    // The message is consumed on this path too, which lets `hello` pass a new message without
    // checking it.
    if (conn_ == nullptr || call == nullptr) {
      if (call != nullptr) dbus_message_unref(call);
      return nullptr;
    }
    DBusError error;
    dbus_error_init(&error);
    // libdbus also returns null for an error reply, so a refusal, a time-out and a lost connection
    // look the same to callers. A reply that does come back is theirs to unref.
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
  // Four looks allow for at most three variants around the number. A variant in a variant holding
  // 1 is resolved on the third look; any other type, or no argument at all, ends the search.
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
  // The limit applies to each call separately: with 300 ms, `hello` and the Read can together take
  // about 600 ms.
  const int timeout_ms = static_cast<int>(timeout.count());
  if (!bus.hello(timeout_ms)) return std::nullopt;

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
  // An empty `scheme` equals neither number, so an unreadable reply ends as nothing, just like the
  // values 0 or 7.
  if (scheme == 1u) return Theme::Dark;
  if (scheme == 2u) return Theme::Light;
  return std::nullopt;
}

namespace {

constexpr const char* kSettingChangedRule =
    "type='signal',interface='org.freedesktop.portal.Settings',member='SettingChanged',"
    "path='/org/freedesktop/portal/desktop',arg0='org.freedesktop.appearance',"
    "arg1='color-scheme'";
// Bounds the calls to a bus that accepts a connection and then does not answer.
constexpr int kWatchCallTimeoutMs = 1000;

// The theme a SettingChanged signal announces, if it is one for the colour scheme.
std::optional<Theme> announced_theme(DBusMessage* message) {
  // The match rule does not make this check redundant: the bus also sends signals addressed to
  // this connection, such as NameAcquired after Hello.
  if (!dbus_message_is_signal(message, "org.freedesktop.portal.Settings", "SettingChanged")) {
    return std::nullopt;
  }
  DBusMessageIter iter;
  if (!dbus_message_iter_init(message, &iter)) return std::nullopt;
  const char* text[2] = {nullptr, nullptr};
  // Expects two strings with a further argument after them. The pointers lead into the message's
  // own memory and hold only while it is referenced.
  for (const char*& field : text) {
    if (dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_STRING) return std::nullopt;
    dbus_message_iter_get_basic(&iter, &field);
    if (!dbus_message_iter_next(&iter)) return std::nullopt;
  }
  if (std::strcmp(text[0], "org.freedesktop.appearance") != 0 ||
      std::strcmp(text[1], "color-scheme") != 0) {
    return std::nullopt;
  }
  const auto scheme = read_uint32(&iter);
  if (!scheme) return std::nullopt;
  // Here 0 means Light, whereas `desktop_theme_preference` gives nothing for it: a switch back to
  // no preference has to undo an earlier Dark.
  return *scheme == 1u ? Theme::Dark : Theme::Light;
}

}  // namespace

DesktopThemeWatch::DesktopThemeWatch(std::function<void()> changed) : changed_(std::move(changed)) {
  int fds[2];
  // The pipe comes before the thread, which polls it. Without a pipe no thread starts, and the
  // destructor has nothing to join.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  wake_read_.reset(fds[0]);
  wake_write_.reset(fds[1]);
  thread_ = std::thread([this] { run(); });
}

// The byte wakes the poll in `run`. During the set-up calls the thread does not look at the pipe,
// so the join may last until they time out. `changed_` runs on that thread and so must not destroy
// the watch.
DesktopThemeWatch::~DesktopThemeWatch() {
  if (!thread_.joinable()) return;
  const char stop = 1;
  (void)retry_eintr([&] { return ::write(wake_write_.get(), &stop, 1); });
  thread_.join();
}

std::optional<Theme> DesktopThemeWatch::take_change() {
  std::lock_guard lock(mutex_);
  // Emptying `pending_` under the lock delivers a change once; an untaken one is overwritten by
  // the next.
  return std::exchange(pending_, std::nullopt);
}

bool DesktopThemeWatch::wait_until_listening(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate covers a subscription made before this call. If `run` gives up early nobody
  // notifies, and the wait lasts the full time-out.
  return listening_changed_.wait_for(lock, timeout, [this] { return listening_; });
}

void DesktopThemeWatch::run() {
  const auto address = session_bus_address();
  if (!address) return;
  Connection bus(*address);
  if (bus.get() == nullptr || !bus.hello(kWatchCallTimeoutMs)) return;
  DBusMessage* add_match = dbus_message_new_method_call(
      "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch");
  if (add_match == nullptr) return;
  const char* rule = kSettingChangedRule;
  if (!dbus_message_append_args(add_match, DBUS_TYPE_STRING, &rule, DBUS_TYPE_INVALID)) {
    dbus_message_unref(add_match);
    return;
  }
  DBusMessage* added = bus.call(add_match, kWatchCallTimeoutMs);
  if (added == nullptr) return;
  const bool subscribed = dbus_message_get_type(added) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
  dbus_message_unref(added);
  int bus_fd = -1;
  // The descriptor still belongs to the connection: it is only polled here and must not be closed.
  if (!subscribed || !dbus_connection_get_unix_fd(bus.get(), &bus_fd)) return;
  {
    std::lock_guard lock(mutex_);
    listening_ = true;
  }
  listening_changed_.notify_all();

  while (true) {
    // Messages that arrived with the replies above are already queued.
    while (DBusMessage* message = dbus_connection_pop_message(bus.get())) {
      const auto theme = announced_theme(message);
      dbus_message_unref(message);
      if (!theme) continue;
      {
        std::lock_guard lock(mutex_);
        pending_ = theme;
      }
      // Called after `pending_` is set and with the lock released, so the callback can call
      // `take_change` without deadlock.
      if (changed_) changed_();
    }
    // The queue has to be drained before this endless wait, since messages libdbus has already
    // read no longer make the socket readable.
    pollfd fds[2] = {{wake_read_.get(), POLLIN, 0}, {bus_fd, POLLIN, 0}};
    if (retry_eintr([&] { return ::poll(fds, 2, -1); }) < 0) return;
    if (fds[0].revents != 0) return;
    // A zero time-out moves whatever is there into the queue without blocking, and the next round
    // pops it.
    if (!dbus_connection_read_write(bus.get(), 0)) return;  // the bus went away
  }
}

}  // namespace vamu
