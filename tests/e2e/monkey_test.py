#!/usr/bin/python3
"""A monkey in the orbvue window: random keys, drags, clicks, wheel turns,
menus and prompt answers (numbers, extremes, lists, junk) on the bundled
trajectory, under Xvfb and openbox like window_test.py.

Every input is drawn beforehand from a seeded generator, so a seed and an
event count give the same inputs again; each event carries the answers it
gives to whatever dialogs follow it. Q (Exit) is never pressed, file dialogs
and the frame folder prompt are cancelled (frames of a running animation
would fill the disk), message boxes are closed with Return. The default
seeds include answers of 65535 and 2147483647 x 10403 to Window Size. Every 50 events, and at the end, the
window must still answer: every dialog is closed, "Go to" a scene, and the
caption must show that scene; the program's resident memory must never have
passed a bound. On a failure the script prints the seed and the event log (also
kept in DIR/monkey_SEED.log); run it again with --seeds SEED --events N to
replay.

  monkey_test.py --orbvue EXE --qzconv EXE --example ka2048.txt --out DIR
                 [--seeds 1,29] [--events 500] [--rss-mb 1024]
"""

import os
import random
import re
import shlex
import sys
import time

from xsession import Failure, Fatal, XDisplay, check, convert, run, standard_args, wait_for

LAST = 99  # the example's last scene
CHECK_EVERY = 50

# Keys and how often they come. The weight favours what is cheap to answer;
# Q (Exit) never comes: the monkey wants the window to stay.
QUICK_KEYS = ["space", "BackSpace", "Return", "a", "Left", "Right", "Up", "Down", "shift+Left", "shift+Right",
              "shift+Up", "shift+Down", "plus", "minus", "f", "bracketleft", "bracketright", "shift+p", "n", "m",
              "b", "t", "shift+ctrl+t", "ctrl+c", "Escape", "Tab", "k", "shift+k", "o", "2", "period"]
# Keys that open a prompt or a dialog (some only in some states).
DIALOG_KEYS = ["g", "c", "asterisk", "colon", "shift+i", "e", "shift+e", "shift+a", "shift+ctrl+s", "shift+z",
               "w", "x", "y", "z", "shift+ctrl+c", "s", "shift+s", "p", "shift+c", "shift+ctrl+b", "shift+t",
               "shift+b", "i", "shift+d", "ctrl+s", "ctrl+m", "ctrl+g", "d", "ctrl+o", "ctrl+a"]
FILE_KEYS = ["ctrl+s", "ctrl+m", "ctrl+g", "d", "ctrl+o"]
# Prompts and questions that another one follows.
ASKS_AGAIN = {"Width", "Expand Speed X", "Expand Speed Y", "Expand Rate X", "Expand Rate Y", "Alpha",
              "Horizontal Direction", "Size", "Copy EMF"}

ANSWERS = {
    "number": lambda r: str(r.choice([r.randint(-5, 120), r.randint(-1000, 1000), r.randint(0, 20),
                                      r.randint(0, 12000)])),
    "real": lambda r: r.choice(["0.5", "1", "2.5", "-1", "1.5e1", "0.01", "3.25", "10"]),
    "extreme": lambda r: r.choice(["2147483647", "-2147483648", "2147483648", "-2147483649", "1e308",
                                   "-1e308", "1e-320", "0", "-0", "99999999999999999999", "$7FFFFFFF",
                                   "0x7fffffff", "1e38", "3.4e38", "-3.5e38", "65535", "32768"]),
    "list": lambda r: r.choice(["1,3,5-7", "0-15", "1-2-3", "3,3", ",", "1,", "-3", "0-2147483647",
                                "2147483647", "1-1000000", "15-0", "x-2,5", "1, 2", " 4", "4 "]),
    "junk": lambda r: r.choice(["", " ", "abc", "1.5.5", "--1", "+", "nan", "inf", "%s%n", "1e", "e5",
                                "9" * 300, "\\", "'\"", "0,5", "1 2", "e\u00e9"]),
}


def draw_events(seed, count):
    """The inputs of one run, each with the answer it gives to any dialog
    that is open after it (drawn whether used or not, so that what the
    program does never changes what the monkey does next)."""
    r = random.Random(seed)
    events = []
    for _ in range(count):
        kind = r.choices(["key", "dialog_key", "drag", "wheel", "click", "popup", "menu"],
                         weights=[40, 16, 12, 16, 6, 5, 5])[0]
        if kind == "key":
            e = ("key", r.choice(QUICK_KEYS))
        elif kind == "dialog_key":
            e = ("key", r.choice(DIALOG_KEYS))
        elif kind == "drag":
            e = ("drag", r.choice([1, 3]), r.random(), r.random(), [(r.random(), r.random()) for _ in range(3)])
        elif kind == "wheel":
            e = ("wheel", r.choice([4, 5]), r.choice([False, False, True]), r.randint(1, 3), r.random(), r.random())
        elif kind == "click":
            e = ("click", r.choice([1, 1, 2]), r.random(), r.random())  # 2: double click
        elif kind == "popup":
            e = ("popup", r.random(), r.random(), r.randint(0, 16))  # 16: Esc
        else:
            e = ("menu", r.choice(["alt+f", "alt+s", "alt+v", "alt+c", "alt+i"]), r.randint(0, 3))
        answers = [(ANSWERS[k](r), r.random()) for k in r.choices(list(ANSWERS), k=4)]
        events.append((e, answers))
    return events


class Monkey:
    def __init__(self, s, proc, win, seed, traj, rss_bound):
        self.s = s
        self.xd = XDisplay(s.env["DISPLAY"])
        self.size = None  # the client area, read again after a Width or Height prompt
        self.proc = proc
        self.win = win
        self.seed = seed
        self.traj = traj
        self.rss_bound = rss_bound
        self.log = []
        self.rss_peak = 0
        self.t0 = time.monotonic()

    def note(self, text):
        self.log.append(f"{time.monotonic() - self.t0:7.2f}s  {text}")

    def xdo(self, *args):
        self.s.x(["xdotool", *args])

    # The window's client area, as far as it lies on the screen.
    def area(self):
        if self.size is None:
            self.size = self.read_area()
        return self.size

    def read_area(self):
        geo = self.s.x(["xdotool", "getwindowgeometry", "--shell", self.win]).stdout
        v = {k: int(n) for k, n in re.findall(r"(\w+)=(-?\d+)", geo)}
        w = max(1, min(v["WIDTH"], 1280 - max(v["X"], 0)))
        h = max(1, min(v["HEIGHT"], 1024 - max(v["Y"], 0)))
        return w, h

    def point(self, fx, fy, w, h):
        # Below the menu bar, inside the window.
        top = min(30, h - 1)
        return str(int(fx * (w - 1))), str(top + int(fy * (h - 1 - top)))

    def dialogs(self):
        """The process's visible windows other than the main one: {id: name}."""
        return {w: n for w, n in self.xd.windows(self.proc.pid).items() if w != self.win}

    def answer_dialogs(self, answers, first_wait):
        """Answers whatever dialogs come up, waiting first_wait seconds for
        the first one; the answers come from the event."""
        deadline = time.monotonic() + first_wait
        used = 0
        rounds = 0
        while True:
            self.s.running(self.proc)
            open_now = self.dialogs()
            if not open_now:
                if time.monotonic() > deadline:
                    return
                time.sleep(0.02)
                continue
            rounds += 1
            check(rounds < 40, f"dialogs keep coming: {open_now}")
            w, name = sorted(open_now.items())[-1]
            text, choice = answers[used % len(answers)]
            used += 1
            self.handle(w, name, text, choice)
            # A command may ask again (three axes, width then height), maybe
            # after a slow redraw, or report a bad answer at once.
            asks_again = name in ASKS_AGAIN or name.startswith("X Position(")
            deadline = time.monotonic() + (3.0 if asks_again else 0.2)

    def handle(self, w, name, text, choice):
        # A popup menu holds the keyboard already and cannot be activated.
        chain = [] if name == "orbvue" or self.xd.focus() == w else ["windowactivate", "--sync", w]
        if name in ("Orbvue", "Infomation"):
            keys = ["Return"]
        elif name in ("Copy EMF", "Save GRA"):
            keys = ["Return" if choice < 0.5 else "Escape"]
        elif name == "Directry":
            keys = ["Escape"]  # frames of a running animation would fill the disk: no folder
        elif name in ("Open", "orbvue") or name.startswith("Save as") or choice < 0.1:
            keys = ["Escape"]
        else:
            keys = None  # a prompt: the answer replaces the selected proposal
        if keys:
            self.note(f"  {name!r}: {keys[0]}")
            self.xdo(*chain, "key", "--clearmodifiers", *keys)
        else:
            self.note(f"  {name!r} <- {text!r}")
            typing = ["type", "--delay", "2", "--args", "1", "--", text] if text else []
            self.xdo(*chain, "key", "--clearmodifiers", "ctrl+a", "BackSpace", *typing,
                     "key", "--clearmodifiers", "Return")
            if name in ("Width", "Height"):
                self.size = None

        # Wait for the window to go; a prompt may come again with the same title.
        def gone():
            self.s.running(self.proc)
            return w not in self.dialogs()

        try:
            wait_for(f"{name!r} to close", gone, timeout=5, interval=0.02)
        except Failure:
            self.note(f"  {name!r} still open: Escape")
            self.xdo(*([] if name == "orbvue" else ["windowactivate", "--sync", w]), "key", "--clearmodifiers",
                     "Escape")

    def play(self, index, event, answers):
        e = event
        self.s.running(self.proc)
        wait = 0.0
        if e[0] == "key":
            self.note(f"{index} key {e[1]}")
            self.xdo("key", "--clearmodifiers", e[1])
            # A file dialog can take a second to come up the first time.
            wait = 2.0 if e[1] in FILE_KEYS else 0.5 if e[1] in DIALOG_KEYS else 0.0
        elif e[0] in ("drag", "wheel", "click", "popup"):
            w, h = self.area()
            if e[0] == "drag":
                _, button, fx, fy, path = e
                start = self.point(fx, fy, w, h)
                moves = [self.point(px, py, w, h) for px, py in path]
                self.note(f"{index} drag button {button} {start} -> {moves}")
                chain = ["mousemove", "--window", self.win, *start, "mousedown", str(button)]
                for m in moves:
                    chain += ["mousemove", "--window", self.win, *m]
                self.xdo(*chain, "mouseup", str(button))
                wait = 0.3 if button == 3 else 0.0  # the colour popup opens on release
            elif e[0] == "wheel":
                _, button, ctrl, turns, fx, fy = e
                at = self.point(fx, fy, w, h)
                self.note(f"{index} wheel {'up' if button == 4 else 'down'} x{turns}{' ctrl' if ctrl else ''} at {at}")
                chain = ["mousemove", "--window", self.win, *at]
                if ctrl:
                    chain += ["keydown", "ctrl"]
                chain += ["click", "--repeat", str(turns), "--delay", "10", str(button)]
                if ctrl:
                    chain += ["keyup", "ctrl"]
                self.xdo(*chain)
            elif e[0] == "click":
                _, clicks, fx, fy = e
                at = self.point(fx, fy, w, h)
                self.note(f"{index} {'double ' if clicks == 2 else ''}click at {at}")
                self.xdo("mousemove", "--window", self.win, *at, "click", "--repeat", str(clicks), "--delay", "40",
                         "1")
            else:
                _, fx, fy, item = e
                at = self.point(fx, fy, w, h)
                self.note(f"{index} colour popup at {at}, " + ("Esc" if item == 16 else f"item {item}"))
                self.xdo("mousemove", "--window", self.win, *at, "click", "3")
                popup = self.wait_popup()
                if popup:
                    keys = ["Escape"] if item == 16 else ["Down"] * (item + 1) + ["Return"]
                    self.xdo("key", "--clearmodifiers", *keys)
                    wait_for("the popup to close", lambda: popup not in self.dialogs(), timeout=5, interval=0.02)
        else:
            _, menu, downs = e
            self.note(f"{index} menu {menu}, Esc" + (f" after {downs} x Down" if downs else ""))
            self.xdo("key", "--clearmodifiers", menu, *(["Down"] * downs), "Escape", "Escape")
        self.answer_dialogs(answers, wait)

    def wait_popup(self):
        deadline = time.monotonic() + 1.0
        while time.monotonic() < deadline:
            for w, name in self.dialogs().items():
                if name == "orbvue":
                    return w
            time.sleep(0.02)
        return None

    def alive(self, index, scene):
        """Every dialog closed, then Go to: the caption must show the scene."""
        self.note(f"{index} check: Go to {scene}")
        deadline = time.monotonic() + 60
        prompt = None
        while not prompt:
            check(time.monotonic() < deadline, "no \"Go to\" prompt after G for a minute")
            # Whatever is still open or on its way (a file dialog is slow) is closed first.
            self.answer_dialogs([("", 0.0)], 0.5)
            self.xdo("windowactivate", self.win, "sleep", "0.1", "key", "--clearmodifiers", "g")
            try:
                prompt = wait_for("the Go to prompt", lambda: [w for w, n in self.dialogs().items() if n == "Go to"],
                                  timeout=5, interval=0.02)[0]
            except Failure:
                self.note("  no Go to prompt yet")
        self.xdo(*([] if self.xd.focus() == prompt else ["windowactivate", "--sync", prompt]), "key",
                 "--clearmodifiers", "ctrl+a", "type", "--delay", "2", "--args", "1", str(scene), "key",
                 "--clearmodifiers", "Return")
        want = re.escape(f"{self.traj}   {scene}/{LAST}   ")

        def shows():
            self.s.running(self.proc)
            name = self.s.name_of(self.win)
            if re.match(want, name):
                return True
            raise Failure(f"caption {name!r}")

        wait_for(f"the caption to show scene {scene} after Go to", shows)
        self.rss()

    def rss(self):
        with open(f"/proc/{self.proc.pid}/status") as f:
            status = f.read()
        # The peak since the start: a picture made and dropped between two
        # checks counts as well.
        kb = int(re.search(r"VmHWM:\s+(\d+)", status).group(1))
        self.rss_peak = max(self.rss_peak, kb)
        check(kb <= self.rss_bound * 1024, f"orbvue held {kb // 1024} MB at its peak, more than the bound of "
              f"{self.rss_bound} MB")


def run_seed(s, a, traj, seed):
    events = draw_events(seed, a.events)
    checks = random.Random(seed + 1_000_003)
    proc = s.spawn(f"monkey_{seed}", [a.orbvue, traj])
    win = s.window_named(proc, f"{traj}   0/{LAST}   0.0ps")
    s.x(["xdotool", "windowactivate", "--sync", win])
    m = Monkey(s, proc, win, seed, traj, a.rss_mb)
    started = time.monotonic()
    try:
        for i, (event, answers) in enumerate(events, 1):
            m.play(i, event, answers)
            if i % CHECK_EVERY == 0 or i == len(events):
                m.alive(i, checks.randint(0, LAST))
    except Failure as e:
        log_path = os.path.join(a.out, f"monkey_{seed}.log")
        with open(log_path, "w") as f:
            f.write("\n".join(m.log) + "\n")
        replay = " ".join(shlex.quote(x) for x in [
            sys.executable, os.path.abspath(__file__), "--orbvue", a.orbvue, "--qzconv", a.qzconv, "--example",
            a.example, "--out", a.out, "--seeds", str(seed), "--events", str(a.events), "--rss-mb", str(a.rss_mb)])
        print(f"monkey seed {seed}, {a.events} events: failed after {m.log[-1].strip() if m.log else 'start'!r}\n"
              f"replay: {replay}\nevent log ({log_path}):", file=sys.stderr)
        print("\n".join(m.log), file=sys.stderr)
        if isinstance(e, Fatal):
            raise
        raise Failure(f"seed {seed}: {e}")
    with open(os.path.join(a.out, f"monkey_{seed}.log"), "w") as f:
        f.write("\n".join(m.log) + "\n")
    m.xd.close()
    s.quit_with_q(proc, win)
    print(f"seed {seed}: {len(events)} events, {len(events) // CHECK_EVERY} checks passed in "
          f"{time.monotonic() - started:.0f} s; resident memory at most {m.rss_peak // 1024} MB", flush=True)


def main():
    ap = standard_args(__doc__)
    ap.add_argument("--seeds", default="1,29", help="comma-separated seeds, one run each")
    ap.add_argument("--events", type=int, default=500, help="events per seed")
    ap.add_argument("--rss-mb", type=int, default=0,
                    help="bound on the resident memory (default 1024 MB, 3072 MB under the sanitizers)")
    a = ap.parse_args()
    if not a.rss_mb:
        a.rss_mb = 3072 if os.environ.get("ASAN_OPTIONS") else 1024
    seeds = [int(n) for n in a.seeds.split(",") if n.strip()]

    def body(s, work):
        traj = convert(a.qzconv, a.example, os.path.join(work, "ka2048.qz"))
        print(f"seeds {seeds}, {a.events} events each, resident memory bound {a.rss_mb} MB", flush=True)
        for seed in seeds:
            run_seed(s, a, traj, seed)

    return run(a.out, "orbvue-monkey-", body)


if __name__ == "__main__":
    sys.exit(main())
