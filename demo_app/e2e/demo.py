#!/usr/bin/env python3
"""The demo: a real crash of the demo application, the monitor, the report window and the
local crash receiver, all on this machine.

With a display (DISPLAY or WAYLAND_DISPLAY) the window is yours: send the report, restart the
application, and the demo prints what the receiver got once the window has closed. Without a
display it runs the same road under Xvfb, drives the window itself (send, then restart),
saves screenshots and prints what the receiver got.

Usage: demo.py BUILD_DIR OUT_DIR [--headless]"""

import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


def summary(receiver, road):
    print("\n== what the crash receiver got (%s)" % os.path.join(receiver.directory, "reports"))
    for report in receiver.reports():
        print("  %s report, event id %s%s" % (report["kind"], report["event_id"],
              ", dump %s (%d bytes)" % (report["dump_name"], report["dump_size"]) if report["kind"] == "minidump" else ""))
    if not receiver.reports():
        print("  nothing")
    print("== dumps in %s: %s" % (road.crashes(), ", ".join(road.dumps()) or "none"))
    log = road.monitor_log().strip()
    print("== monitor.log:\n" + ("\n".join("  " + l for l in log.splitlines()) if log else "  (empty)"))


def demo_port():
    """The demo application's default DSN names 127.0.0.1:8765; another free port otherwise."""
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", 8765))
            return 8765
        except OSError:
            return 0


def main():
    build_dir, out_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    headless = "--headless" in sys.argv or not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"))
    os.makedirs(out_dir, exist_ok=True)
    work = harness.Workdir(prefix="run-", parent=out_dir)
    display = harness.Display() if headless else None
    receiver = harness.Receiver(work.sub("receiver"), demo_port())
    probe_receiver = harness.Receiver(work.sub("probe-receiver")) if headless else None
    road = harness.Road(build_dir, work.sub("road"), display, receiver)
    if not headless:
        road.env.update({k: v for k, v in os.environ.items() if k in ("DISPLAY", "WAYLAND_DISPLAY", "LANG",
                                                                     "LANGUAGE", "LC_ALL", "LC_MESSAGES")})
    probe = None
    try:
        print("demo: crash receiver on %s" % receiver.dsn())
        print("demo: starting the demo application, which starts the monitor and crashes")
        road.start("crash")
        path, _ = road.wait_context(lambda c: c["state"] == "ready", 30, "the crash report")
        print("demo: the monitor wrote %s and the crash context %s" % (road.dumps()[0], path))
        if not headless:
            print("demo: the report window is open: press Send and Restart, then Restart Vamu")
            harness.wait_for(lambda: any("restarted after a crash" in l for l in road.output.snapshot())
                             or not any(p for p in road.processes() if p != road.proc.pid), 3600, "the window")
        else:
            window = road.find_window()
            probe = harness.LayoutProbe(os.path.join(build_dir, "vamu-reporter", "src", "ui", "report_window_driver"),
                                        display, path, work.path, road.env, probe_receiver.dsn())
            time.sleep(0.5)
            window.screenshot(os.path.join(work.path, "1-crash-screen.png"))
            print("demo: clicking Send and Restart")
            rect = harness.click_button(window, probe, "Send and Restart")
            probe.window.click(rect[0] + rect[2] // 2, rect[1] + rect[3] // 2)
            receiver.wait_reports(1, 60)
            time.sleep(1)
            window.screenshot(os.path.join(work.path, "2-sent-screen.png"))
            print("demo: clicking Restart Vamu")
            harness.click_button(window, probe, "Restart Vamu")
        if headless or any("restarted after a crash" in l for l in road.output.snapshot()):
            line = road.output.wait_line("restarted after a crash", 30, "the restarted application")
            print("demo: the application says: %s" % line)
        else:
            print("demo: the window closed without a restart")
        summary(receiver, road)
        if headless:
            print("== screenshots: %s" % ", ".join(os.path.join(work.path, n) for n in sorted(os.listdir(work.path))
                                                   if n.endswith(".png")))
        return 0
    except Exception as e:  # the demo explains what went wrong instead of a trace
        print("demo: failed: %s" % e, file=sys.stderr)
        print("\n".join(road.output.snapshot() if road.output else []), file=sys.stderr)
        return 1
    finally:
        if probe:
            probe.close()
        road.stop()
        receiver.close()
        if probe_receiver:
            probe_receiver.close()
        if display:
            display.close()
        work.close(keep=True)


if __name__ == "__main__":
    sys.exit(main())
