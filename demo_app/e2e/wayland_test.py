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
LSAN_SUPPRESSIONS = os.path.join(HERE, "..", "..", "vamu-reporter", "src", "ui", "window_lsan.supp")
BUILD_DIR = None
KEEP = os.environ.get("VAMU_E2E_KEEP") == "1"

ENGLISH = {"lang": "en_US.UTF-8", "title": "Vamu Crash Reporter", "send": "Send and Restart",
           "quit": "Quit", "restart": "Restart"}
CHINESE = {"lang": "zh_CN.UTF-8", "title": "Vamu 崩溃报告器", "send": "发送并重启", "quit": "退出",
           "restart": "重启"}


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

    def start_window(self, texts):
        folder = self.work.sub("window")
        dump = os.path.join(folder, "crash.dmp")
        with open(dump, "wb") as f:
            f.write(b"MDMP\x93\xa7" + b"x" * 2000)
        context = {
            "mode": "crash", "message": "Vamu closed unexpectedly.", "location": None, "backtrace": None,
            "event_id": None, "app_pid": None, "trace_id": None, "span_id": None, "operation": None,
            "release_channel": None, "machine_id": "0123456789abcdef0123456789abcdef",
            "app_path": "/opt/vamu/vamu", "app_version": "1.2.3", "telemetry_enabled": True,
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
        # Not tiled over the output: a dialog of its own size, centred as it was first shown.
        self.assertEqual((view.x, view.y), ((1280 - 600) // 2, (1024 - 480) // 2))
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
