#!/usr/bin/env python3
"""The whole road with real processes: the demo application crashes, panics or hangs; the
monitor dumps it and reports; the real report window is driven with xdotool under Xvfb; the
local receiver records what reaches the crash service.

Run one road: e2e_test.py BUILD_DIR [unittest names...]"""

import gzip
import json
import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

BUILD_DIR = None
DRIVER = None
KEEP = os.environ.get("VAMU_E2E_KEEP") == "1"
DISCONNECTED = "app disconnected before the minidump completed"


def signal_bit(sig):
    """The bit of `sig` in a signal mask of /proc/PID/status."""
    return 1 << (int(sig) - 1)


def signal_state(line):
    """(ignored, blocked) from the demo's "...: SigIgn HEX SigBlk HEX" line."""
    found = re.search(r"SigIgn ([0-9a-f]+) SigBlk ([0-9a-f]+)$", line)
    if not found:
        raise AssertionError("no signal state in %r" % line)
    return int(found.group(1), 16), int(found.group(2), 16)


def status_mask(pid, field):
    """A signal mask (SigIgn, SigBlk, ...) of a live process, from /proc/PID/status."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            name, _, value = line.partition(":")
            if name == field:
                return int(value.strip(), 16)
    raise AssertionError("no %s in /proc/%d/status" % (field, pid))


class Road(unittest.TestCase):
    def setUp(self):
        self.work = harness.Workdir()
        self.display = harness.Display()
        self.receiver = harness.Receiver(self.work.sub("receiver"))
        self.probe_receiver = harness.Receiver(self.work.sub("probe-receiver"))
        self.roads, self.probes = [], []

    def tearDown(self):
        for probe in self.probes:
            probe.close()
        for road in self.roads:
            road.stop()
        self.receiver.close()
        self.probe_receiver.close()
        self.display.close()
        self.work.close(keep=KEEP)

    def road(self, task, **kwargs):
        road = harness.Road(BUILD_DIR, self.work.sub("road"), self.display, self.receiver, **kwargs)
        self.roads.append(road)
        return road.start(task)

    def probe(self, road, context_path):
        probe = harness.LayoutProbe(DRIVER, self.display, context_path, self.work.path, road.env,
                                    self.probe_receiver.dsn())
        self.probes.append(probe)
        return probe

    def click(self, window, probe, caption, in_probe_too=False):
        rect = harness.click_button(window, probe, caption)
        if in_probe_too:
            x, y, w, h = rect
            probe.window.click(x + w // 2, y + h // 2)

    def window_gone(self, window, timeout=15):
        harness.wait_for(lambda: not window.title(), timeout, "the window to close")

    def assert_logged(self, road, message):
        """`message` is a line of monitor.log, after its RFC 3339 time stamp."""
        self.assertRegex(road.monitor_log(),
                         r"(?m)^\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?Z\] " + re.escape(message) + "$")

    def assert_dump_matches(self, road, report):
        """The uploaded dump is the monitor's dump file, byte for byte, and a minidump."""
        [dump_name] = road.dumps()
        with open(os.path.join(road.crashes(), dump_name), "rb") as f:
            on_disk = f.read()
        with open(os.path.join(report["folder"], "minidump.dmp"), "rb") as f:
            uploaded = f.read()
        self.assertEqual(on_disk[:4], b"MDMP")
        self.assertEqual(uploaded, on_disk)
        self.assertEqual(report["dump_name"], dump_name)

    # -- the roads ----------------------------------------------------------------------------

    def test_native_crash_send_then_restart(self):
        road = self.road("crash")
        path, context = road.wait_context(lambda c: c["mode"] == "crash" and c["state"] == "ready")
        self.assertTrue(os.path.basename(path).startswith("crash-"))
        self.assertEqual(context["dump_path"], os.path.join(road.crashes(), road.dumps()[0]))
        window = road.find_window()
        self.assertEqual(window.title(), "Vamu Crash Reporter")
        probe = self.probe(road, path)

        self.click(window, probe, "Send and Restart", in_probe_too=True)
        [report] = self.receiver.wait_reports(1)
        self.assertEqual((report["kind"], report["project"], report["sentry_key"]), ("minidump", "1", "demo-key"))
        self.assert_dump_matches(road, report)
        event = self.receiver.event(report)
        self.assertEqual(event["event_id"], report["event_id"])
        self.assertTrue(event["release"].endswith("@1.0.0-demo"), event["release"])
        self.assertEqual(event["tags"]["release.channel"], "demo")

        # The button only sends; the restart follows from the sent screen.
        self.assertFalse(any("restarted after a crash" in l for l in road.output.snapshot()))
        self.click(window, probe, "Restart Vamu")
        road.output.wait_line("restarted after a crash (VAMU_CRASH_RECOVERY=1)", 20)
        self.window_gone(window)
        self.assertEqual(len(self.receiver.reports()), 1)
        self.assertEqual(road.proc.wait(timeout=10), -11)  # the demo died of its SIGSEGV
        # A road without a fault logs nothing (the crashed application, ended but perhaps not
        # yet reaped when the window restarts it, is no stranger to refuse).
        self.assertEqual(road.monitor_log(), "")

    def test_restart_hands_on_the_signals_the_application_ignored_and_blocked(self):
        # An application that ignores SIGINT, SIGTERM, SIGPIPE and SIGQUIT and blocks SIGUSR2
        # before it starts the monitor; the monitor handles INT and TERM and ignores PIPE for
        # itself, yet its window and the application it restarts start as the application was.
        road = self.road("crash", extra_env={"VAMU_DEMO_SIGNALS": "ignore"})
        at_start = signal_state(road.output.wait_line("starting the monitor with:", 30))
        ignored, blocked = at_start
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGPIPE, signal.SIGQUIT):
            self.assertTrue(ignored & signal_bit(sig), "%s not ignored at start" % sig.name)
        self.assertTrue(blocked & signal_bit(signal.SIGUSR2))

        path, _ = road.wait_context(lambda c: c["mode"] == "crash" and c["state"] == "ready")
        window = road.find_window()
        window_ignored = status_mask(road.window_pid(), "SigIgn")
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGPIPE, signal.SIGQUIT):
            self.assertTrue(window_ignored & signal_bit(sig),
                            "the window runs with %s not ignored (SigIgn %x)" % (sig.name, window_ignored))
        self.assertTrue(status_mask(road.window_pid(), "SigBlk") & signal_bit(signal.SIGUSR2))

        probe = self.probe(road, path)
        self.click(window, probe, "Send and Restart", in_probe_too=True)
        self.receiver.wait_reports(1)
        self.click(window, probe, "Restart Vamu")
        road.output.wait_line("restarted after a crash (VAMU_CRASH_RECOVERY=1)", 20)
        restarted = signal_state(road.output.wait_line("restarted with:", 20))
        self.assertEqual(["%x" % m for m in restarted], ["%x" % m for m in at_start],
                         "the restarted application's SigIgn and SigBlk differ from the original's")
        self.window_gone(window)
        self.assertEqual(road.proc.wait(timeout=10), -11)
        self.assertEqual(road.monitor_log(), "")

    def test_panic_with_dump_is_sent(self):
        road = self.road("panic")
        path, context = road.wait_context(lambda c: c["mode"] == "panic" and c["state"] == "ready")
        self.assertTrue(os.path.basename(path).startswith("panic-"))
        self.assertEqual(context["message"], "index out of bounds: the len is 3 but the index is 7")
        self.assertEqual(context["operation"]["command"], "export_video")
        window = road.find_window()
        probe = self.probe(road, path)
        self.click(window, probe, "Send and Restart", in_probe_too=True)
        [report] = self.receiver.wait_reports(1)
        self.assert_dump_matches(road, report)
        event = self.receiver.event(report)
        self.assertEqual(event["tags"]["command"], "export_video")
        self.assertEqual(event["tags"]["replayId"], "replay-7")
        self.click(window, probe, "Quit")
        self.window_gone(window)
        self.assertEqual(road.proc.wait(timeout=10), -6)  # SIGABRT after the panic record

    def test_panic_without_dump_shows_the_monitors_event(self):
        road = self.road("panic-no-dump")
        path, context = road.wait_context(lambda c: c["mode"] == "panic" and c["state"] == "failed")
        self.assertIsNone(context["dump_path"])
        self.assertEqual(context["failure_reason"], DISCONNECTED)
        self.assert_logged(road, DISCONNECTED)
        [report] = self.receiver.wait_reports(1)
        self.assertEqual(report["kind"], "envelope")
        self.assertEqual(context["event_id"], report["event_id"])
        event = self.receiver.event(report)
        self.assertEqual((event["level"], event["platform"], event["tags"]["report_type"]),
                         ("fatal", "native", "panic_no_dump"))
        self.assertEqual(road.dumps(), [])

        window = road.find_window()
        probe = self.probe(road, path)
        self.assertNotIn("Send and Restart", harness.wait_for(probe.buttons, 10, "probe buttons"))
        self.click(window, probe, "Quit")
        self.window_gone(window)
        self.assertEqual(len(self.receiver.reports()), 1)

    def test_hung_shutdown_is_killed_and_reported_without_window(self):
        road = self.road("hang-shutdown")
        road.output.wait_line("monitor answered 0", 15)
        recorded = time.monotonic()
        status = road.proc.wait(timeout=40)
        killed_after = time.monotonic() - recorded
        self.assertEqual(status, -9)
        self.assertGreater(killed_after, 8.0)  # the 10 s shutdown deadline, not earlier
        path, context = road.wait_context(lambda c: c["mode"] == "shutdown_timeout" and c["state"] == "failed")
        self.assertRegex(os.path.basename(path), r"^shutdown-timeout-\d+\.json$")
        [report] = self.receiver.wait_reports(1)
        self.assertEqual(report["kind"], "envelope")
        self.assertEqual(context["event_id"], report["event_id"])
        event = self.receiver.event(report)
        self.assertEqual(event["tags"]["report_type"], "shutdown_timeout_no_dump")
        self.assertEqual(event["tags"]["shutdown_phase"], "flush_project_cache")
        # No window for a hung shutdown.
        time.sleep(1)
        self.assertIsNone(road.window_pid())
        self.assertEqual(context["failure_reason"], DISCONNECTED)
        self.assert_logged(road, DISCONNECTED)

    def test_restart_in_safe_mode_writes_the_marker(self):
        road = self.road("crash")
        path, _ = road.wait_context(lambda c: c["state"] == "ready")
        window = road.find_window()
        probe = self.probe(road, path)
        self.click(window, probe, "Restart in Safe Mode")
        road.output.wait_line("restarted after a crash", 20)
        marker = os.path.join(road.data_root, "config", "safe_mode.json")
        with open(marker) as f:
            self.assertIsInstance(json.load(f), dict)
        self.window_gone(window)
        self.assertEqual(self.receiver.reports(), [])

    def test_telemetry_off_in_settings_sends_nothing(self):
        road = self.road("crash", telemetry_setting=False)
        path, context = road.wait_context(lambda c: c["state"] == "ready")
        self.assertFalse(context["telemetry_enabled"])  # the settings file beats --telemetry true
        window = road.find_window()
        probe = self.probe(road, path)
        buttons = harness.wait_for(probe.buttons, 10, "probe buttons")
        self.assertNotIn("Send and Restart", buttons)
        self.click(window, probe, "Restart")
        road.output.wait_line("restarted after a crash", 20)
        self.window_gone(window)
        time.sleep(1)
        self.assertEqual(self.receiver.reports(), [])

    def test_a_nearly_full_temporary_directory_still_shows_the_outcome(self):
        # Room for the collecting report (one page) but not for a second copy beside it.
        try:
            road = self.road("crash", tmpdir_bytes=4096)
        except OSError as e:
            self.skipTest("this machine mounts no private tmpfs: %s" % e)
        path, context = road.wait_context(lambda c: c["state"] == "ready")
        self.assertEqual(context["dump_path"], os.path.join(road.crashes(), road.dumps()[0]))
        self.assertEqual(os.listdir(road.context_dir()), [os.path.basename(path)])
        # The window left its collecting screen: its send button is there and sends.
        window = road.find_window()
        probe = self.probe(road, path)
        self.click(window, probe, "Send and Restart", in_probe_too=True)
        [report] = self.receiver.wait_reports(1)
        self.assert_dump_matches(road, report)
        self.assertEqual(road.monitor_log(), "")
        self.click(window, probe, "Quit")
        self.window_gone(window)


class Window(unittest.TestCase):
    """The report window alone, started as the monitor starts it, on a report left on disk."""

    def setUp(self):
        self.work = harness.Workdir()
        self.display = harness.Display()
        self.proc = None

    def tearDown(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        self.display.close()
        self.work.close(keep=KEEP)

    def test_a_crash_after_the_first_frame_is_not_a_start_up_crash(self):
        data_root = self.work.sub("data")
        os.makedirs(os.path.join(data_root, "crashes"))
        context_path = os.path.join(self.work.path, "crash-1.json")
        with open(context_path, "w") as f:
            json.dump({"mode": "crash", "message": None, "location": None, "backtrace": None,
                       "event_id": None, "app_pid": None, "trace_id": None, "span_id": None,
                       "operation": None, "release_channel": None, "machine_id": "m",
                       "app_path": "/opt/vamu/vamu", "app_version": "1.0", "telemetry_enabled": True,
                       "dump_path": None, "dsn": "http://k@127.0.0.1:9/1",
                       "timestamp": "2024-05-01T10:00:00Z", "state": "ready", "failure_reason": None}, f)
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "WAYLAND_SOCKET")}
        env.update(self.display.env(), LANG="C.UTF-8", VAMU_APP_DATA_DIR=data_root)
        # A sanitized build's own fault handler would otherwise stand where the default action is.
        env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "handle_segv=0"]))
        reporter = os.path.join(BUILD_DIR, "vamu-reporter", "src", "main", "vamu-reporter")
        self.proc = subprocess.Popen([reporter, "--show", "crash", "--context", context_path], env=env,
                                     stderr=subprocess.PIPE, text=True)

        def running_pid():
            # A window that ended before it showed says why at once, not after the search's time-out.
            if self.proc.poll() is not None:
                raise AssertionError("the window ended with status %s before it showed: %r"
                                     % (self.proc.returncode, self.proc.stderr.read()))
            return self.proc.pid

        window = harness.find_window(self.display, running_pid)
        # The report is drawn: the first frame has been presented.
        harness.wait_for(lambda: len(set(window.pixels()[::3])) > 1, 30, "the window's first frame")
        window.wait_stable()
        os.kill(self.proc.pid, signal.SIGSEGV)
        self.assertEqual(self.proc.wait(timeout=30), -signal.SIGSEGV)
        with self.proc.stderr:
            self.assertNotIn("crashed while starting", self.proc.stderr.read())
        log = os.path.join(data_root, "crashes", "monitor.log")
        self.assertEqual(harness.read_text(log) if os.path.exists(log) else "", "")


if __name__ == "__main__":
    BUILD_DIR = os.path.abspath(sys.argv[1])
    DRIVER = os.path.join(BUILD_DIR, "vamu-reporter", "src", "ui", "report_window_driver")
    unittest.main(argv=[sys.argv[0], "-v", *sys.argv[2:]])
