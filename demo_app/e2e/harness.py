"""Drives the whole road with real processes: an Xvfb display, the local crash receiver, the
demo application (which starts the monitor, which starts the report window), and the window
itself through xdotool. Shared by the end-to-end tests and the demo script.

Buttons are found with a layout probe: the window driver (the same window code, printing the
rectangles of the buttons it draws) shows a copy of the same crash-context file on the same
display; both windows are scrolled the same way, so a button of the probe stands where the
same button of the real window stands."""

import ctypes
import json
import os
import queue
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
RECEIVER = os.path.join(HERE, "..", "..", "crash_receiver", "receiver.py")


def wait_for(predicate, timeout, what, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


class LineReader:
    """Collects the lines of a pipe on a thread, so that reading never blocks the test."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._run, args=(stream,), daemon=True)
        self.thread.start()

    def _run(self, stream):
        for raw in iter(stream.readline, b""):
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def wait_line(self, needle, timeout, what=None):
        return wait_for(lambda: next((l for l in self.snapshot() if needle in l), None), timeout,
                        what or repr(needle))


class Display:
    """A private Xvfb server."""

    def __init__(self):
        read_end, write_end = os.pipe()
        # -noreset: by default the server resets whenever its last client leaves, and drops a
        # client that connects meanwhile; the tests' own xdotool calls, each a client that comes
        # and goes while a window starts, would make the window's connection fail now and then.
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "2000x1200x24", "-nolisten", "tcp",
             "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as f:
            number = f.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def env(self):
        return {"DISPLAY": self.name}

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)


class Receiver:
    """The local crash-service receiver on a free port."""

    def __init__(self, directory, port=0):
        self.directory = directory
        port_file = os.path.join(directory, "port")
        self.proc = subprocess.Popen([sys.executable, RECEIVER, "--dir", os.path.join(directory, "reports"),
                                      "--port", str(port), "--port-file", port_file], stdout=subprocess.PIPE)
        self.output = LineReader(self.proc.stdout)
        self.port = int(wait_for(lambda: read_text(port_file), 10, "the receiver's port"))

    def dsn(self, key="demo-key", project="1"):
        return "http://%s@127.0.0.1:%d/%s" % (key, self.port, project)

    def reports(self):
        path = os.path.join(self.directory, "reports", "reports.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def wait_reports(self, count, timeout=30):
        return wait_for(lambda: len(self.reports()) >= count and self.reports(), timeout,
                        "%d report(s) at the receiver" % count)

    def event(self, report):
        with open(os.path.join(report["folder"], "event.json"), "rb") as f:
            return json.loads(f.read())

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


class Window:
    def __init__(self, display, wid):
        self.display = display
        self.wid = wid

    def _x(self, *args):
        env = dict(os.environ, **self.display.env())
        return subprocess.run(["xdotool", *map(str, args)], capture_output=True, text=True, env=env,
                              timeout=20).stdout

    def title(self):
        return self._x("getwindowname", self.wid).strip()

    def geometry(self):
        out = self._x("getwindowgeometry", "--shell", self.wid)
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))

    def move(self, x, y):
        self._x("windowmove", "--sync", self.wid, x, y)

    def raise_(self):
        # Without a window manager the pointer's events go to whichever window is on top.
        self._x("windowraise", self.wid)

    def scroll_to_bottom(self):
        self.raise_()
        self._x("mousemove", "--window", self.wid, 300, 200)
        for _ in range(20):
            self._x("click", 5)
            time.sleep(0.02)

    def click(self, x, y):
        self.raise_()
        self._x("mousemove", "--window", self.wid, x, y)
        time.sleep(0.2)
        self._x("click", 1)

    def pixels(self):
        env = dict(os.environ, **self.display.env())
        return subprocess.run(["import", "-window", self.wid, "-depth", "8", "rgb:-"], env=env,
                              capture_output=True, timeout=30).stdout

    def wait_stable(self, timeout=20):
        """Waits until the window shows the same picture twice in a row, so that the input
        sent to it has been drawn (a loaded machine may take a while)."""
        last = [None]

        def settled():
            time.sleep(0.15)
            now = self.pixels()
            same = bool(now) and now == last[0]
            last[0] = now
            return same

        wait_for(settled, timeout, "window %s to settle" % self.wid, interval=0)

    def screenshot(self, path):
        env = dict(os.environ, **self.display.env())
        subprocess.run(["import", "-window", self.wid, path], env=env, check=True, timeout=30)
        return path


def find_window(display, pid, timeout=60):
    """The visible window of process `pid` (a callable giving the pid is polled too)."""
    env = dict(os.environ, **display.env())

    def search():
        p = pid() if callable(pid) else pid
        if not p:
            return None
        args = ["xdotool", "search", "--onlyvisible", "--pid", str(p)]
        out = subprocess.run(args, capture_output=True, text=True, env=env, timeout=20).stdout.split()
        return out[0] if out else None

    return Window(display, wait_for(search, timeout, "the report window"))


class LayoutProbe:
    """The window driver showing a copy of a crash-context file, for button positions."""

    def __init__(self, driver, display, context_path, workdir, env, dsn):
        with open(context_path) as f:
            context = json.load(f)
        # The probe's own uploads go to a receiver of its own, never to the one under test.
        context["dsn"] = dsn
        self.path = os.path.join(workdir, "probe-context.json")
        with open(self.path, "w") as f:
            json.dump(context, f, indent=2, ensure_ascii=False)
        self.proc = subprocess.Popen([driver, self.path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=dict(env, **display.env()))
        self.output = LineReader(self.proc.stdout)
        self.output.wait_line("first-frame-ms", 30, "the probe window")
        self.window = find_window(display, self.proc.pid)
        # Beside the real window (centred on the screen), never over it: a click goes to the
        # window on top.
        self.window.move(1340, 0)

    def buttons(self):
        """The buttons of the latest frame that drew buttons: caption -> (x, y, w, h)."""
        lines = self.output.snapshot()
        latest = {}
        block = []
        for line in lines:
            if line.startswith("button "):
                block.append(line)
            elif block:
                latest, block = self._parse(block), []
        if block:
            latest = self._parse(block)
        return latest

    @staticmethod
    def _parse(block):
        buttons = {}
        for line in block:
            _, x, y, w, h, caption = line.split(" ", 5)
            buttons[caption] = (int(x), int(y), int(w), int(h))
        return buttons

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


def click_button(real, probe, caption, timeout=20):
    """Scrolls both windows to the bottom and clicks `caption` in both."""
    for w in (probe.window, real):
        w.scroll_to_bottom()
    for w in (probe.window, real):
        w.wait_stable()
    rect = wait_for(lambda: probe.buttons().get(caption), timeout, "button %r in the probe" % caption)
    x, y, w, h = rect
    real.click(x + w // 2, y + h // 2)
    return rect


_CLONE_NEWNS = 0x00020000
_MS_NOSUID, _MS_NODEV, _MS_REC, _MS_PRIVATE = 0x2, 0x4, 0x4000, 0x40000
_MNT_DETACH = 0x2


def _libc_call(name, *args):
    libc = ctypes.CDLL(None, use_errno=True)
    if getattr(libc, name)(*args) != 0:
        err = ctypes.get_errno()
        raise OSError(err, "%s: %s" % (name, os.strerror(err)))


def mount_small_tmpfs(path, size):
    """Mounts a tmpfs of `size` bytes (whole pages) on `path`, seen only by this process's main
    thread and the processes it starts from now on: the mount namespace becomes private first,
    so nothing reaches the machine's. A really full file system, whose errors are the kernel's."""
    _libc_call("unshare", _CLONE_NEWNS)
    _libc_call("mount", None, b"/", None, _MS_REC | _MS_PRIVATE, None)
    _libc_call("mount", b"tmpfs", os.fsencode(path), b"tmpfs", _MS_NOSUID | _MS_NODEV,
               ("size=%d,mode=0700" % size).encode())


def unmount(path):
    _libc_call("umount2", os.fsencode(path), _MNT_DETACH)


class Road:
    """One run of the demo application with its own data root, temporary directory and display.
    With `tmpdir_bytes` the temporary directory is a tmpfs of that size (see mount_small_tmpfs)."""

    def __init__(self, build_dir, workdir, display, receiver, telemetry_setting=None, lang="C.UTF-8",
                 extra_env=None, tmpdir_bytes=None):
        self.build_dir = build_dir
        self.workdir = workdir
        self.display = display
        self.receiver = receiver
        self.data_root = os.path.join(workdir, "data")
        self.tmpdir = os.path.join(workdir, "tmp")
        os.makedirs(self.data_root)
        os.makedirs(self.tmpdir)
        self.tmpdir_mounted = False
        if tmpdir_bytes is not None:
            mount_small_tmpfs(self.tmpdir, tmpdir_bytes)
            self.tmpdir_mounted = True
        if telemetry_setting is not None:
            os.makedirs(os.path.join(self.data_root, "config"))
            with open(os.path.join(self.data_root, "config", "vamu_settings.json"), "w") as f:
                json.dump({"general": {"telemetry_enabled": telemetry_setting}}, f)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("DISPLAY", "WAYLAND_DISPLAY", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG")}
        self.env.update(display.env() if display else {})
        self.env.update({
            "LANG": lang,
            "VAMU_APP_DATA_DIR": self.data_root,
            "TMPDIR": self.tmpdir,
            "VAMU_DEMO_DSN": receiver.dsn(),
            "VAMU_REPORTER": self.program(os.path.join(build_dir, "vamu-reporter", "src", "main", "vamu-reporter")),
        })
        self.env.update(extra_env or {})
        self.proc = None
        self.output = None

    def program(self, path):
        """`path`, or a copy that the display's user can run."""
        stage = getattr(self.display, "stage", None)
        return stage(path) if stage is not None else path

    def start(self, task):
        demo = os.path.join(self.build_dir, "demo_app", "vamu-demo")
        # A desktop that runs its programs as a user of its own starts this one too.
        popen = getattr(self.display, "popen", None)
        if popen is not None:
            self.proc = popen([self.program(demo), task], self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, start_new_session=True)
        else:
            self.proc = subprocess.Popen([demo, task], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                         env=self.env, start_new_session=True)
        self.output = LineReader(self.proc.stdout)
        return self

    def window_pid(self):
        """The report window process of this road (the reporter started with --show)."""
        for pid in self.processes():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if b"\0--show\0" in f.read():
                        return pid
            except OSError:
                continue
        return None

    def find_window(self, timeout=60):
        # A sanitizer build on a busy machine can take well over 20 s to show the window; on a
        # time-out say what the road's processes and the monitor's log were doing.
        try:
            return find_window(self.display, self.window_pid, timeout)
        except TimeoutError as e:
            raise TimeoutError("%s (window process %s, processes %s, monitor.log %r, output %r)" % (
                e, self.window_pid(), self.processes(), self.monitor_log(),
                getattr(self, "output", None) and self.output.snapshot())) from None

    def context_dir(self):
        return os.path.join(self.tmpdir, "vamu-crash-reporter")

    def context_files(self):
        d = self.context_dir()
        return sorted(os.path.join(d, n) for n in os.listdir(d) if n.endswith(".json")) if os.path.isdir(d) else []

    def wait_context(self, predicate, timeout=30, what="the crash-context file"):
        def check():
            for path in self.context_files():
                try:
                    with open(path) as f:
                        context = json.load(f)
                except (OSError, ValueError):
                    continue
                if predicate(context):
                    return path, context
            return None

        return wait_for(check, timeout, what)

    def crashes(self):
        return os.path.join(self.data_root, "crashes")

    def dumps(self):
        d = self.crashes()
        return sorted(n for n in os.listdir(d) if n.endswith(".dmp")) if os.path.isdir(d) else []

    def monitor_log(self):
        path = os.path.join(self.crashes(), "monitor.log")
        return open(path, encoding="utf-8").read() if os.path.exists(path) else ""

    def processes(self):
        """Every live process of this road: all of them carry its data root in their environment
        (the monitor, the window and a restarted application inherit it)."""
        marker = ("VAMU_APP_DATA_DIR=" + self.data_root).encode() + b"\0"
        found = []
        for name in os.listdir("/proc"):
            if not name.isdigit():
                continue
            try:
                with open("/proc/%s/environ" % name, "rb") as f:
                    if marker in f.read():
                        found.append(int(name))
            except OSError:
                continue
        return found

    def stop(self):
        """Ends every process of this road, wherever it went."""
        for pid in self.processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if self.proc is not None:
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass
            self.proc.stdout.close()
        if self.tmpdir_mounted:
            unmount(self.tmpdir)
            self.tmpdir_mounted = False


class Workdir:
    def __init__(self, prefix="vamu-e2e-", parent=None):
        self.path = tempfile.mkdtemp(prefix=prefix, dir=parent)

    def sub(self, name):
        path = os.path.join(self.path, name)
        os.makedirs(path, exist_ok=True)
        return path

    def close(self, keep=False):
        if not keep:
            shutil.rmtree(self.path, ignore_errors=True)
