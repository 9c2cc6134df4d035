#!/usr/bin/python3
"""The command lines of orbvue, qzconv and qzinfo, run as a user runs them.

Every orbvue option in its mode, every kind of wrong option, in four
surroundings: no display at all, QT_QPA_PLATFORM=xcb with no display, a
DISPLAY whose server is not there, and a real display (its own Xvfb and
openbox). A wrong command line must end with status 2 and the usage before
anything of the toolkit starts; the batch modes and --help/--version must
work the same in every surrounding; the window mode must say "no display"
with status 1 where there is none, and open its window (with its icon) where
there is one. Then the --render names, --overwrite, --set, --transparent,
--info --json, a missing ball.bmp, and the hints for files given to the
wrong program.

  cli_test.py --orbvue EXE --qzconv EXE --qzinfo EXE --example ka2048.txt --out DIR

DIR keeps the files of the last run. Exits 1 with every failed check listed.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

from xsession import Failure, die_with_parent, open_display, sanitizer_options

WAIT = 15.0
NO_DISPLAY = "orbvue: no display: use --render/--export, or set DISPLAY"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(argv, env, cwd=None, timeout=60):
    try:
        r = subprocess.run(argv, env=env, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                           errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        failures.append(f"{' '.join(argv)}: still running after {timeout} s")
        return None
    return r


def base_env():
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY", "QT_QPA_PLATFORMTHEME")}
    sanitizer_options(env)
    env["LC_ALL"] = "C.UTF-8"
    # Simulation output given to orbvue is converted into this cache.
    env["XDG_CACHE_HOME"] = os.path.join(tempfile.gettempdir(), f"orbvue-cli-cache-{os.getpid()}")
    return env


def free_display():
    for n in range(90, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return f":{n}"
    return ":199"


class Display:
    """Xvfb and openbox on a free display number."""

    def __init__(self, work):
        self.procs = []

        def spawn(name, argv, env, pass_fds):
            p = subprocess.Popen(argv, env=env, pass_fds=pass_fds, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
            self.procs.append(p)
            return p

        self.env = open_display(work, base_env(), spawn, "1024x768x24")
        self.name = self.env["DISPLAY"]

    def x(self, argv):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True, timeout=WAIT)

    def stop(self):
        for p in reversed(self.procs):
            p.terminate()
            try:
                p.wait(3)
            except subprocess.TimeoutExpired:
                p.kill()


def wrong_command_lines(qz):
    """(arguments, the reason orbvue gives)."""
    return [
        (["--rendr", "out", qz], "unknown option '--rendr' (did you mean --render?)"),
        (["-v"], "unknown option '-v'"),
        (["--verison"], "unknown option '--verison' (did you mean --version?)"),
        (["--colour-balls", qz], "unknown option '--colour-balls' (did you mean --color-balls?)"),
        (["--render", "out", "--scene", "1", qz], "--scene does not go with --render"),
        (["--info", "--scenes", "1", qz], "--scenes does not go with --info"),
        (["--scenes", "1-2", qz], "--scenes needs --render or --movie"),
        (["--size", "9x9", qz], "--size needs --render, --export or --movie"),
        (["--json", qz], "--json needs --info"),
        (["--set", "alpha : 1", qz], "--set needs --render, --export, --info or --movie"),
        (["--export", "a.png", "--overwrite", qz], "--overwrite does not go with --export"),
        (["--movie", "m.mp4", "--transparent", qz], "--transparent does not go with --movie"),
        (["--info", "--export", "a.png", qz], "--info and --export cannot be used together"),
        (["--render"], "--render needs a value: --render DIR"),
        (["--info=yes", qz], "--info takes no value"),
        (["--export", "a.jpg", qz], "--export writes .bmp, .png, .emf or .gra files, not .jpg"),
        (["--movie", "a.avi", qz], "--movie writes .mp4, .webm or .gif files, not .avi"),
        (["--render", "o", "--scenes", "9-2", qz], "--scenes takes N, FIRST-LAST or FIRST-"),
        (["--render", "o", "--scenes", "5--6", qz], "--scenes takes N, FIRST-LAST or FIRST-"),
        (["--movie", "m.mp4", "--scenes", "5--1", qz], "--scenes takes N, FIRST-LAST or FIRST-"),
        (["--render", "o", "--step", "0", qz], "--step takes a whole number of at least 1"),
        (["--export", "a.bmp", "--size", "0x9", qz], "--size takes WxH"),
        (["--render", "o", "--format", "gif", qz], "--format is bmp or png"),
        (["--render", "o", "--transparent", qz], "--transparent needs PNG pictures"),
        (["--render", "o", "--start-number", "1", "--name-by-scene", qz],
         "--start-number and --name-by-scene cannot be used together"),
        (["--movie", "m.gif", "--fps", "0", qz], "--fps takes a number above 0"),
        (["--info", "--set", "alpah : 3", qz], "--set: 'alpah' is not a settings key"),
        (["--info", "--set", "alpha", qz], "--set takes one settings line"),
        # A value the settings reader refuses: a settings file is warned about
        # and passed over, the command line is wrong.
        (["--export", "a.bmp", "--set", "width : 99999999", qz],
         '--set "width : 99999999" is refused: "width" must be at most 8192.'),
        (["--render", "o", "--set", "scene : 2147483648", qz],
         '--set "scene : 2147483648" is refused: "scene" must be integer.'),
        (["--movie", "m.gif", "--set", "magnification : nan", qz],
         '--set "magnification : nan" is refused: "magnification" must be real number.'),
        (["--export", "a.png", "--set", "height : -5", qz], '--set "height : -5" is refused: "height" must be at least 1.'),
        (["--render", "o", "--size", "9x9", "--set", "height : 0", qz],
         '--set "height : 0" is refused: "height" must be at least 1.'),
        (["--info", "--set", "alpha : 3", "--set", "hide bond color : x", qz],
         '--set "hide bond color : x" is refused: "hide bondl color" must be list of integers.'),
        (["--info", "--set", "fix slice(off=0) : 1", "--set", "thickness : thin", qz],
         '--set "thickness : thin" is refused: "thickness" must be integer.'),
        (["--info", "--cfg", "/nonexistent.cfg", qz], "cannot read settings file /nonexistent.cfg"),
        (["--info"], "a trajectory file is needed"),
        (["--info", qz, qz], "only one trajectory file can be given"),
    ]


def surroundings(display):
    plain = base_env()
    xcb = base_env()
    xcb["QT_QPA_PLATFORM"] = "xcb"
    dead = base_env()
    dead.update(QT_QPA_PLATFORM="xcb", DISPLAY=free_display())
    gone = base_env()
    gone["DISPLAY"] = free_display()  # no platform named: the toolkit picks xcb and fails
    found = [("no display", plain), ("QT_QPA_PLATFORM=xcb, no display", xcb),
             ("QT_QPA_PLATFORM=xcb, DISPLAY with no server", dead), ("DISPLAY with no server", gone)]
    if display:
        found.append(("a real display", display.env))
    return found


def check_command_lines(orbvue, qz, out, display):
    for index, (where, env) in enumerate(surroundings(display)):
        wrong = wrong_command_lines(qz)
        # Refusing is decided before the toolkit starts, so the whole table in
        # the first two surroundings, a sample of it in the others.
        for args, reason in wrong if index < 2 else wrong[:3] + wrong[-3:]:
            r = run([orbvue] + args, env, cwd=out, timeout=10)
            if r is None:
                continue
            shown = " ".join(args)
            check(r.returncode == 2, f"[{where}] orbvue {shown}: status {r.returncode}, expected 2\n{r.stderr}")
            check(r.stderr.startswith("orbvue: " + reason),
                  f"[{where}] orbvue {shown}: stderr {r.stderr!r}, expected it to start with {reason!r}")
            check("usage: orbvue" in r.stderr, f"[{where}] orbvue {shown}: no usage on stderr")
            check(r.stdout == "", f"[{where}] orbvue {shown}: wrote to stdout: {r.stdout!r}")
        for name in ("o", "a.bmp", "a.png", "m.mp4", "m.gif"):
            check(not os.path.exists(os.path.join(out, name)), f"[{where}] a refused command line made {name}")

        r = run([orbvue, "--help"], env)
        check(r.returncode == 0 and r.stdout.startswith("usage: orbvue"), f"[{where}] --help: {r.returncode} {r.stderr}")
        for option in ("--render", "--export", "--movie", "--info", "--json", "--scenes", "--start-number",
                       "--name-by-scene", "--overwrite", "--transparent", "--set", "--fps", "--version"):
            check(option in r.stdout, f"[{where}] --help does not name {option}")
        r = run([orbvue, "--version"], env)
        check(r.returncode == 0 and re.fullmatch(r"orbvue \(Orbvue\) \d+\.\d+\n", r.stdout),
              f"[{where}] --version: {r.returncode} {r.stdout!r} {r.stderr!r}")

        # The batch modes never need a display, whatever the surroundings say.
        r = run([orbvue, "--info", qz], env)
        check(r.returncode == 0 and "scenes" in r.stdout, f"[{where}] --info: {r.returncode} {r.stderr}")
        picture = os.path.join(out, "surroundings.png")
        r = run([orbvue, "--export", picture, "--size", "120x90", qz], env)
        check(r.returncode == 0 and os.path.getsize(picture) > 0, f"[{where}] --export: {r.returncode} {r.stderr}")
        frames = os.path.join(out, "surroundings-frames")
        shutil.rmtree(frames, ignore_errors=True)
        r = run([orbvue, "--render", frames, "--scenes", "0-1", "--size", "60x40", qz], env)
        check(r.returncode == 0 and sorted(os.listdir(frames)) == ["0000.bmp", "0001.bmp"],
              f"[{where}] --render: {r.returncode} {r.stderr}")

        if env is (display.env if display else None):
            continue
        # The window mode, with nowhere to show it: one line, status 1.
        for args in ([], [qz]):
            r = run([orbvue] + args, env, timeout=20)
            if r is None:
                continue
            check(r.returncode == 1, f"[{where}] orbvue {' '.join(args)}: status {r.returncode}, expected 1\n{r.stderr}")
            check(r.stderr == NO_DISPLAY + "\n", f"[{where}] orbvue {' '.join(args)}: stderr {r.stderr!r}")


def check_window(orbvue, qz, display):
    """With a display the window opens, named after the trajectory, with an icon."""
    p = subprocess.Popen([orbvue, qz], env=display.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
    try:
        window = None
        deadline = time.monotonic() + WAIT
        while window is None and time.monotonic() < deadline and p.poll() is None:
            for w in display.x(["xdotool", "search", "--onlyvisible", "--pid", str(p.pid)]).stdout.split():
                if display.x(["xdotool", "getwindowname", w]).stdout.startswith(qz):
                    window = w
            time.sleep(0.1)
        if not check(window is not None, f"orbvue {qz}: no window named after the file (status {p.poll()})"):
            return
        icon = display.x(["xprop", "-id", window, "_NET_WM_ICON"]).stdout
        sizes = re.findall(r"Icon \((\d+) x (\d+)\)", display.x(["xprop", "-id", window, "-len", "100000000",
                                                                   "_NET_WM_ICON"]).stdout)
        check("_NET_WM_ICON" in icon and "not found" not in icon, f"the window has no icon: {icon[:200]!r}")
        check(("16", "16") in sizes and ("256", "256") in sizes, f"icon sizes {sizes}, expected 16 to 256")
        klass = display.x(["xprop", "-id", window, "WM_CLASS"]).stdout
        check('"orbvue"' in klass, f"WM_CLASS {klass!r} does not name orbvue (the desktop entry's StartupWMClass)")
        display.x(["xdotool", "windowactivate", "--sync", window])
        display.x(["xdotool", "key", "--clearmodifiers", "q"])
        try:
            check(p.wait(WAIT) == 0, f"orbvue ended with status {p.returncode} after Q")
        except subprocess.TimeoutExpired:
            check(False, "orbvue did not end after Q")
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()


def balls_in(path):
    """Pixels of shaded balls: neither the black background nor the white frame."""
    img = np.asarray(Image.open(path).convert("RGB")).astype(np.int32)
    mean = img.mean(axis=2)
    return int(((mean > 20) & (mean < 235)).sum())


def check_render_names(orbvue, qz, out, env):
    frames = os.path.join(out, "frames")
    shutil.rmtree(frames, ignore_errors=True)
    common = ["--size", "40x30", qz]
    r = run([orbvue, "--render", frames, "--scenes", "2-6", "--step", "2", "--start-number", "10"] + common, env)
    check(r.returncode == 0, f"--start-number: {r.returncode} {r.stderr}")
    check(sorted(os.listdir(frames)) == ["0010.bmp", "0011.bmp", "0012.bmp"],
          f"--start-number 10 wrote {sorted(os.listdir(frames))}")
    # A folder holding pictures is refused, and left as it was.
    r = run([orbvue, "--render", frames, "--scenes", "0-1"] + common, env)
    check(r.returncode == 1 and "already holds pictures" in r.stderr and "--overwrite" in r.stderr,
          f"rendering into a folder with pictures: {r.returncode} {r.stderr!r}")
    check(sorted(os.listdir(frames)) == ["0010.bmp", "0011.bmp", "0012.bmp"], "the refused run wrote pictures")
    # --overwrite draws over them and empties nothing.
    r = run([orbvue, "--render", frames, "--scenes", "1-3", "--name-by-scene", "--overwrite"] + common, env)
    check(r.returncode == 0, f"--name-by-scene --overwrite: {r.returncode} {r.stderr}")
    check(sorted(os.listdir(frames)) == ["0001.bmp", "0002.bmp", "0003.bmp", "0010.bmp", "0011.bmp", "0012.bmp"],
          f"--name-by-scene wrote {sorted(os.listdir(frames))}")
    # Frame k of scene s is named by s: split runs join without collisions,
    # and the pictures equal a run in one piece.
    whole = os.path.join(out, "whole")
    pieces = os.path.join(out, "pieces")
    for d in (whole, pieces):
        shutil.rmtree(d, ignore_errors=True)
    run([orbvue, "--render", whole, "--scenes", "0-5"] + common, env)
    for span in ("0-2", "3-5"):
        r = run([orbvue, "--render", pieces, "--scenes", span, "--name-by-scene", "--overwrite"] + common, env)
        check(r.returncode == 0, f"piece {span}: {r.returncode} {r.stderr}")
    check(sorted(os.listdir(pieces)) == sorted(os.listdir(whole)), "the pieces' names differ from the whole run's")
    for name in os.listdir(whole):
        with open(os.path.join(whole, name), "rb") as a, open(os.path.join(pieces, name), "rb") as b:
            check(a.read() == b.read(), f"{name} of the pieces differs from the whole run's")
    # Small scenes on two cores are drawn a frame on each core, by two forms;
    # on one core by one: the same pictures, in the same names; smoothed too.
    if shutil.which("taskset") and len(os.sched_getaffinity(0)) >= 2:
        for smooth in ([], ["--antialias", "2"]):
            pictures = {}
            for name, prefix in (("two", []), ("one", ["taskset", "-c", "0"])):
                d = os.path.join(out, "cores_" + name + ("_smooth" if smooth else ""))
                shutil.rmtree(d, ignore_errors=True)
                r = run(prefix + [orbvue, "--render", d, "--scenes", "0-6", "--size", "320x240"] + smooth + [qz], env)
                check(r is not None and r.returncode == 0, f"--render {smooth} on {name} cores: {r and r.stderr}")
                pictures[name] = {f: open(os.path.join(d, f), "rb").read() for f in sorted(os.listdir(d))} \
                    if os.path.isdir(d) else {}
            check(len(pictures["two"]) == 7 and pictures["two"] == pictures["one"],
                  f"pictures {smooth} drawn on two cores differ from one core's: "
                  f"{sorted(pictures['two'])} {sorted(pictures['one'])}")
    # Other files in the folder are no pictures of an earlier run.
    notes = os.path.join(out, "notes")
    shutil.rmtree(notes, ignore_errors=True)
    os.makedirs(notes)
    with open(os.path.join(notes, "README.txt"), "w") as f:
        f.write("notes\n")
    r = run([orbvue, "--render", notes, "--scenes", "0"] + common, env)
    check(r.returncode == 0, f"a folder with other files is refused: {r.stderr!r}")


def check_settings_and_pictures(orbvue, qz, out, env):
    plain = os.path.join(out, "plain.png")
    turned = os.path.join(out, "turned.png")
    clear = os.path.join(out, "clear.png")
    small = ["--set", "magnification : 0.5", "--set", "time(off=0) : 1"]
    run([orbvue, "--export", plain, "--size", "160x120"] + small + [qz], env)
    r = run([orbvue, "--export", turned, "--size", "160x120", "--set", "alpha : 45", "--set", "alpha : 30",
             "--set", "magnification : 2", qz], env)
    check(r.returncode == 0 and r.stderr.count("Orbvue:") == 0, f"--set: {r.returncode} {r.stderr!r}")
    a = np.asarray(Image.open(plain).convert("RGB"))
    b = np.asarray(Image.open(turned).convert("RGB"))
    check((a != b).any(), "--set changed nothing in the picture")
    r = run([orbvue, "--info", "--set", "alpha : 45", "--set", "ALPHA : 30", "--set", "magnification : 2", qz], env)
    check(re.search(r"^view +alpha 30, beta 0, magnification 2\.00$", r.stdout, re.M) is not None,
          f"--set lines: the later one wins, the view shows them: {r.stdout!r}")
    r = run([orbvue, "--info", "--set", "scene : x", qz], env)
    check(r.returncode == 2 and '"scene" must be integer.' in r.stderr and r.stdout == "",
          f"a bad --set value is a wrong command line: {r.returncode} {r.stderr!r}")
    # The same values in a settings file: warned about, passed over, status 0.
    cfg = os.path.join(out, "bad.cfg")
    with open(cfg, "w") as f:
        f.write("width : 99999999\nscene : 2147483648\nmagnification : nan\n")
    r = run([orbvue, "--info", "--cfg", cfg, "--set", "alpha : 30", qz], env)
    check(r.returncode == 0 and r.stderr.count("cfg file is incorrect!") == 3 and
          re.search(r"^view +alpha 30, beta 0, magnification 1\.00$", r.stdout, re.M) is not None,
          f"bad values in a settings file are warnings: {r.returncode} {r.stderr!r} {r.stdout!r}")

    r = run([orbvue, "--export", clear, "--transparent", "--size", "160x120"] + small + [qz], env)
    check(r.returncode == 0, f"--transparent: {r.returncode} {r.stderr}")
    img = Image.open(clear)
    check(img.mode == "RGBA", f"--transparent wrote a {img.mode} picture")
    alpha = np.asarray(img)[:, :, 3]
    check((alpha == 0).mean() > 0.3 and (alpha == 255).sum() > 500,
          f"--transparent: {(alpha == 0).mean():.2f} of the picture clear, {(alpha == 255).sum()} opaque pixels")
    opaque = alpha == 255
    c = np.asarray(img.convert("RGB"))
    p = np.asarray(Image.open(plain).convert("RGB"))
    check((c[opaque] == p[opaque]).all(), "--transparent changed pixels of the drawing")

    for ext in ("bmp", "png", "emf", "gra"):
        path = os.path.join(out, "export." + ext)
        r = run([orbvue, "--export", path, "--size", "100x80", qz], env)
        check(r.returncode == 0 and os.path.getsize(path) > 0, f"--export .{ext}: {r.returncode} {r.stderr}")
    check(balls_in(os.path.join(out, "export.bmp")) > 50, "the exported picture shows no balls")

    r = run([orbvue, "--info", qz], env)
    labels = [line.split("  ")[0] for line in r.stdout.splitlines()]
    check(labels[:6] == ["file", "format", "scenes", "atoms", "molecules", "bond slots"],
          f"--info labels: {labels}")
    check(re.search(r"^scenes +100 \(0 to 99; 100 announced\)$", r.stdout, re.M) is not None, f"--info: {r.stdout}")
    r = run([orbvue, "--info", "--json", "--scene", "5", qz], env)
    try:
        facts = json.loads(r.stdout)
    except ValueError as e:
        check(False, f"--info --json is no JSON: {e}: {r.stdout!r}")
        return
    check(facts["scenes"] == 100 and facts["atoms"] == 2048 and facts["bond_slots"] == 4096 and
          facts["scene"] == 5 and facts["format"] == "QZ-01", f"--info --json: {facts}")
    check(abs(facts["time"] - 5 * facts["scene_time"] - facts["start_time"]) < 1e-9, f"--json time: {facts}")
    check(abs(facts["box"]["size"][0] - 41.8264) < 1e-9, f"--json box: {facts['box']}")


def check_ball_sheet(orbvue, qz, out, env):
    """A copied program with no ball.bmp anywhere: pictures fail, the rest works."""
    alone = os.path.join(out, "alone")
    shutil.rmtree(alone, ignore_errors=True)
    os.makedirs(os.path.join(alone, "bin"))
    exe = os.path.join(alone, "bin", "orbvue")
    shutil.copy(orbvue, exe)
    data = os.path.join(alone, "data")
    os.makedirs(data)
    traj = os.path.join(data, "t.qz")
    shutil.copy(qz, traj)
    for args in (["--export", os.path.join(alone, "x.png")], ["--export", os.path.join(alone, "x.bmp")],
                 ["--render", os.path.join(alone, "frames")], ["--movie", os.path.join(alone, "m.gif")]):
        r = run([exe] + args + ["--size", "40x30", traj], env)
        check(r.returncode == 1 and "no usable ball.bmp" in r.stderr,
              f"no ball.bmp, {args[0]}: status {r.returncode}, {r.stderr!r}")
    check(not os.path.exists(os.path.join(alone, "x.png")) and not os.path.exists(os.path.join(alone, "m.gif")),
          "a ball-less picture was written")
    for args in (["--info"], ["--export", os.path.join(alone, "x.emf")]):
        r = run([exe] + args + [traj], env)
        check(r.returncode == 0, f"no ball.bmp, {args[0]} needs none: status {r.returncode}, {r.stderr!r}")
    # One beside the trajectory is enough.
    shutil.copy(os.path.join(os.path.dirname(orbvue), "ball.bmp"), data)
    r = run([exe, "--export", os.path.join(alone, "y.png"), "--size", "60x40", traj], env)
    check(r.returncode == 0 and balls_in(os.path.join(alone, "y.png")) > 10, f"ball.bmp beside the file: {r.stderr!r}")
    # So is an unreadable one not: it is no sheet.
    with open(os.path.join(data, "ball.bmp"), "wb") as f:
        f.write(b"BM not a bitmap")
    r = run([exe, "--export", os.path.join(alone, "z.png"), traj], env)
    check(r.returncode == 1 and "no usable ball.bmp" in r.stderr, f"a broken ball.bmp: {r.returncode} {r.stderr!r}")


def check_hints_and_versions(orbvue, qzconv, qzinfo, qz, example, out, env):
    xyz = os.path.join(out, "w.xyz")
    with open(xyz, "w") as f:
        f.write("3\nwater\nO 0 0 0\nH 0.96 0 0\nH -0.24 0.93 0\n")
    dump = os.path.join(out, "run.dump")
    with open(dump, "w") as f:
        f.write("ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n1\n")
    # orbvue converts simulation output itself; a conversion that fails
    # says where, as qzconv does.
    r = run([orbvue, "--info", example], env)
    check(r.returncode == 0 and "It looks like" not in r.stderr,
          f"orbvue --info {os.path.basename(example)}: {r.returncode} {r.stderr!r}")
    for path, words in ((xyz, "no box"), (dump, "")):
        r = run([orbvue, "--info", path], env)
        check(r.returncode == 1 and f"Orbvue: {path}" in r.stderr and words in r.stderr
              and "qzconv first" not in r.stderr,
              f"orbvue --info {os.path.basename(path)}: {r.returncode} {r.stderr!r}")
    r = run([qzinfo, example], env)
    check(r.returncode == 1 and "convert it with qzconv first" in r.stderr, f"qzinfo on text: {r.stderr!r}")
    target = os.path.join(out, "again.qz")
    if os.path.exists(target):
        os.remove(target)
    r = run([qzconv, qz, target], env)
    check(r.returncode == 1 and "is already a trajectory" in r.stderr and not os.path.exists(target),
          f"qzconv on a .qz: {r.returncode} {r.stderr!r}")
    for exe, name in ((qzconv, "qzconv"), (qzinfo, "qzinfo")):
        r = run([exe, "--version"], env)
        check(r.returncode == 0 and re.fullmatch(name + r" \(Orbvue\) \d+\.\d+\n", r.stdout),
              f"{name} --version: {r.returncode} {r.stdout!r}")
        r = run([exe, "--verbose"], env)
        check(r.returncode == 2 and "usage:" in r.stderr, f"{name} --verbose: {r.returncode} {r.stderr!r}")


def main():
    ap = argparse.ArgumentParser()
    for name in ("orbvue", "qzconv", "qzinfo", "example", "out"):
        ap.add_argument("--" + name, required=True)
    a = ap.parse_args()
    out = os.path.abspath(a.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    env = base_env()
    qz = os.path.join(out, "ka2048.qz")
    r = run([a.qzconv, a.example, qz], env)
    if r is None or r.returncode != 0:
        print("cannot convert the example", file=sys.stderr)
        return 1

    work = tempfile.mkdtemp(prefix="orbvue-cli-")
    display = None
    try:
        try:
            display = Display(work)
        except (Failure, OSError) as e:
            failures.append(f"no virtual display for the checks that need one: {e}")
        check_command_lines(a.orbvue, qz, out, display)
        if display:
            check_window(a.orbvue, qz, display)
        check_render_names(a.orbvue, qz, out, env)
        check_settings_and_pictures(a.orbvue, qz, out, env)
        check_ball_sheet(a.orbvue, qz, out, env)
        check_hints_and_versions(a.orbvue, a.qzconv, a.qzinfo, qz, os.path.abspath(a.example), out, env)
    finally:
        if display:
            display.stop()
        shutil.rmtree(work, ignore_errors=True)
        shutil.rmtree(env["XDG_CACHE_HOME"], ignore_errors=True)
    if failures:
        print(f"{len(failures)} checks failed:", file=sys.stderr)
        for f in failures:
            print("FAIL: " + f, file=sys.stderr)
        return 1
    print("all command-line checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
