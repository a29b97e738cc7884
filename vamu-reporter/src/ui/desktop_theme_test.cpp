// The desktop's light or dark preference, asked of a stand-in desktop portal on a private
// session bus: what it answers, how the answer may be wrapped, and every way it can fail to
// answer (no bus, no portal, an error, a wrong type, silence).
#include "vamu-reporter/src/ui/desktop_theme.h"

#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "test_support/case_name.h"
#include "test_support/child_process.h"
#include "test_support/temp_dir.h"
#include "vamu-reporter/src/ui/ui.h"
#include "vamu-reporter/src/ui/ui_theme.h"

namespace vamu {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How the stand-in portal answers a Read of the colour scheme.
enum class Answer {
  Uint32,         // a variant holding the value
  NestedUint32,   // a variant holding a variant holding the value (older portals)
  String,         // a variant holding a string: not a colour scheme
  Error,          // an error reply, as for a key it does not know
  Silence,        // no reply at all
  NotRegistered,  // nobody owns the portal's name
};

// A private bus daemon for one test, listening on a socket in the test's directory.
class PrivateBus {
 public:
  explicit PrivateBus(const std::string& dir) : socket_(dir + "/bus") {
    auto child = testing::ChildProcess::spawn(
        {"/usr/bin/dbus-daemon", "--session", "--nofork", "--address=unix:path=" + socket_});
    if (!child) {
      ADD_FAILURE() << "cannot start dbus-daemon: " << child.error().joined();
      return;
    }
    daemon_.emplace(std::move(*child));
    // The socket file appears when it is bound, a moment before the daemon listens on it.
    bool listening = false;
    for (int i = 0; i < 500 && !listening; ++i) {
      listening = accepts_connections();
      if (!listening) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(listening) << "the bus daemon did not listen";
  }
  std::string address() const { return "unix:path=" + socket_; }
  const std::string& socket() const { return socket_; }

 private:
  bool accepts_connections() const {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (!fd || socket_.size() >= sizeof address.sun_path) return false;
    socket_.copy(address.sun_path, socket_.size());
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  std::string socket_;
  std::optional<testing::ChildProcess> daemon_;  // killed and reaped with the bus
};

// The desktop portal's Settings.Read on its own connection and thread.
class FakePortal {
 public:
  FakePortal(const std::string& address, Answer answer, std::uint32_t value)
      : answer_(answer), value_(value) {
    DBusError error;
    dbus_error_init(&error);
    conn_ = dbus_connection_open_private(address.c_str(), &error);
    if (conn_ == nullptr || !dbus_bus_register(conn_, &error)) {
      ADD_FAILURE() << "portal cannot join the bus: " << (error.message ? error.message : "");
      dbus_error_free(&error);
      return;
    }
    dbus_connection_set_exit_on_disconnect(conn_, FALSE);
    if (answer_ != Answer::NotRegistered &&
        dbus_bus_request_name(conn_, "org.freedesktop.portal.Desktop", DBUS_NAME_FLAG_DO_NOT_QUEUE,
                              &error) != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      ADD_FAILURE() << "portal cannot own its name: " << (error.message ? error.message : "");
    }
    dbus_error_free(&error);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePortal() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (conn_ != nullptr) {
      dbus_connection_close(conn_);
      dbus_connection_unref(conn_);
    }
  }
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Announces a changed setting as the portal does, with a value of type uint32.
  void emit(const char* ns, const char* key, std::uint32_t value) {
    DBusMessage* signal = dbus_message_new_signal(
        "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings", "SettingChanged");
    DBusMessageIter args, variant;
    dbus_message_iter_init_append(signal, &args);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &ns);
    dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &key);
    dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "u", &variant);
    dbus_message_iter_append_basic(&variant, DBUS_TYPE_UINT32, &value);
    dbus_message_iter_close_container(&args, &variant);
    std::lock_guard lock(send_mutex_);
    dbus_connection_send(conn_, signal, nullptr);
    dbus_connection_flush(conn_);
    dbus_message_unref(signal);
  }

  // The namespace and key of the last Read, "" before any.
  std::string asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  void serve() {
    while (!stop_ && dbus_connection_read_write(conn_, 20)) {
      while (DBusMessage* message = dbus_connection_pop_message(conn_)) {
        if (dbus_message_is_method_call(message, "org.freedesktop.portal.Settings", "Read") &&
            std::string(dbus_message_get_path(message)) == "/org/freedesktop/portal/desktop") {
          answer(message);
        }
        dbus_message_unref(message);
      }
    }
  }

  void answer(DBusMessage* call) {
    const char* ns = "";
    const char* key = "";
    dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &ns, DBUS_TYPE_STRING, &key,
                          DBUS_TYPE_INVALID);
    {
      std::lock_guard lock(mutex_);
      asked_ = std::string(ns) + " " + key;
    }
    if (answer_ == Answer::Silence) return;
    DBusMessage* reply = nullptr;
    if (answer_ == Answer::Error) {
      reply = dbus_message_new_error(call, "org.freedesktop.portal.Error.NotFound",
                                     "Requested setting not found");
    } else {
      reply = dbus_message_new_method_return(call);
      DBusMessageIter args, outer, inner;
      dbus_message_iter_init_append(reply, &args);
      if (answer_ == Answer::String) {
        const char* text = "prefer-dark";
        dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "s", &outer);
        dbus_message_iter_append_basic(&outer, DBUS_TYPE_STRING, &text);
        dbus_message_iter_close_container(&args, &outer);
      } else if (answer_ == Answer::NestedUint32) {
        dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "v", &outer);
        dbus_message_iter_open_container(&outer, DBUS_TYPE_VARIANT, "u", &inner);
        dbus_message_iter_append_basic(&inner, DBUS_TYPE_UINT32, &value_);
        dbus_message_iter_close_container(&outer, &inner);
        dbus_message_iter_close_container(&args, &outer);
      } else {
        dbus_message_iter_open_container(&args, DBUS_TYPE_VARIANT, "u", &outer);
        dbus_message_iter_append_basic(&outer, DBUS_TYPE_UINT32, &value_);
        dbus_message_iter_close_container(&args, &outer);
      }
    }
    std::lock_guard lock(send_mutex_);
    dbus_connection_send(conn_, reply, nullptr);
    dbus_connection_flush(conn_);
    dbus_message_unref(reply);
  }

  Answer answer_;
  dbus_uint32_t value_;
  DBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string asked_;
  std::mutex send_mutex_;
};

// The bus variables of this process, restored when the test ends.
class BusEnvironment {
 public:
  BusEnvironment() {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
      if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
      ::unsetenv(name);
    }
  }
  ~BusEnvironment() {
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

struct PortalCase {
  std::string name;
  Answer answer;
  std::uint32_t value;
  std::optional<Theme> theme;
};

void PrintTo(const PortalCase& c, std::ostream* os) { *os << c.name; }

class DesktopThemeTest : public ::testing::TestWithParam<PortalCase> {};

TEST_P(DesktopThemeTest, FollowsThePortalsAnswer) {
  BusEnvironment environment;
  testing::TempDir dir;
  PrivateBus bus(dir.path());
  FakePortal portal(bus.address(), GetParam().answer, GetParam().value);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

  EXPECT_EQ(desktop_theme_preference(300ms), GetParam().theme);
  if (GetParam().answer != Answer::NotRegistered) {
    EXPECT_EQ(portal.asked(), "org.freedesktop.appearance color-scheme");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, DesktopThemeTest,
    ::testing::Values(PortalCase{"PreferDark", Answer::Uint32, 1, Theme::Dark},
                      PortalCase{"PreferLight", Answer::Uint32, 2, Theme::Light},
                      PortalCase{"NoPreference", Answer::Uint32, 0, std::nullopt},
                      PortalCase{"UnknownValue", Answer::Uint32, 7, std::nullopt},
                      PortalCase{"NestedDark", Answer::NestedUint32, 1, Theme::Dark},
                      PortalCase{"WrongType", Answer::String, 0, std::nullopt},
                      PortalCase{"ErrorReply", Answer::Error, 0, std::nullopt},
                      PortalCase{"SilentPortal", Answer::Silence, 1, std::nullopt},
                      PortalCase{"NoPortal", Answer::NotRegistered, 1, std::nullopt}),
    vamu::testing::RowName());

TEST(DesktopThemeBusTest, UserBusSocketWithoutTheVariable) {
  BusEnvironment environment;
  testing::TempDir dir;
  PrivateBus bus(dir.path());  // listens on <dir>/bus, where the user bus lives
  FakePortal portal(bus.address(), Answer::Uint32, 1);
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(session_bus_address(), "unix:path=" + bus.socket());
  EXPECT_EQ(desktop_theme_preference(300ms), Theme::Dark);
}

TEST(DesktopThemeBusTest, NoSessionBusMeansNoAnswer) {
  BusEnvironment environment;
  testing::TempDir dir;
  EXPECT_EQ(session_bus_address(), std::nullopt);
  EXPECT_EQ(desktop_theme_preference(300ms), std::nullopt);
  // A runtime directory without a bus socket, and a "bus" that is no socket.
  ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(session_bus_address(), std::nullopt);
  ASSERT_EQ(::mkdir((dir.path() + "/bus").c_str(), 0700), 0);
  EXPECT_EQ(session_bus_address(), std::nullopt);
  // A named bus nobody listens on.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.path() + "/none").c_str(), 1);
  EXPECT_EQ(desktop_theme_preference(300ms), std::nullopt);
}

// Counts the watch's change calls.
struct ChangeCount {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  void add() {
    {
      std::lock_guard lock(mutex);
      ++count;
    }
    changed.notify_all();
  }
  int value() {
    std::lock_guard lock(mutex);
    return count;
  }
  bool wait_for(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return count >= n; });
  }
};

// A watch on a private session bus where a stand-in portal (light at first) announces the
// changes; it counts the watch's change calls.
struct WatchedPortal {
  WatchedPortal() : bus(dir.path()), portal(bus.address(), Answer::Uint32, 2) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    watch.emplace([this] { calls.add(); });
  }
  BusEnvironment environment;
  testing::TempDir dir;
  PrivateBus bus;
  FakePortal portal;
  ChangeCount calls;
  std::optional<DesktopThemeWatch> watch;  // started once the bus is this process's
};

TEST(DesktopThemeWatchTest, FollowsTheColourSchemeWhileTheWindowIsOpen) {
  WatchedPortal w;
  FakePortal& portal = w.portal;
  ChangeCount& calls = w.calls;
  DesktopThemeWatch& watch = *w.watch;
  ASSERT_TRUE(watch.wait_until_listening(5s));
  EXPECT_EQ(watch.take_change(), std::nullopt);

  struct Step {
    const char* ns;
    const char* key;
    std::uint32_t value;
    std::optional<Theme> theme;  // none: not a change of the colour scheme
  };
  const Step steps[] = {
      {"org.freedesktop.appearance", "color-scheme", 1, Theme::Dark},
      {"org.freedesktop.appearance", "color-scheme", 2, Theme::Light},
      {"org.freedesktop.appearance", "color-scheme", 1, Theme::Dark},
      {"org.freedesktop.appearance", "color-scheme", 0, Theme::Light},  // no preference
      {"org.freedesktop.appearance", "accent-color", 1, std::nullopt},
      {"org.gnome.desktop.interface", "color-scheme", 1, std::nullopt},
  };
  int expected_calls = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(std::string(step.ns) + " " + step.key + " " + std::to_string(step.value));
    portal.emit(step.ns, step.key, step.value);
    if (step.theme) {
      ASSERT_TRUE(calls.wait_for(++expected_calls));
      EXPECT_EQ(watch.take_change(), step.theme);
      EXPECT_EQ(watch.take_change(), std::nullopt) << "taken twice";
    }
  }
  // The ignored signals were delivered before this one, and changed nothing.
  portal.emit("org.freedesktop.appearance", "color-scheme", 1);
  ASSERT_TRUE(calls.wait_for(++expected_calls));
  EXPECT_EQ(calls.value(), expected_calls);
  EXPECT_EQ(watch.take_change(), Theme::Dark);
}

TEST(DesktopThemeWatchTest, TwoChangesBeforeAFrameLeaveTheLatest) {
  WatchedPortal w;
  ASSERT_TRUE(w.watch->wait_until_listening(5s));
  w.portal.emit("org.freedesktop.appearance", "color-scheme", 1);
  w.portal.emit("org.freedesktop.appearance", "color-scheme", 2);
  ASSERT_TRUE(w.calls.wait_for(2));
  EXPECT_EQ(w.watch->take_change(), Theme::Light);
}

TEST(DesktopThemeWatchTest, WithoutABusItListensToNothingAndEndsAtOnce) {
  BusEnvironment environment;
  testing::TempDir dir;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + dir.path() + "/none").c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  {
    DesktopThemeWatch watch([] {});
    EXPECT_FALSE(watch.wait_until_listening(200ms));
    EXPECT_EQ(watch.take_change(), std::nullopt);
  }
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  DesktopThemeWatch unset([] {});
  EXPECT_FALSE(unset.wait_until_listening(100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// The two looks: only the dark one has a dark background and gamma 0.45; both are spaced
// 10 x 10 and pad buttons 14 x 8.
TEST(WindowLookTest, StyleAndGammaOfEachTheme) {
  struct Case {
    Theme theme;
    float gamma;
    bool dark_background;
  };
  for (const Case& c : {Case{Theme::Dark, 0.45f, true}, Case{Theme::Light, 0.6f, false}}) {
    ImGuiStyle style;
    apply_theme_style(style, c.theme);
    EXPECT_EQ(theme_text_gamma(c.theme), c.gamma);
    EXPECT_EQ(style.ItemSpacing.x, 10.0f);
    EXPECT_EQ(style.ItemSpacing.y, 10.0f);
    EXPECT_EQ(style.Colors[ImGuiCol_WindowBg].x < 0.5f, c.dark_background);
    const UiPalette palette = theme_palette(style);
    EXPECT_EQ(palette.button_padding.x, 14.0f);
    EXPECT_EQ(palette.button_padding.y, 8.0f);
  }
}

}  // namespace
}  // namespace vamu
