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
  4. `orbvue run.txt` (the example, simulation output): converted into the
     cache, then the caption and picture of a trajectory; Q quits.

Dropping a file on the window is not tested: X has no command-line tool that
performs a drag and drop.

  window_test.py --orbvue EXE --qzconv EXE --example ka2048.txt --out DIR

DIR keeps the screenshots and the programs' output of the last run. Exits 1
with a message on the first failed check, also when Xvfb cannot start.
"""

import os
import shutil
import sys
import time

import numpy as np

from xsession import (APP_TITLE, caption, check, client_area, convert, longest_runs, run,
                      standard_args, wait_for)

# Pictures.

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


def test_simulation_window(s, orbvue, sim):
    # Converted on a thread first, then opened under its own name.
    proc = s.spawn("orbvue_simulation", [orbvue, sim])
    expected = caption(sim, 0, 99, "0.0ps")
    win = s.window_named(proc, expected)
    print(f"simulation output opened directly: caption {expected!r}", flush=True)
    picture_shows(s, win, "simulation", check_scene)
    s.quit_with_q(proc, win)
    cache = os.path.join(s.env["XDG_CACHE_HOME"], "orbvue")
    kept = sorted(os.listdir(cache))
    check(any(n.endswith(".qz") for n in kept) and not any(".part" in n or ".conv" in n for n in kept),
          f"the cache holds {kept}")


def main():
    a = standard_args(__doc__).parse_args()

    def body(s, work):
        traj = convert(a.qzconv, a.example, os.path.join(work, "ka2048.qz"))
        # The first five scenes, as a run still writing would leave them.
        with open(a.example) as f:
            lines = f.readlines()
        os.makedirs(os.path.join(work, "second"))
        cut = os.path.join(work, "second", "first5.txt")
        with open(cut, "w") as f:
            f.writelines(lines[:3 + 5 * 2048])
        short_traj = convert(a.qzconv, cut, os.path.join(work, "second", "first5.qz"))
        not_qz = os.path.join(work, "notes.txt")
        with open(not_qz, "w") as f:
            f.write("These are notes, not a trajectory.\n")
        test_file_window(s, a.orbvue, traj, short_traj)
        test_demo_window(s, a.orbvue)
        test_not_qz(s, a.orbvue, not_qz)
        sim = os.path.join(work, "sim", "run.txt")
        os.makedirs(os.path.dirname(sim))
        shutil.copy(a.example, sim)
        test_simulation_window(s, a.orbvue, sim)

    return run(a.out, "orbvue-e2e-", body)


if __name__ == "__main__":
    sys.exit(main())
