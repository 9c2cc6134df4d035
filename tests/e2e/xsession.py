"""What the end-to-end tests of the orbvue window share: a virtual X display
with a window manager (Xvfb and openbox, started fresh for every run), the
programs under test, xdotool to drive them, ImageMagick's import and PIL to
look at them, and waiting with a timeout for things to happen.

Every check raises Failure with a message; Fatal when no waiting can mend it
(the program has ended).
"""

import ctypes
import os
import re
import select
import signal
import subprocess
import sys
import time

import numpy as np
from PIL import Image

APP_TITLE = "Orbvue Ver.4.04"
WAIT = 15.0  # seconds to wait for any one thing to happen


class Failure(Exception):
    pass


class Fatal(Failure):
    """A failure no waiting can mend, such as the program having ended."""


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=WAIT, interval=0.1):
    """Calls probe() until it returns something true; fails after timeout.

    probe may raise Failure while the thing is not there yet: the last such
    message is reported on timeout. Fatal ends the wait at once.
    """
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            result = probe()
            if result:
                return result
        except Fatal:
            raise
        except Failure as e:
            last = str(e)
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}" + (f": {last}" if last else ""))
        time.sleep(interval)


def die_with_parent():
    # Children get SIGTERM when this script dies, even by SIGKILL.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def caption(path, scene, last, time_text):
    """The main window's caption with a trajectory open."""
    return f"{path}   {scene}/{last}   {time_text}"


def sanitizer_options(env):
    """Under the sanitizers (scripts/sanitize.sh): libxkbcommon-x11 hands
    strndup a string with no terminating zero, which strict_string_checks
    reports, and the system's libraries keep some memory to the end."""
    if env.get("ASAN_OPTIONS"):
        env["ASAN_OPTIONS"] += ":strict_string_checks=0"
    supp = "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan_suppressions.txt")
    env["LSAN_OPTIONS"] = supp + (":" + env["LSAN_OPTIONS"] if env.get("LSAN_OPTIONS") else "")


def open_display(work, env, spawn, screen, xvfb_args=(), log_tail=lambda name: ""):
    """Starts Xvfb on a display number it picks itself and openbox on it,
    with a fresh home and runtime folder in work (openbox's default
    configuration, no user settings). env is the environment of the programs
    that will use the display; a copy with the display and the folders set
    is returned. spawn(name, argv, env, pass_fds) starts a program and
    returns its Popen; log_tail(name) gives the end of its output for the
    messages. Raises Failure when either program does not start."""
    r, w = os.pipe()
    spawn("xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp", *xvfb_args],
          os.environ.copy(), (w,))
    os.close(w)
    number = b""
    deadline = time.monotonic() + WAIT
    while not number.endswith(b"\n"):
        left = deadline - time.monotonic()
        ready = select.select([r], [], [], max(left, 0))[0] if left > 0 else []
        if not ready:
            break
        chunk = os.read(r, 16)
        if not chunk:
            break
        number += chunk
    os.close(r)
    if not number.strip().isdigit():
        raise Failure("Xvfb could not start (is the xvfb package installed?)\n" + log_tail("xvfb"))
    display = ":" + number.decode().strip()
    print(f"Xvfb on display {display}", flush=True)

    home = os.path.join(work, "home")
    runtime = os.path.join(work, "runtime")
    os.makedirs(home, exist_ok=True)
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    env = dict(env, DISPLAY=display, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"), XDG_RUNTIME_DIR=runtime)
    spawn("openbox", ["openbox"], env, ())

    def wm_ready():
        try:
            r = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failure(f"xprop did not finish in {WAIT:.0f} s")
        except OSError as e:
            raise Failure(f"cannot run xprop: {e}")
        if "window id" not in r.stdout:
            raise Failure("no window manager on the display yet\n" + log_tail("openbox"))
        return True

    wait_for("openbox", wm_ready)
    return env


class Session:
    """The X server, the window manager and the programs under test."""

    def __init__(self, out_dir, work_dir):
        self.out = out_dir
        self.work = work_dir
        self.procs = []  # (name, Popen), started order
        self.env = None

    def spawn(self, name, argv, extra_env=None, **kw):
        env = kw.pop("env", self.env)
        if extra_env:
            env = dict(env, **extra_env)
        with open(os.path.join(self.out, name + ".log"), "wb") as log:
            try:
                p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                     env=env, preexec_fn=die_with_parent, **kw)
            except OSError as e:
                raise Failure(f"cannot run {argv[0]}: {e}")
        p.log_name = name
        self.procs.append((name, p))
        return p

    def log_tail(self, name, lines=15):
        try:
            with open(os.path.join(self.out, name + ".log"), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def start_display(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "QT_QPA_PLATFORMTHEME",
                            "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                            "QT_ENABLE_HIGHDPI_SCALING")}
        env.update(QT_QPA_PLATFORM="xcb", LC_ALL="C.UTF-8")
        sanitizer_options(env)

        def spawn(name, argv, env, pass_fds):
            return self.spawn(name, argv, env=env, pass_fds=pass_fds)

        # -noreset: the server stays as it is when its last client goes.
        self.env = open_display(self.work, env, spawn, "1280x1024x24", ["-noreset"], self.log_tail)

    def x(self, argv, check=True):
        try:
            r = subprocess.run(argv, env=self.env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                               timeout=WAIT)
        except subprocess.TimeoutExpired:
            raise Failure(f"{' '.join(argv)} did not finish in {WAIT:.0f} s")
        except OSError as e:
            raise Failure(f"cannot run {argv[0]}: {e}")
        if check and r.returncode != 0:
            raise Failure(f"{' '.join(argv)} failed ({r.returncode}): {r.stderr.strip()}")
        return r

    def stop(self):
        for name, p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(3)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.procs = []

    # Windows.

    def windows(self, pid):
        """Visible top-level windows of a process: {window id: name}."""
        r = self.x(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], check=False)
        found = {}
        for w in r.stdout.split():
            n = self.x(["xdotool", "getwindowname", w], check=False)
            if n.returncode == 0:
                found[w] = n.stdout.rstrip("\n")
        return found

    def running(self, proc):
        if proc.poll() is not None:
            raise Fatal(f"orbvue ended with status {proc.returncode}; the end of its output:\n"
                        + self.log_tail(proc.log_name))

    def window_named(self, proc, name, timeout=WAIT):
        def probe():
            self.running(proc)
            seen = self.windows(proc.pid)
            for w, n in seen.items():
                if n == name:
                    return w
            raise Failure(f"windows seen: {seen}")

        return wait_for(f"a window named {name!r}", probe, timeout=timeout)

    def name_of(self, window):
        r = self.x(["xdotool", "getwindowname", window], check=False)
        if r.returncode != 0:
            raise Failure(f"window {window} is gone")
        return r.stdout.rstrip("\n")

    def wait_caption(self, proc, window, expected, timeout=WAIT):
        def probe():
            self.running(proc)
            name = self.name_of(window)
            if name == expected:
                return name
            raise Failure(f"caption {name!r}, expected {expected!r}")

        return wait_for(f"the caption {expected!r}", probe, timeout=timeout)

    def prop(self, window, name):
        """A property's value as xprop prints it ("" when not set)."""
        r = self.x(["xprop", "-id", window, "-notype", name])
        m = re.match(re.escape(name) + r"(?: = |: )(.*)", r.stdout.strip())
        return m.group(1) if m else ""

    def frame(self, window):
        """The outer frame of a top-level window on the screen: (left, top,
        width, height), from its client geometry and _NET_FRAME_EXTENTS."""
        geo = self.x(["xdotool", "getwindowgeometry", "--shell", window]).stdout
        v = {k: int(n) for k, n in re.findall(r"(\w+)=(-?\d+)", geo)}
        extents = self.prop(window, "_NET_FRAME_EXTENTS")
        check(extents, f"window {window} has no _NET_FRAME_EXTENTS: no frame yet")
        left, right, top, bottom = (int(n) for n in extents.split(","))
        # xdotool gives the client's position (for a reparented window, the
        # frame's less its extents, which it corrects for itself).
        info = self.x(["xwininfo", "-id", window]).stdout
        ax = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        ay = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        return ax - left, ay - top, v["WIDTH"] + left + right, v["HEIGHT"] + top + bottom

    def screenshot(self, window, name):
        path = os.path.join(self.out, name + ".png")
        self.x(["import", "-silent", "-window", window, path])
        return np.asarray(Image.open(path).convert("RGB")).astype(np.int32)

    def screen(self, name):
        """The whole screen, window frames included."""
        return self.screenshot("root", name)

    def drag_frame_corner(self, window, dx, dy, steps=20):
        """Resizes a window as a user does: drags the bottom right corner of
        its frame (openbox's grip there) by (dx, dy) in small steps."""
        left, top, width, height = self.frame(window)
        x0, y0 = left + width - 2, top + height - 2
        # No --sync: the pointer may already be there, and then it never moves.
        self.x(["xdotool", "mousemove", str(x0), str(y0)])
        time.sleep(0.2)
        self.x(["xdotool", "mousedown", "1"])
        for k in range(1, steps + 1):
            self.x(["xdotool", "mousemove", str(x0 + dx * k // steps), str(y0 + dy * k // steps)])
        self.x(["xdotool", "mouseup", "1"])

        def resized():
            f = self.frame(window)
            check(f[2:] == (width + dx, height + dy), f"the frame is {f[2]}x{f[3]}, expected "
                  f"{width + dx}x{height + dy}")
            return True

        wait_for("the frame to take its new size", resized, timeout=5)

    def key(self, window, *keys):
        self.x(["xdotool", "windowactivate", "--sync", window])
        self.x(["xdotool", "key", "--clearmodifiers", *keys])

    def type_text(self, window, text):
        self.x(["xdotool", "windowactivate", "--sync", window])
        self.x(["xdotool", "type", "--delay", "5", text])

    def answer(self, proc, title, text):
        """Types text into the prompt titled title (its proposal is
        selected, so typing replaces it) and presses Return."""
        dialog = self.window_named(proc, title)
        self.x(["xdotool", "windowactivate", "--sync", dialog])
        if text:
            self.x(["xdotool", "type", "--delay", "5", text])
        self.x(["xdotool", "key", "--clearmodifiers", "Return"])

        def closed():
            self.running(proc)
            return dialog not in self.windows(proc.pid)

        wait_for(f"the {title!r} prompt to close on Return", closed)

    def quit_with_q(self, proc, window):
        self.key(window, "q")
        try:
            status = proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            raise Failure(f"orbvue still runs {WAIT:.0f} s after Q was pressed in its window")
        check(status == 0, f"orbvue ended with status {status} after Q, expected 0\n" + self.log_tail(proc.log_name))


# Pictures.

def client_area(img):
    """The part of the window below the menu bar: from the first black row of
    the left edge on."""
    edge = img[:, 2, :].sum(axis=1)
    black = np.nonzero(edge == 0)[0]
    check(len(black) > 0, "no black background at the window's left edge")
    top = int(black[0])
    check(top < img.shape[0] // 4, f"the black area starts {top} px below the window's top: no client area")
    return img[top:]


def longest_runs(mask):
    """Length of the longest run of True in every row of mask."""
    best = np.zeros(mask.shape[0], dtype=int)
    run = np.zeros(mask.shape[0], dtype=int)
    for col in mask.T:
        run = np.where(col, run + 1, 0)
        best = np.maximum(best, run)
    return best


def changed_picture(s, win, before, name):
    """Screenshots until the picture differs from before."""
    def probe():
        img = s.screenshot(win, name)
        if img.shape != before.shape or (img != before).any():
            return [img]
        raise Failure("the picture stays the same")

    return wait_for(f"the picture to change ({name}.png)", probe, timeout=5, interval=0.2)[0]


def steady_picture(s, win, name):
    """A screenshot equal to the one before it (no paint in progress)."""
    last = [s.screenshot(win, name)]

    def probe():
        img = s.screenshot(win, name)
        same = img.shape == last[0].shape and (img == last[0]).all()
        last[0] = img
        return [img] if same else None

    return wait_for(f"a steady picture ({name}.png)", probe, timeout=5, interval=0.2)[0]


# Running a test script.

def convert(qzconv, text, qz):
    r = subprocess.run([qzconv, text, qz], capture_output=True, text=True)
    check(r.returncode == 0, f"qzconv {text} failed ({r.returncode}): {r.stdout}{r.stderr}")
    return qz


def standard_args(description):
    import argparse
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("--orbvue", required=True)
    ap.add_argument("--qzconv", required=True)
    ap.add_argument("--example", required=True)
    ap.add_argument("--out", required=True)
    return ap


def run(out_dir, prefix, body):
    """Runs body(session, work_dir) on a fresh display; the exit status of
    the test: 0, or 1 with the failure on standard error. DIR keeps the
    screenshots and program output of the last run."""
    import tempfile
    os.makedirs(out_dir, exist_ok=True)
    for f in os.listdir(out_dir):
        if f.endswith((".png", ".log")):
            os.remove(os.path.join(out_dir, f))
    # Signals end the run through the finally below.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda n, _: sys.exit(128 + n))
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix=prefix) as work:
        s = Session(out_dir, work)
        try:
            s.start_display()
            body(s, work)
        except Failure as e:
            print(f"FAILED: {e}\n(screenshots and logs in {out_dir})", file=sys.stderr)
            return 1
        finally:
            s.stop()
    print(f"passed in {time.monotonic() - started:.1f} s")
    return 0


# Looking at the display without starting a program for every question.

class _WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda d, e: 0)


class XDisplay:
    """A connection of this script's own to the display, through libX11:
    the visible windows of a process and their names, and the focus, each
    question answered in a few milliseconds (xdotool takes tens)."""

    IS_VIEWABLE = 2

    def __init__(self, display):
        x = ctypes.CDLL("libX11.so.6")
        self.x = x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_WindowAttributes)]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                         ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_void_p)]
        x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # Windows come and go between two questions: no error may end the script.
        x.XSetErrorHandler(_X_ERROR_HANDLER)
        self.d = x.XOpenDisplay(display.encode())
        check(self.d, f"cannot open the display {display}")
        self.root = x.XDefaultRootWindow(self.d)
        atom = lambda name: x.XInternAtom(self.d, name, 0)
        self.pid_atom = atom(b"_NET_WM_PID")
        self.name_atom = atom(b"_NET_WM_NAME")
        self.utf8 = atom(b"UTF8_STRING")
        self.cardinal = 6  # XA_CARDINAL
        self.pids = {}  # window: its process; X does not hand out a window's number again soon

    def close(self):
        if self.d:
            self.x.XCloseDisplay(self.d)
            self.d = None

    def _property(self, window, prop, kind):
        actual, fmt = ctypes.c_ulong(), ctypes.c_int()
        n, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        if self.x.XGetWindowProperty(self.d, window, prop, 0, 4096, 0, kind, ctypes.byref(actual),
                                     ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(after),
                                     ctypes.byref(data)) != 0 or not data.value:
            return None
        try:
            if actual.value != kind or n.value == 0:
                return None
            if fmt.value == 32:
                return ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0]
            return ctypes.string_at(data, n.value).decode("utf-8", "replace")
        finally:
            self.x.XFree(data)

    def _children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        kids, n = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.d, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(kids),
                                 ctypes.byref(n)):
            return []
        try:
            return [kids[i] for i in range(n.value)]
        finally:
            if kids:
                self.x.XFree(kids)

    def _viewable(self, window):
        a = _WindowAttributes()
        return self.x.XGetWindowAttributes(self.d, window, ctypes.byref(a)) and a.map_state == self.IS_VIEWABLE

    def windows(self, pid):
        """Visible top-level windows of a process, {id as xdotool writes it:
        name}: the root's children and, under a window manager, theirs."""
        self.x.XSync(self.d, 0)
        found = {}
        for top in self._children(self.root):
            if not self._viewable(top):
                continue
            for w in [top] + self._children(top):
                if w not in self.pids:
                    self.pids[w] = self._property(w, self.pid_atom, self.cardinal)
                if self.pids[w] == pid and self._viewable(w):
                    found[str(w)] = self._property(w, self.name_atom, self.utf8) or ""
        return found

    def focus(self):
        w, revert = ctypes.c_ulong(), ctypes.c_int()
        self.x.XGetInputFocus(self.d, ctypes.byref(w), ctypes.byref(revert))
        return str(w.value)
