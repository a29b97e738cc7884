"""A headless sway compositor for running the real report window on Wayland in tests.

sway refuses to run as root, so the compositor runs as an unprivileged user (uid and gid
65534 unless told otherwise) with a runtime directory and home of its own, and the programs
under test run as that user too, as in a real desktop session. Its output is virtual
(WLR_BACKENDS=headless, software rendering); it has no input devices, so keys come from a
virtual keyboard (wtype). Windows are read back from the compositor's tree (swaymsg) and
photographed with grim."""

import json
import os
import shutil
import subprocess

from harness import wait_for

USER_ID = 65534
GROUP_ID = 65534


def give_to_user(path, uid=USER_ID, gid=GROUP_ID):
    """Hands a directory tree made by the (root) test to the unprivileged user."""
    os.chown(path, uid, gid)
    for root, dirs, files in os.walk(path):
        for name in dirs + files:
            os.lchown(os.path.join(root, name), uid, gid)


class View:
    """A window as the compositor sees it."""

    def __init__(self, node, parent_type):
        self.pid = node.get("pid")
        self.title = node.get("name")
        self.app_id = node.get("app_id")
        self.floating = node.get("type") == "floating_con" or parent_type == "floating_con"
        rect, inner = node["rect"], node["window_rect"]
        # The client's own surface, in output coordinates (without sway's border).
        self.x = rect["x"] + inner["x"]
        self.y = rect["y"] + inner["y"]
        self.width = inner["width"]
        self.height = inner["height"]
        self.focused = node.get("focused", False)

    def __repr__(self):
        return "View(pid=%s, title=%r, app_id=%r, floating=%s, %dx%d at %d,%d)" % (
            self.pid, self.title, self.app_id, self.floating, self.width, self.height, self.x, self.y)


class Sway:
    def __init__(self, workdir, width=1280, height=1024, uid=USER_ID, gid=GROUP_ID):
        self.uid, self.gid = uid, gid
        self.dir = os.path.join(workdir, "sway")
        self.runtime = os.path.join(self.dir, "runtime")
        self.home = os.path.join(self.dir, "home")
        os.makedirs(self.runtime, mode=0o700)
        os.makedirs(self.home)
        config = os.path.join(self.dir, "config")
        with open(config, "w") as f:
            f.write("output HEADLESS-1 resolution %dx%d position 0 0\n" % (width, height))
            f.write("xwayland disable\n")
        give_to_user(self.dir, uid, gid)
        self.log_path = os.path.join(self.dir, "sway.log")
        self.keyboard = None
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_RUNTIME_DIR": self.runtime,
            "WLR_BACKENDS": "headless",
            "WLR_RENDERER": "pixman",
            "WLR_LIBINPUT_NO_DEVICES": "1",
        }
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(["sway", "-c", config], env=env, stdout=log, stderr=log,
                                         user=uid, group=gid, extra_groups=[], start_new_session=True)
        try:
            self.socket = wait_for(self._wayland_socket, 20, "sway's Wayland socket")
            self.ipc = wait_for(self._ipc_socket, 20, "sway's IPC socket")
            wait_for(lambda: self._try_msg("-t", "get_outputs"), 20, "sway to answer")
            # A keyboard present for the whole session: clients bind the seat's keyboard when
            # one appears, and a wtype run alone would be gone with its keys before that.
            self.keyboard = self.popen(["wtype", "-s", "86400000", "-k", "Escape"], self.env_for_tools(),
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            wait_for(lambda: b'"keyboard"' in (self._try_msg("-t", "get_seats") or b""), 20,
                      "the virtual keyboard")
        except Exception:
            self.close()
            raise

    def _wayland_socket(self):
        if self.proc.poll() is not None:
            raise RuntimeError("sway ended at start-up:\n" + self.log())
        names = [n for n in os.listdir(self.runtime) if n.startswith("wayland-") and not n.endswith(".lock")]
        return names[0] if names else None

    def _ipc_socket(self):
        names = [n for n in os.listdir(self.runtime) if n.startswith("sway-ipc.")]
        return os.path.join(self.runtime, names[0]) if names else None

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def env(self):
        """What a client needs to reach this compositor, and only Wayland: no DISPLAY."""
        return {"WAYLAND_DISPLAY": self.socket, "XDG_RUNTIME_DIR": self.runtime, "HOME": self.home}

    def popen(self, args, env, **kwargs):
        """Starts a program as the compositor's user."""
        return subprocess.Popen(args, env=env, user=self.uid, group=self.gid, extra_groups=[], **kwargs)

    def env_for_tools(self, env=None):
        full = dict(os.environ if env is None else env, **self.env())
        full.pop("DISPLAY", None)
        return full

    def run(self, args, env=None, timeout=30):
        return subprocess.run(args, env=self.env_for_tools(env), user=self.uid, group=self.gid, extra_groups=[],
                              capture_output=True, timeout=timeout)

    def user_can_read(self, path):
        return self.run(["test", "-r", path]).returncode == 0

    def stage(self, path):
        """`path` if the compositor's user can read it where it is, else a copy it can read
        (a build tree inside a root-only directory)."""
        if self.user_can_read(path):
            return path
        staged = os.path.join(self.dir, "staged", os.path.basename(path))
        if not os.path.exists(staged):
            os.makedirs(os.path.dirname(staged), exist_ok=True)
            shutil.copy2(path, staged)
            give_to_user(os.path.dirname(staged), self.uid, self.gid)
        return staged

    def _try_msg(self, *args):
        result = self.run(["swaymsg", "-s", self.ipc, *args])
        return result.stdout if result.returncode == 0 else None

    def msg(self, *args):
        result = self.run(["swaymsg", "-s", self.ipc, *args])
        if result.returncode != 0:
            raise RuntimeError("swaymsg %s failed: %s%s" % (" ".join(args), result.stdout.decode(),
                                                            result.stderr.decode()))
        return result.stdout.decode()

    def views(self):
        found = []

        def walk(node, parent_type):
            if node.get("pid"):
                found.append(View(node, parent_type))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child, node.get("type"))

        walk(json.loads(self.msg("-t", "get_tree")), None)
        return found

    def view(self, pid):
        return next((v for v in self.views() if v.pid == pid), None)

    def wait_view(self, pid, timeout=30, settled=lambda v: True):
        """The window of process `pid` (a callable giving the pid is polled too) once
        `settled` holds for it."""

        seen = [None]

        def check():
            p = pid() if callable(pid) else pid
            seen[0] = self.view(p) if p else None
            return seen[0] if seen[0] is not None and settled(seen[0]) else None

        try:
            return wait_for(check, timeout, "the window")
        except TimeoutError as e:
            raise TimeoutError("%s; last seen: %r" % (e, seen[0])) from None

    def screenshot(self, path, view=None):
        """A PNG of the whole output, or of one window's surface."""
        args = ["grim"]
        if view is not None:
            args += ["-g", "%d,%d %dx%d" % (view.x, view.y, view.width, view.height)]
        shot = os.path.join(self.dir, "shot.png")
        result = self.run(args + [shot])
        if result.returncode != 0:
            raise RuntimeError("grim failed: " + result.stderr.decode())
        shutil.move(shot, path)
        return path

    def keys(self, *args):
        """Types through a virtual keyboard, with wtype's arguments (e.g. "-k", "Tab")."""
        result = self.run(["wtype", *args])
        if result.returncode != 0:
            raise RuntimeError("wtype failed: " + result.stderr.decode())

    def close(self):
        if self.keyboard is not None and self.keyboard.poll() is None:
            self.keyboard.kill()
            self.keyboard.wait(timeout=10)
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
