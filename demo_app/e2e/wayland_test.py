#!/usr/bin/env python3
"""The real report window on Wayland, under a headless sway run as an unprivileged user:
what the compositor sees of it (title, app_id, floating, size), screenshots in both
languages, closing; and the whole road from a real crash through the monitor with only
WAYLAND_DISPLAY set.

Run: wayland_test.py BUILD_DIR [unittest names...]"""

import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import sway  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
LSAN_SUPPRESSIONS = os.path.join(HERE, "..", "..", "vamu-reporter", "src", "ui", "testing", "window_lsan.supp")
BUILD_DIR = None
KEEP = os.environ.get("VAMU_E2E_KEEP") == "1"

ENGLISH = {"lang": "en_US.UTF-8", "title": "Vamu Crash Reporter", "send": "Send and Restart",
           "quit": "Quit", "restart": "Restart", "restart_after_send": "Restart Vamu"}
CHINESE = {"lang": "zh_CN.UTF-8", "title": "Vamu 崩溃报告器", "send": "发送并重启", "quit": "退出",
           "restart": "重新启动", "restart_after_send": "重启 Vamu"}


def app_identifier():
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt")) as f:
        return re.search(r"^VAMU_APP_IDENTIFIER:\w+=(.*)$", f.read(), re.M).group(1)


def screens_dir():
    path = os.path.join(BUILD_DIR, "test-screens", "wayland")
    os.makedirs(path, exist_ok=True)
    return path


def colours(png):
    return int(subprocess.run(["convert", png, "-format", "%k", "info:"], capture_output=True, text=True,
                              check=True).stdout)


def is_fitted(view):
    # Drawn first at 600 x 480, then fitted to its content after the first frame.
    return view.height == 496


class WaylandCase(unittest.TestCase):
    """Each test: a work directory owned by the compositor's user, a sway, a receiver."""

    def setUp(self):
        self.work = harness.Workdir()
        sway.give_to_user(self.work.path)
        self.sway = sway.Sway(self.work.path)
        self.receiver = harness.Receiver(self.work.sub("receiver"))
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.wait(timeout=10)
            if proc.stdout is not None:
                proc.stdout.close()
        self.receiver.close()
        self.sway.close()
        self.work.close(keep=KEEP)

    def client_env(self, lang):
        """The environment of a program on this desktop: Wayland only, the locale, the
        sanitizers' settings of the build under test."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "LANGUAGE", "LC_ALL",
                            "LC_MESSAGES", "LANG", "DBUS_SESSION_BUS_ADDRESS", "SDL_VIDEODRIVER")}
        env.update(self.sway.env())
        env["LANG"] = lang
        env["LSAN_OPTIONS"] = "print_suppressions=0:suppressions=" + self.sway.stage(LSAN_SUPPRESSIONS)
        return env


class Window(WaylandCase):
    """The window driver (the real window, printing what it draws) on a crash-context file."""

    def start_window(self, texts, extra_env=None):
        folder = self.work.sub("window")
        # The application a restart starts: it notes how it was started.
        self.restarted = os.path.join(folder, "restarted")
        app = os.path.join(folder, "vamu")
        with open(app, "w") as f:
            f.write('#!/bin/sh\necho "$VAMU_CRASH_RECOVERY" > %s\n' % self.restarted)
        os.chmod(app, 0o755)
        dump = os.path.join(folder, "crash.dmp")
        with open(dump, "wb") as f:
            f.write(b"MDMP\x93\xa7" + b"x" * 2000)
        context = {
            "mode": "crash", "message": "Vamu closed unexpectedly.", "location": None, "backtrace": None,
            "event_id": None, "app_pid": None, "trace_id": None, "span_id": None, "operation": None,
            "release_channel": None, "machine_id": "0123456789abcdef0123456789abcdef",
            "app_path": app, "app_version": "1.2.3", "telemetry_enabled": True,
            "dump_path": dump, "dsn": self.receiver.dsn("publickey", "42"),
            "timestamp": "2024-05-01T10:00:00Z", "state": "ready", "failure_reason": None,
        }
        path = os.path.join(folder, "crash-1.json")
        with open(path, "w") as f:
            harness.json.dump(context, f)
        os.makedirs(os.path.join(folder, "data"))
        sway.give_to_user(self.work.path)

        env = self.client_env(texts["lang"])
        env["VAMU_APP_DATA_DIR"] = os.path.join(folder, "data")
        env.update(extra_env or {})
        driver = self.sway.stage(os.path.join(BUILD_DIR, "vamu-reporter", "src", "ui", "report_window_driver"))
        self.err_path = os.path.join(folder, "driver.err")
        with open(self.err_path, "wb") as err:
            proc = self.sway.popen([driver, path], env, stdout=subprocess.PIPE, stderr=err)
        self.procs.append(proc)
        self.output = harness.LineReader(proc.stdout)
        return proc

    def driver_err(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def wait_end(self, proc):
        try:
            return proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.fail("the window did not close")

    def check_opens_floating_at_its_fixed_size(self, texts, name):
        proc = self.start_window(texts)
        view = self.sway.wait_view(proc.pid, settled=is_fitted)
        self.assertEqual(view.title, texts["title"])
        self.assertEqual(view.app_id, app_identifier())
        self.assertTrue(view.floating, view)
        self.assertEqual((view.width, view.height), (600, 496))
        # Not tiled over the output: a dialog of its own size, centred across it.
        self.assertEqual(view.x, (1280 - 600) // 2)
        self.assertTrue(0 < view.y and view.y + view.height < 1024, view)
        self.output.wait_line(" " + texts["send"], 20)
        self.output.wait_line(" " + texts["quit"], 20)

        harness.Window.wait_stable(_Photo(self.sway, view))
        shot = self.sway.screenshot(os.path.join(screens_dir(), name + ".png"), view)
        self.assertGreater(colours(shot), 50, "the screenshot looks blank")

        # Closing through the compositor (the close button of a decorated window).
        self.sway.msg("[pid=%d] kill" % proc.pid)
        self.assertEqual(self.wait_end(proc), 0, self.driver_err())

    def test_english_opens_floating_at_its_fixed_size(self):
        self.check_opens_floating_at_its_fixed_size(ENGLISH, "crash-en")

    def test_chinese_opens_floating_at_its_fixed_size(self):
        self.check_opens_floating_at_its_fixed_size(CHINESE, "crash-zh")


    def test_scale_2_draws_at_the_outputs_scale_with_the_same_size_in_points(self):
        self.sway.msg("output HEADLESS-1 scale 2")
        # The client's side of the protocol shows the buffers it draws and their scale.
        proc = self.start_window(ENGLISH, {"WAYLAND_DEBUG": "client"})
        view = self.sway.wait_view(proc.pid, settled=is_fitted)
        self.assertEqual((view.width, view.height), (600, 496))
        self.assertTrue(view.floating, view)
        harness.Window.wait_stable(_Photo(self.sway, view))
        shot = self.sway.screenshot(os.path.join(screens_dir(), "crash-en-scale2.png"), view)
        size = subprocess.run(["convert", shot, "-format", "%w %h", "info:"], capture_output=True, text=True,
                              check=True).stdout
        self.assertEqual(size, "1200 992")
        self.sway.msg("[pid=%d] kill" % proc.pid)
        self.assertEqual(self.wait_end(proc), 0)
        protocol = self.driver_err()
        # Drawn at the output's scale, not upscaled by the compositor: buffers of twice the
        # points, announced as scale 2.
        self.assertRegex(protocol, r"wl_surface@\d+\.set_buffer_scale\(2\)")
        self.assertRegex(protocol, r"create_buffer\(new id wl_buffer@\d+, \d+, 1200, 992, ")
        self.assertNotRegex(protocol, r"create_buffer\(new id wl_buffer@\d+, \d+, 600, 496, ")

    # -- the keyboard alone (a virtual keyboard: the headless desktop has no other input) -------

    def focus_lines(self):
        return [l[len("focus "):] for l in self.output.snapshot() if l.startswith("focus ")]

    def tab_to(self, caption):
        """Presses Tab until the control `caption` holds the keyboard focus."""
        for _ in range(15):
            before = len(self.focus_lines())
            self.sway.keys("-k", "Tab")
            harness.wait_for(lambda: len(self.focus_lines()) > before, 20, "the focus to move")
            if self.focus_lines()[-1] == caption:
                return
        self.fail("Tab never reached %r: %r" % (caption, self.focus_lines()))

    def open_fitted(self, texts):
        proc = self.start_window(texts)
        self.sway.wait_view(proc.pid, settled=lambda v: is_fitted(v) and v.focused)
        self.output.wait_line(" " + texts["quit"], 20)
        return proc

    def wait_restarted(self):
        harness.wait_for(lambda: harness.read_text(self.restarted), 20, "the application to start again")
        self.assertEqual(harness.read_text(self.restarted), "1\n")

    def test_space_on_quit_closes_without_restarting(self):
        proc = self.open_fitted(ENGLISH)
        self.tab_to(ENGLISH["quit"])
        self.sway.keys("-k", "space")
        self.assertEqual(self.wait_end(proc), 0, self.driver_err())
        self.assertFalse(os.path.exists(self.restarted))
        self.assertEqual(self.receiver.reports(), [])

    def test_return_on_restart_starts_the_application_again(self):
        proc = self.open_fitted(CHINESE)
        self.tab_to(CHINESE["restart"])
        self.sway.keys("-k", "Return")
        self.assertEqual(self.wait_end(proc), 0, self.driver_err())
        self.wait_restarted()
        self.assertEqual(self.receiver.reports(), [])

    def test_return_on_send_uploads_then_restart_from_the_sent_screen(self):
        proc = self.open_fitted(ENGLISH)
        self.tab_to(ENGLISH["send"])
        self.sway.keys("-k", "Return")
        [report] = self.receiver.wait_reports(1)
        self.assertEqual((report["kind"], report["project"], report["sentry_key"]), ("minidump", "42", "publickey"))
        with open(os.path.join(report["folder"], "minidump.dmp"), "rb") as f:
            self.assertEqual(f.read(), b"MDMP\x93\xa7" + b"x" * 2000)
        # Sending does not restart; the sent screen offers the restart.
        self.assertIsNone(proc.poll())
        self.assertFalse(os.path.exists(self.restarted))
        self.output.wait_line(" " + ENGLISH["restart_after_send"], 20)
        self.tab_to(ENGLISH["restart_after_send"])
        self.sway.keys("-k", "Return")
        self.assertEqual(self.wait_end(proc), 0, self.driver_err())
        self.wait_restarted()


class Road(WaylandCase):
    """The demo application crashes for real; the monitor dumps it and starts the window,
    which finds the desktop through WAYLAND_DISPLAY alone (no DISPLAY, no driver choice)."""

    def road(self, task, **env):
        road = harness.Road(BUILD_DIR, self.work.sub("road"), self.sway, self.receiver, lang=ENGLISH["lang"],
                            extra_env={"LSAN_OPTIONS": self.client_env(ENGLISH["lang"])["LSAN_OPTIONS"]})
        for name in ("DBUS_SESSION_BUS_ADDRESS", "SDL_VIDEODRIVER", "WAYLAND_SOCKET"):
            road.env.pop(name, None)
        road.env.update(env)
        sway.give_to_user(self.work.path)
        self.roads.append(road)
        return road.start(task)

    def setUp(self):
        super().setUp()
        self.roads = []

    def tearDown(self):
        for road in self.roads:
            road.stop()
        super().tearDown()

    def tabs_to(self, context_path, caption):
        """How many Tabs take the focus to `caption` in a fresh window on this report: counted
        in the window driver (which prints its focus) showing a copy of the report."""
        with open(context_path) as f:
            context = harness.json.load(f)
        context["dsn"] = "http://probe@127.0.0.1:9/1"  # the probe never sends
        probe_path = os.path.join(self.work.path, "probe-context.json")
        with open(probe_path, "w") as f:
            harness.json.dump(context, f)
        os.chown(probe_path, sway.USER_ID, sway.GROUP_ID)
        env = self.client_env(ENGLISH["lang"])
        env["VAMU_APP_DATA_DIR"] = self.work.sub("probe-data")
        sway.give_to_user(env["VAMU_APP_DATA_DIR"])
        driver = self.sway.stage(os.path.join(BUILD_DIR, "vamu-reporter", "src", "ui", "report_window_driver"))
        probe = self.sway.popen([driver, probe_path], env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(probe)
        output = harness.LineReader(probe.stdout)
        self.sway.wait_view(probe.pid, settled=lambda v: is_fitted(v) and v.focused)
        output.wait_line(" " + caption, 20)
        focus = lambda: [l[len("focus "):] for l in output.snapshot() if l.startswith("focus ")]  # noqa: E731
        for tabs in range(1, 16):
            before = len(focus())
            self.sway.keys("-k", "Tab")
            harness.wait_for(lambda: len(focus()) > before, 20, "the probe's focus to move")
            if focus()[-1] == caption:
                self.sway.msg("[pid=%d] kill" % probe.pid)
                probe.wait(timeout=30)
                return tabs
        self.fail("Tab never reached %r in the probe: %r" % (caption, focus()))

    def test_native_crash_opens_the_window_on_wayland_and_sends_from_the_keyboard(self):
        road = self.road("crash")
        path, context = road.wait_context(lambda c: c["mode"] == "crash" and c["state"] == "ready")
        view = self.sway.wait_view(road.window_pid, settled=is_fitted)
        self.assertEqual(view.title, ENGLISH["title"])
        self.assertEqual(view.app_id, app_identifier())
        self.assertTrue(view.floating, view)
        self.assertEqual((view.width, view.height), (600, 496))
        window_pid = view.pid
        with open("/proc/%d/environ" % window_pid, "rb") as f:
            names = [entry.split(b"=", 1)[0] for entry in f.read().split(b"\0")]
        self.assertIn(b"WAYLAND_DISPLAY", names)
        self.assertNotIn(b"DISPLAY", names)
        self.assertNotIn(b"SDL_VIDEODRIVER", names)

        tabs = self.tabs_to(path, ENGLISH["send"])
        self.sway.msg("[pid=%d] focus" % window_pid)
        self.sway.wait_view(window_pid, settled=lambda v: v.focused)
        # Typed at once, as a fast typist would: Return acts once the Tab steps have landed.
        self.sway.keys(*(["-k", "Tab"] * tabs), "-k", "Return")
        [report] = self.receiver.wait_reports(1)
        self.assertEqual((report["kind"], report["sentry_key"]), ("minidump", "demo-key"))
        [dump_name] = road.dumps()
        with open(os.path.join(road.crashes(), dump_name), "rb") as f:
            on_disk = f.read()
        with open(os.path.join(report["folder"], "minidump.dmp"), "rb") as f:
            self.assertEqual(f.read(), on_disk)
        self.assertEqual(on_disk[:4], b"MDMP")

        # Closed through the compositor: the window ends, the application is not restarted.
        self.sway.msg("[pid=%d] kill" % window_pid)
        harness.wait_for(lambda: not os.path.exists("/proc/%d" % window_pid), 20, "the window to end")
        self.assertFalse(any("restarted after a crash" in l for l in road.output.snapshot()))
        self.assertEqual(road.proc.wait(timeout=10), -11)  # the demo died of its SIGSEGV

    def test_a_window_that_dies_on_start_up_leaves_the_report_on_disk(self):
        # The desktop named in the environment is gone by the time the window starts.
        road = self.road("crash", WAYLAND_DISPLAY="wayland-gone")
        path, context = road.wait_context(lambda c: c["mode"] == "crash" and c["state"] == "ready")
        error = "Error: failed to open the window: cannot connect to the display (WAYLAND_DISPLAY=wayland-gone)"
        road.output.wait_line(error, 30, "the window's error on the application's standard error")
        self.assertEqual(road.proc.wait(timeout=10), -11)
        harness.wait_for(lambda: road.window_pid() is None, 20, "the window process to end")
        # The window's end is logged where the monitor's lines go, naming the report it leaves.
        logged = ("report window could not open: " + error[len("Error: "):] +
                  "; the report stays in " + path)
        self.assertRegex(road.monitor_log(),
                         r"\A\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z\] " + re.escape(logged) + r"\n\Z")
        road.output.wait_line("vamu-reporter monitor: " + logged, 10, "the window's log line")
        # Nothing of the report is lost: the dump and the ready report stay for a later look.
        [dump_name] = road.dumps()
        self.assertEqual(context["dump_path"], os.path.join(road.crashes(), dump_name))
        with open(context["dump_path"], "rb") as f:
            self.assertEqual(f.read(4), b"MDMP")
        with open(path) as f:
            self.assertEqual(harness.json.load(f), context)
        self.assertEqual(self.receiver.reports(), [])


class _Photo:
    """harness.Window's settling check, with pixels taken by grim."""

    def __init__(self, compositor, view):
        self.compositor, self.view = compositor, view
        self.wid = view.pid

    def pixels(self):
        path = os.path.join(self.compositor.dir, "settle.png")
        self.compositor.screenshot(path, self.view)
        with open(path, "rb") as f:
            return f.read()


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]])
