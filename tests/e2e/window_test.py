#!/usr/bin/python3
"""End-to-end test of the orbvue window on a virtual X display.

Starts its own Xvfb (on a free display number) and openbox, converts the
bundled example with qzconv, then drives the real program with xdotool and
looks at its window with ImageMagick's `import` and PIL:

  1. `orbvue FILE.qz`: the caption "<FILE.qz>   0/99   0.0ps", the icon name,
     balls on black inside a white wire box centred in the client area;
     Ctrl+O and the file dialog open a second, shorter trajectory; Q quits
     with exit status 0.
  2. `orbvue`: the caption "Orbvue Ver.4.04" and the demonstration picture,
     16 rows of 16 balls, each row its own colour; Q quits.
  3. `orbvue NOT-QZ-FILE`: a message box titled "Orbvue" over the main
     window, with the red stop icon; Return closes it and the program goes
     on; Q quits.

Dropping a file on the window is not tested: X has no command-line tool that
performs a drag and drop.

  window_test.py --orbvue EXE --qzconv EXE --example ka2048.txt --out DIR

DIR keeps the screenshots and the programs' output of the last run. Exits 1
with a message on the first failed check, also when Xvfb cannot start.
"""

import argparse
import ctypes
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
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


class Session:
    """The X server, the window manager and the programs under test."""

    def __init__(self, out_dir, work_dir):
        self.out = out_dir
        self.work = work_dir
        self.procs = []  # (name, Popen), started order
        self.env = None

    def spawn(self, name, argv, **kw):
        with open(os.path.join(self.out, name + ".log"), "wb") as log:
            try:
                p = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                     env=kw.pop("env", self.env), preexec_fn=die_with_parent, **kw)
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
        r, w = os.pipe()
        self.spawn("xvfb", ["Xvfb", "-displayfd", str(w), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                            "-noreset"], pass_fds=(w,), env=os.environ.copy())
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
            raise Failure("Xvfb could not start (is the xvfb package installed?)\n" + self.log_tail("xvfb"))
        display = ":" + number.decode().strip()
        print(f"Xvfb on display {display}", flush=True)

        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "XAUTHORITY", "SESSION_MANAGER", "QT_QPA_PLATFORMTHEME")}
        home = os.path.join(self.work, "home")
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        # A fresh home: openbox's default configuration, no user settings.
        env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_RUNTIME_DIR=runtime, LC_ALL="C.UTF-8")
        # Under the sanitizers (scripts/sanitize.sh): libxkbcommon-x11 hands
        # strndup a string with no terminating zero, which strict_string_checks
        # reports, and the system's libraries keep some memory to the end.
        if env.get("ASAN_OPTIONS"):
            env["ASAN_OPTIONS"] += ":strict_string_checks=0"
        supp = "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)), "lsan_suppressions.txt")
        env["LSAN_OPTIONS"] = supp + (":" + env["LSAN_OPTIONS"] if env.get("LSAN_OPTIONS") else "")
        self.env = env

        self.spawn("openbox", ["openbox"])

        def wm_ready():
            r = self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check=False)
            if "window id" not in r.stdout:
                raise Failure("no window manager on the display yet\n" + self.log_tail("openbox"))
            return True

        wait_for("openbox", wm_ready)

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

    def window_named(self, proc, name):
        def probe():
            self.running(proc)
            seen = self.windows(proc.pid)
            for w, n in seen.items():
                if n == name:
                    return w
            raise Failure(f"windows seen: {seen}")

        return wait_for(f"a window named {name!r}", probe)

    def prop(self, window, name):
        """A property's value as xprop prints it ("" when not set)."""
        r = self.x(["xprop", "-id", window, "-notype", name])
        m = re.match(re.escape(name) + r"(?: = |: )(.*)", r.stdout.strip())
        return m.group(1) if m else ""

    def screenshot(self, window, name):
        path = os.path.join(self.out, name + ".png")
        self.x(["import", "-silent", "-window", window, path])
        return np.asarray(Image.open(path).convert("RGB")).astype(np.int32)

    def key(self, window, *keys):
        self.x(["xdotool", "windowactivate", "--sync", window])
        self.x(["xdotool", "key", "--clearmodifiers", *keys])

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


def check_scene(img):
    c = client_area(img)
    h, w, _ = c.shape
    for label, patch in (("top left", c[:12, :12]), ("top right", c[:12, -12:]),
                         ("bottom left", c[-12:, :12]), ("bottom right", c[-12:, -12:])):
        check(patch.max() == 0, f"{label} corner of the client area is not black (max {patch.max()})")
    lit = c.sum(axis=2) > 0
    centre = lit[h // 3: 2 * h // 3, w // 3: 2 * w // 3]
    check(centre.mean() > 0.5, f"only {centre.mean():.0%} of the central third is lit: no balls")
    # The box seen face on: two long horizontal and two long vertical edges of
    # pure white, symmetric about the centre of the client area.
    white = (c == 255).all(axis=2)
    rows = np.nonzero(longest_runs(white) >= w // 4)[0]
    cols = np.nonzero(longest_runs(white.T) >= h // 4)[0]
    check(len(rows) >= 2 and len(cols) >= 2,
          f"no white wire box: long white rows {rows.tolist()}, columns {cols.tolist()}")
    mid_y, mid_x = (rows[0] + rows[-1]) / 2, (cols[0] + cols[-1]) / 2
    check(abs(mid_y - (h - 1) / 2) <= 3 and abs(mid_x - (w - 1) / 2) <= 3,
          f"the box is centred at ({mid_x}, {mid_y}), the client area of {w}x{h} at "
          f"({(w - 1) / 2}, {(h - 1) / 2})")
    return True


def check_demo(img):
    c = client_area(img)
    h, w, _ = c.shape
    lit = c.sum(axis=2) > 0
    rows = lit.any(axis=1)
    bands = []  # (first, end) of every run of rows with lit pixels
    y = 0
    while y < h:
        if rows[y]:
            start = y
            while y < h and rows[y]:
                y += 1
            bands.append((start, y))
        y += 1
    check(len(bands) == 16, f"{len(bands)} rows of balls, expected 16: {bands}")
    gaps = {b[0] - a[0] for a, b in zip(bands, bands[1:])}
    check(len(gaps) == 1, f"the rows of balls are not evenly spaced: {bands}")
    mid = (bands[0][0] + bands[-1][1] - 1) / 2
    check(abs(mid - (h - 1) / 2) <= 4, f"the grid is centred at row {mid}, the client area at {(h - 1) / 2}")
    colours = []
    for i, (a, b) in enumerate(bands):
        band = lit[a:b].any(axis=0)
        balls = int(band[0]) + int((band[1:] & ~band[:-1]).sum())
        check(balls == 16, f"row {i} of the grid has {balls} balls, expected 16")
        colours.append(c[a:b][lit[a:b]].mean(axis=0))
    colours = np.array(colours)
    dist = np.sqrt(((colours[:, None] - colours[None]) ** 2).sum(axis=-1))
    np.fill_diagonal(dist, np.inf)
    i, j = np.unravel_index(np.argmin(dist), dist.shape)
    check(dist[i, j] >= 20, f"rows {i} and {j} of the grid have nearly the same colour: "
          f"{colours[i].round().tolist()} and {colours[j].round().tolist()}")
    return True


def picture_shows(session, window, name, checker):
    """Screenshots the window until checker passes (the first paint may come
    late); fails with the checker's last complaint."""
    return wait_for(f"the picture in {name}.png", lambda: checker(session.screenshot(window, name)), timeout=10,
                    interval=0.3)


# The tests.

def caption(path, scene, last, time_text):
    return f"{path}   {scene}/{last}   {time_text}"


def test_file_window(s, orbvue, traj, short_traj):
    proc = s.spawn("orbvue_file", [orbvue, traj])
    expected = caption(traj, 0, 99, "0.0ps")
    win = s.window_named(proc, expected)
    print(f"caption {expected!r}", flush=True)
    others = {w: n for w, n in s.windows(proc.pid).items() if w != win}
    check(not others, f"unexpected windows besides the main window: {others}")
    icon = s.prop(win, "_NET_WM_ICON_NAME")
    check(icon == '"ka2048.qz"', f"icon name {icon}, expected \"ka2048.qz\"")
    picture_shows(s, win, "file", check_scene)
    print("picture: balls in a white box on black", flush=True)

    # Ctrl+O, the path typed into the file dialog.
    s.key(win, "ctrl+o")
    dialog = s.window_named(proc, "Open")
    s.x(["xdotool", "windowactivate", "--sync", dialog])
    s.x(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
    s.x(["xdotool", "type", "--delay", "5", short_traj])

    # The first Return may only take the completer's suggestion.
    def dialog_gone():
        if dialog not in s.windows(proc.pid):
            return True
        s.x(["xdotool", "key", "--clearmodifiers", "Return"])
        time.sleep(0.5)
        return dialog not in s.windows(proc.pid)

    wait_for("the file dialog to close on Return", dialog_gone, interval=0)
    expected = caption(short_traj, 0, 4, "0.0ps")
    check(s.window_named(proc, expected) == win, "the second file's caption is on another window")
    print(f"Ctrl+O opened {short_traj}: caption {expected!r}", flush=True)
    picture_shows(s, win, "file_second", check_scene)

    s.quit_with_q(proc, win)
    print("Q quit with status 0", flush=True)


def test_demo_window(s, orbvue):
    proc = s.spawn("orbvue_demo", [orbvue])
    win = s.window_named(proc, APP_TITLE)
    icon = s.prop(win, "_NET_WM_ICON_NAME")
    check(icon == f'"{APP_TITLE}"', f"icon name {icon}, expected \"{APP_TITLE}\"")
    picture_shows(s, win, "demo", check_demo)
    print("no file: 16 rows of 16 balls in 16 colours", flush=True)
    s.quit_with_q(proc, win)


def test_not_qz(s, orbvue, path):
    proc = s.spawn("orbvue_not_qz", [orbvue, path])
    box = s.window_named(proc, "Orbvue")
    main = s.window_named(proc, APP_TITLE)
    transient = s.prop(box, "WM_TRANSIENT_FOR")
    check(transient.endswith(hex(int(main))), f"the message box is transient for {transient}, not for the main "
          f"window {hex(int(main))}")
    img = s.screenshot(box, "not_qz_message")
    red = ((img[:, :, 0] > 180) & (img[:, :, 1] < 90) & (img[:, :, 2] < 90)).sum()
    check(red >= 30, f"no stop icon in the message box ({red} red pixels)")
    print("not a QZ file: message box \"Orbvue\" with the stop icon", flush=True)

    s.key(box, "Return")
    def closed():
        s.running(proc)
        return box not in s.windows(proc.pid)

    wait_for("the message box to close on Return", closed)
    s.running(proc)
    check(s.windows(proc.pid) == {main: APP_TITLE},
          f"after the message box: windows {s.windows(proc.pid)}, expected only the main window")
    print("Return closed it; the window stays", flush=True)
    s.quit_with_q(proc, main)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--orbvue", required=True)
    ap.add_argument("--qzconv", required=True)
    ap.add_argument("--example", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()

    os.makedirs(a.out, exist_ok=True)
    for f in os.listdir(a.out):
        if f.endswith((".png", ".log")):
            os.remove(os.path.join(a.out, f))

    # Signals end the run through the finally below.
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda n, _: sys.exit(128 + n))

    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="orbvue-e2e-") as work:
        s = Session(a.out, work)
        try:
            traj = os.path.join(work, "ka2048.qz")
            r = subprocess.run([a.qzconv, a.example, traj], capture_output=True, text=True)
            check(r.returncode == 0, f"qzconv failed ({r.returncode}): {r.stderr}")
            # The first five scenes, as a run still writing would leave them.
            with open(a.example) as f:
                lines = f.readlines()
            os.makedirs(os.path.join(work, "second"))
            cut = os.path.join(work, "second", "first5.txt")
            with open(cut, "w") as f:
                f.writelines(lines[:3 + 5 * 2048])
            short_traj = os.path.join(work, "second", "first5.qz")
            r = subprocess.run([a.qzconv, cut, short_traj], capture_output=True, text=True)
            check(r.returncode == 0, f"qzconv failed on the first five scenes ({r.returncode}): {r.stderr}")
            not_qz = os.path.join(work, "notes.txt")
            with open(not_qz, "w") as f:
                f.write("These are notes, not a trajectory.\n")

            s.start_display()
            test_file_window(s, a.orbvue, traj, short_traj)
            test_demo_window(s, a.orbvue)
            test_not_qz(s, a.orbvue, not_qz)
        except Failure as e:
            print(f"FAILED: {e}\n(screenshots and logs in {a.out})", file=sys.stderr)
            return 1
        finally:
            s.stop()
    print(f"passed in {time.monotonic() - started:.1f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
