#!/usr/bin/python3
"""End-to-end checks of the orbvue window where only the real window shows
the behaviour, under Xvfb and openbox like window_test.py:

  1. Keys after a menu: after Alt pressed alone, and once a menu is opened
     and closed with Esc (from the keyboard or the mouse), typed keys and
     Return reach the picture: "+" zooms, ":" asks for the step, Return
     stops the animation.
  2. Window position: "top" and "left" of a settings file place the window's
     frame, and Save CFG writes the same numbers back, at start-up, after a
     restart and on a later open; a window of another size than the first
     one stays where it is over several Save CFG and restarts.
  3. Prompt titles: the input dialog is wide enough for openbox to show its
     whole title ("Expand Speed X", "X Position(TextWidth=...)"), and so is
     the Distance result box.
  4. The colour popup's swatches show the menu through their black; a
     checked colour is plainly marked, and the mark goes with the check.
  5. The open dialog adds ".qz" to a name typed without it when no such
     file exists, and takes the name as typed when it does.
  6. With QT_SCALE_FACTOR=2 (and 1.5) the picture is the picture of scale 1
     with its pixels repeated: no blending.
  7. A window resized by dragging its frame is drawn again at its new size,
     centred: larger and smaller, while a slow animation waits for its next
     scene, and the demonstration picture; Save CFG keeps the new size.

  window_faults_test.py --orbvue EXE --qzconv EXE --example ka2048.txt --out DIR
"""

import os
import re
import shutil
import sys
import time

import numpy as np

from window_test import check_demo, check_scene
from xsession import (APP_TITLE, Fatal, caption, changed_picture, check, client_area, convert, run,
                      standard_args, steady_picture, wait_for)

SCENE_TIME = 0.2695  # ps, from the example's header


def scene_caption(path, scene, last=99):
    return caption(path, scene, last, f"{scene * SCENE_TIME:.1f}ps")


def start(s, orbvue, path, log, checker=check_scene, **kw):
    proc = s.spawn(log, [orbvue, path], **kw)
    win = s.window_named(proc, scene_caption(path, 0))
    if checker:
        wait_for("the first picture", lambda: checker(s.screenshot(win, log)), timeout=10, interval=0.3)
    return proc, win


def only_main_window(s, proc, win):
    others = {w: n for w, n in s.windows(proc.pid).items() if w != win}
    check(not others, f"windows besides the main window: {others}")


def save_cfg(s, win):
    # File > Save CFG, the item above Exit; Up from the menu's first item
    # (or from none) goes round to Exit.
    s.key(win, "alt+f")
    time.sleep(0.3)
    s.x(["xdotool", "key", "--clearmodifiers", "Up", "Up", "Return"])


# 1. Keys after a menu.

def test_keys_after_menu(s, orbvue, traj):
    proc, win = start(s, orbvue, traj, "menu_keys")
    before = steady_picture(s, win, "menu_keys_start")

    # Alt pressed and let go alone: the menu bar does not keep the keys.
    s.key(win, "alt")
    time.sleep(0.3)
    s.x(["xdotool", "key", "--clearmodifiers", "plus"])
    before = changed_picture(s, win, before, "menu_keys_alt_plus")
    print("Alt alone, +: the picture zooms", flush=True)

    # Alt+F opens the File menu, Esc closes it; "+" is the picture's again.
    s.key(win, "alt+f")
    time.sleep(0.3)
    s.x(["xdotool", "key", "--clearmodifiers", "Escape"])
    time.sleep(0.3)
    s.x(["xdotool", "key", "--clearmodifiers", "plus"])
    zoomed = changed_picture(s, win, before, "menu_keys_plus")
    print("Alt+F, Esc, +: the picture zooms", flush=True)

    # A menu opened with the mouse on the menu bar, closed with Esc: ":"
    # asks for the step.
    s.x(["xdotool", "mousemove", "--window", win, "--sync", "15", "10"])
    s.x(["xdotool", "click", "1"])
    wait_for("the File menu", lambda: len(s.windows(proc.pid)) > 1)
    s.x(["xdotool", "key", "--clearmodifiers", "Escape"])
    wait_for("the File menu to close", lambda: len(s.windows(proc.pid)) == 1)
    s.x(["xdotool", "type", ":"])
    dialog = s.window_named(proc, "Change Step")
    s.x(["xdotool", "key", "--clearmodifiers", "Escape"])
    wait_for("the prompt to close", lambda: dialog not in s.windows(proc.pid))
    check((s.screenshot(win, "menu_keys_after_prompt") == zoomed).all(), "Cancel changed the picture")
    print("click on File, Esc, ':': the \"Change Step\" prompt", flush=True)

    # Animation at 100 ms a scene; Alt+F, Esc, Return stops it and opens no menu.
    s.key(win, "shift+i")
    s.answer(proc, "Anime Interval", "100")
    s.key(win, "a")
    wait_for("the animation", lambda: s.name_of(win) != scene_caption(traj, 0))
    s.key(win, "alt+f")
    time.sleep(0.3)
    s.x(["xdotool", "key", "--clearmodifiers", "Escape"])
    time.sleep(0.3)
    s.x(["xdotool", "key", "--clearmodifiers", "Return"])
    time.sleep(0.3)  # a frame in progress as Return came may still land
    stopped = s.name_of(win)
    time.sleep(0.6)
    check(s.name_of(win) == stopped, f"Return did not stop the animation: {stopped!r}, then {s.name_of(win)!r}")
    check(not stopped.startswith(traj + "   99/"), f"the animation ran to its end: {stopped!r}")
    only_main_window(s, proc, win)
    print(f"A, Alt+F, Esc, Return: stopped at {stopped.split('   ')[1]}, no menu open", flush=True)
    s.quit_with_q(proc, win)


# 2. Window position.

def cfg_pair(path, first, second):
    """The whole numbers of two keys of a settings file written by Save CFG."""
    with open(path) as f:
        text = f.read()
    found = [re.search(rf"^{key}\s*:\s*(-?\d+)$", text, re.M) for key in (first, second)]
    check(all(found), f"{path} holds no {first} and {second}:\n{text}")
    return int(found[0].group(1)), int(found[1].group(1))


def cfg_position(path):
    return cfg_pair(path, "left", "top")


def cfg_size(path):
    return cfg_pair(path, "width", "height")


def frame_at(s, win, left, top):
    def probe():
        f = s.frame(win)
        check(f[:2] == (left, top), f"the frame is at ({f[0]}, {f[1]}), expected ({left}, {top})")
        return True

    wait_for(f"the window frame at ({left}, {top})", probe, timeout=5)


def saved_position(s, win, cfg):
    if os.path.exists(cfg):
        os.remove(cfg)
    save_cfg(s, win)
    wait_for(f"{cfg} to be written", lambda: os.path.isfile(cfg) and os.path.getsize(cfg) > 0)
    time.sleep(0.2)
    return cfg_position(cfg)


def test_window_position(s, orbvue, traj, work):
    folder = os.path.join(work, "position")
    os.makedirs(folder)
    path = os.path.join(folder, "pos.qz")
    shutil.copyfile(traj, path)
    cfg = os.path.join(folder, "pos.cfg")
    with open(cfg, "w") as f:
        f.write("top : 300\nleft : 250\n")

    for run_no in (1, 2):
        proc, win = start(s, orbvue, path, f"position_{run_no}")
        frame_at(s, win, 250, 300)
        # Saved at once, then again a moment later: the same numbers.
        check(saved_position(s, win, cfg) == (250, 300), f"run {run_no}: Save CFG wrote {cfg_position(cfg)}")
        time.sleep(1.6)
        check(saved_position(s, win, cfg) == (250, 300), f"run {run_no}, later: Save CFG wrote {cfg_position(cfg)}")
        s.quit_with_q(proc, win)
        print(f"start {run_no}: frame at (250, 300), Save CFG writes left 250, top 300", flush=True)

    # A later open: the demonstration first, then Ctrl+O.
    later = os.path.join(folder, "later.qz")
    shutil.copyfile(traj, later)
    later_cfg = os.path.join(folder, "later.cfg")
    with open(later_cfg, "w") as f:
        f.write("top : 200\nleft : 150\n")
    proc = s.spawn("position_later", [orbvue])
    win = s.window_named(proc, APP_TITLE)
    time.sleep(0.5)
    open_file(s, proc, win, later)
    s.wait_caption(proc, win, scene_caption(later, 0))
    frame_at(s, win, 150, 200)
    check(saved_position(s, win, later_cfg) == (150, 200), f"after Ctrl+O Save CFG wrote {cfg_position(later_cfg)}")
    s.quit_with_q(proc, win)
    print("Ctrl+O: frame at (150, 200), Save CFG writes left 150, top 200", flush=True)


def test_resized_window_position(s, orbvue, traj, work):
    """A window of another size than the first one, saved and started again
    several times: the frame stays where it was every time. The size comes
    from Window Size, or from a settings file that gives no position."""
    for name, settings in (("window_size", None), ("size_only", "width : 600\nheight : 400\n")):
        folder = os.path.join(work, name)
        os.makedirs(folder)
        path = os.path.join(folder, "sized.qz")
        shutil.copyfile(traj, path)
        cfg = os.path.join(folder, "sized.cfg")
        if settings:
            with open(cfg, "w") as f:
                f.write(settings)
        proc, win = start(s, orbvue, path, name + "_0")
        frame_at(s, win, 220, 140)
        if not settings:
            s.key(win, "w")
            s.answer(proc, "Width", "600")
            s.answer(proc, "Height", "400")
        for cycle in range(1, 4):
            # Saved once the window manager has long settled the window.
            time.sleep(2)
            saved = saved_position(s, win, cfg)
            check(saved == (220, 140), f"{name}, cycle {cycle}: Save CFG wrote left {saved[0]}, top {saved[1]}, "
                  "expected 220, 140")
            check(cfg_size(cfg) == (600, 400), f"{name}, cycle {cycle}: Save CFG wrote the size {cfg_size(cfg)}")
            s.quit_with_q(proc, win)
            proc, win = start(s, orbvue, path, f"{name}_{cycle}")
            frame_at(s, win, 220, 140)
            print(f"{name}: 600 x 400, restart {cycle}: frame at (220, 140)", flush=True)
        s.quit_with_q(proc, win)

    # The start-up settings without a trajectory: a size, no position.
    config = os.path.join(s.env["XDG_CONFIG_HOME"], "orbvue")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "orbvue.cfg"), "w") as f:
        f.write("width : 600\nheight : 400\n")
    try:
        proc = s.spawn("size_only_startup", [orbvue])
        win = s.window_named(proc, APP_TITLE)
        time.sleep(2)
        frame_at(s, win, 220, 140)
        s.quit_with_q(proc, win)
    finally:
        os.remove(os.path.join(config, "orbvue.cfg"))
    print("orbvue.cfg with a size only: frame at (220, 140)", flush=True)


# 3. Prompt titles.

def title_bar(s, window, screen):
    left, top, width, _ = s.frame(window)
    extents = [int(n) for n in s.prop(window, "_NET_FRAME_EXTENTS").split(",")]
    return screen[top:top + extents[2], left:left + width]


def text_mask(bar):
    return bar.min(axis=2) >= 200


def title_shown_whole(s, proc, main, title, name):
    """Compares the prompt's title bar with the main window's when it bears
    the same title: the text drawn there must appear whole in the prompt's."""
    dialog = s.window_named(proc, title)
    s.x(["xdotool", "windowactivate", "--sync", dialog])
    time.sleep(0.3)
    bar = title_bar(s, dialog, s.screen(name + "_prompt"))
    s.x(["xdotool", "key", "--clearmodifiers", "Escape"])
    wait_for("the prompt to close", lambda: dialog not in s.windows(proc.pid))

    # The main window, wide and active, renamed to the prompt's title.
    s.x(["xdotool", "set_window", "--name", title, main])
    s.x(["xdotool", "windowactivate", "--sync", main])
    time.sleep(0.3)
    ref = text_mask(title_bar(s, main, s.screen(name + "_reference")))
    # The text lies clear of the icon on the left and the buttons on the right.
    ref[:, :30] = False
    ref[:, -80:] = False
    ys, xs = np.nonzero(ref)
    check(len(xs) > 20, f"no title text in the main window's title bar ({name}_reference.png)")
    glyphs = ref[ys.min():ys.max() + 1, xs.min():xs.max() + 1]
    mask = text_mask(bar)
    gh, gw = glyphs.shape
    best = 0.0
    for y in range(mask.shape[0] - gh + 1):
        for x in range(mask.shape[1] - gw + 1):
            best = max(best, (mask[y:y + gh, x:x + gw] == glyphs).mean())
    check(best >= 0.98, f"the title {title!r} is not shown whole on the prompt ({name}_prompt.png): "
          f"{best:.0%} of its {gw}-pixel text at best")
    return gw


def test_prompt_titles(s, orbvue, traj):
    proc, win = start(s, orbvue, traj, "titles")
    for key, title, name in (("e", "Expand Speed X", "speed"), ("shift+e", "Expand Rate X", "rate"),
                             ("shift+z", "Zoom Magnification Rate", "zoom")):
        s.key(win, key)
        width = title_shown_whole(s, proc, win, title, name)
        print(f"{title!r} shown whole ({width} px)", flush=True)
    s.key(win, "shift+t")
    s.answer(proc, "Size", "")
    found = wait_for("the X Position prompt", lambda: [n for n in s.windows(proc.pid).values()
                                                        if n.startswith("X Position(TextWidth=")])
    width = title_shown_whole(s, proc, win, found[0], "time_x")
    print(f"{found[0]!r} shown whole ({width} px)", flush=True)
    # A short result in a message box.
    s.key(win, "shift+d")
    s.answer(proc, "Molecular Numbers", "1-2")
    width = title_shown_whole(s, proc, win, "Distance", "distance")
    print(f"the Distance result's title shown whole ({width} px)", flush=True)
    s.quit_with_q(proc, win)


# 4. Colour popup swatches.

def open_popup(s, proc, win, name):
    """The colour popup, opened at (100, 100) of the window: its window and
    a screenshot."""
    s.x(["xdotool", "mousemove", "--window", win, "--sync", "100", "100"])
    s.x(["xdotool", "click", "3"])
    popup = wait_for("the colour popup", lambda: [w for w in s.windows(proc.pid) if w != win])[0]
    time.sleep(0.3)
    return popup, s.screenshot(popup, name)


def choose_in_popup(s, proc, popup, img, item):
    # Sixteen rows of equal height.
    s.x(["xdotool", "mousemove", "--window", popup, "--sync", str(img.shape[1] // 3),
         str(int(img.shape[0] * (item + 0.5) / 16))])
    time.sleep(0.2)
    s.x(["xdotool", "click", "1"])
    wait_for("the popup to close", lambda: popup not in s.windows(proc.pid))


def test_swatches(s, orbvue, traj):
    proc, win = start(s, orbvue, traj, "swatches")
    popup, img = open_popup(s, proc, win, "swatches_popup")
    # The swatch column: where the coloured balls are.
    coloured = (img.max(axis=2) - img.min(axis=2)) > 80
    xs = np.nonzero(coloured.any(axis=0))[0]
    check(len(xs) > 0, "no coloured swatch in the popup")
    column = img[:, max(xs.min() - 2, 0):xs.max() + 3]
    ys = np.nonzero(coloured.any(axis=1))[0]
    check(ys.max() - ys.min() > 10 * 15, f"the swatches span only rows {ys.min()} to {ys.max()}")
    black = int((column.sum(axis=2) == 0).sum())
    check(black == 0, f"{black} pure black pixels in the swatch column (swatches_popup.png): the swatches' "
          "black is not transparent")
    print("colour popup: no black around the swatches", flush=True)

    # Colour 5 checked (hidden): its row, and only its row, changes plainly.
    choose_in_popup(s, proc, popup, img, 5)
    popup, checked = open_popup(s, proc, win, "swatches_checked")
    check(checked.shape == img.shape, f"the popup is {checked.shape[1]}x{checked.shape[0]} with a check, "
          f"{img.shape[1]}x{img.shape[0]} without")
    strong = np.abs(checked - img).max(axis=2) >= 96
    ys = np.nonzero(strong.any(axis=1))[0]
    check(strong.sum() >= 20, f"the check of colour 5 changes {int(strong.sum())} pixels plainly "
          "(swatches_popup.png, swatches_checked.png): it is barely visible")
    row = img.shape[0] / 16
    check(ys.min() >= 5 * row - 2 and ys.max() <= 6 * row + 2,
          f"rows {ys.min()} to {ys.max()} changed, item 5 spans {5 * row:.0f} to {6 * row:.0f}")
    # And unchecked again: the popup as it was.
    choose_in_popup(s, proc, popup, checked, 5)
    popup, again = open_popup(s, proc, win, "swatches_unchecked")
    differ = (np.abs(again - img).max(axis=2) >= 96).sum()
    check(differ == 0, f"{differ} pixels differ from the popup before the check (swatches_unchecked.png)")
    s.x(["xdotool", "key", "--clearmodifiers", "Escape"])
    wait_for("the popup to close", lambda: popup not in s.windows(proc.pid))
    print(f"colour popup: the check of colour 5 changes {int(strong.sum())} pixels of its row plainly, "
          "and goes again", flush=True)
    s.quit_with_q(proc, win)


# 5. The open dialog's default extension.

def open_file(s, proc, win, typed):
    s.key(win, "ctrl+o")
    dialog = s.window_named(proc, "Open")
    s.x(["xdotool", "windowactivate", "--sync", dialog])
    s.x(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
    s.x(["xdotool", "type", "--delay", "5", typed])

    # The first Return may only take down the completer's list.
    def dialog_gone():
        names = s.windows(proc.pid)
        if dialog not in names:
            return True
        # Its warning that no such file exists bears its title as well.
        warnings = [w for w, n in names.items() if n == "Open" and w != dialog]
        if warnings:
            s.screenshot(warnings[0], "open_warning")
            raise Fatal(f"the file dialog refuses {typed!r} (open_warning.png)")
        s.x(["xdotool", "key", "--clearmodifiers", "Return"])
        time.sleep(0.5)
        return dialog not in s.windows(proc.pid)

    wait_for(f"the file dialog to take {typed!r}", dialog_gone, interval=0)


def test_open_extension(s, orbvue, traj, work):
    folder = os.path.join(work, "extension")
    os.makedirs(folder)
    water = os.path.join(folder, "water.qz")
    shutil.copyfile(traj, water)
    plain = os.path.join(folder, "plain")  # a trajectory without extension
    shutil.copyfile(traj, plain)
    proc, win = start(s, orbvue, traj, "extension")
    open_file(s, proc, win, os.path.join(folder, "water"))
    s.wait_caption(proc, win, scene_caption(water, 0))
    print("typed 'water': opened water.qz", flush=True)
    open_file(s, proc, win, plain)
    s.wait_caption(proc, win, scene_caption(plain, 0))
    print("typed 'plain', which exists: opened plain", flush=True)
    s.quit_with_q(proc, win)


# 6. HiDPI.

def test_scaled_picture(s, orbvue, traj, work):
    folder = os.path.join(work, "scaled")
    os.makedirs(folder)
    path = os.path.join(folder, "small.qz")
    shutil.copyfile(traj, path)
    with open(os.path.join(folder, "small.cfg"), "w") as f:
        f.write("top : 0\nleft : 0\nwidth : 300\nheight : 250\nalpha : 20\nbeta : 30\n")
    proc, win = start(s, orbvue, path, "scale_1", checker=None)
    one = client_area(steady_picture(s, win, "scale_1"))
    check(one.shape[:2] == (250, 300), f"the client area at scale 1 is {one.shape[1]}x{one.shape[0]}")
    s.quit_with_q(proc, win)
    colours = set(map(tuple, one.reshape(-1, 3)))

    for factor in ("2", "1.5"):
        name = "scale_" + factor.replace(".", "_")
        proc, win = start(s, orbvue, path, name, checker=None, extra_env={"QT_SCALE_FACTOR": factor})
        img = client_area(steady_picture(s, win, name))
        want = (round(250 * float(factor)), round(300 * float(factor)))
        check(img.shape[:2] == want, f"the client area at scale {factor} is {img.shape[1]}x{img.shape[0]}, "
              f"expected {want[1]}x{want[0]}")
        blended = set(map(tuple, img.reshape(-1, 3))) - colours
        check(not blended, f"at scale {factor}, {len(blended)} colours that the picture at scale 1 does not "
              f"have ({name}.png): the picture was smoothed")
        if factor == "2":
            same = (img == np.repeat(np.repeat(one, 2, axis=0), 2, axis=1)).all(axis=2)
            check(same.all(), f"at scale 2, {int((~same).sum())} pixels differ from the picture at scale 1 "
                  "with every pixel doubled")
        s.quit_with_q(proc, win)
        print(f"QT_SCALE_FACTOR={factor}: the picture of scale 1, pixels repeated, nothing blended", flush=True)


# 7. Resizing by the frame.

def test_resize_by_frame(s, orbvue, traj, work):
    folder = os.path.join(work, "resize")
    os.makedirs(folder)
    path = os.path.join(folder, "resize.qz")
    shutil.copyfile(traj, path)
    cfg = os.path.join(folder, "resize.cfg")
    proc, win = start(s, orbvue, path, "resize")
    for dx, dy, name in ((170, 110, "larger"), (-320, -230, "smaller")):
        s.drag_frame_corner(win, dx, dy)
        wait_for(f"the picture drawn anew, centred ({name})",
                 lambda: check_scene(s.screenshot(win, "resize_" + name)), timeout=5, interval=0.3)
        print(f"frame dragged {dx:+d}, {dy:+d}: the picture is drawn centred at the new size", flush=True)

    # Save CFG writes the client area's size, as after Window Size.
    client = client_area(steady_picture(s, win, "resize_saved"))
    saved_position(s, win, cfg)
    check(cfg_size(cfg) == (client.shape[1], client.shape[0]),
          f"Save CFG wrote the size {cfg_size(cfg)}, the client area is {client.shape[1]}x{client.shape[0]}")
    print(f"Save CFG writes the new size {client.shape[1]} x {client.shape[0]}", flush=True)

    # An animation of one scene in 20 s: the picture does not wait for it.
    s.key(win, "shift+i")
    s.answer(proc, "Anime Interval", "20000")
    s.key(win, "a")
    s.drag_frame_corner(win, 140, 90)
    wait_for("the picture drawn anew while the animation waits",
             lambda: check_scene(s.screenshot(win, "resize_animating")), timeout=5, interval=0.3)
    check(s.name_of(win) == scene_caption(path, 0), f"the resize moved the animation on: {s.name_of(win)!r}")
    s.key(win, "Return")
    print("while a slow animation runs: drawn at once, still on scene 0", flush=True)
    s.quit_with_q(proc, win)

    proc = s.spawn("resize_demo", [orbvue])
    win = s.window_named(proc, APP_TITLE)
    wait_for("the demonstration", lambda: check_demo(s.screenshot(win, "resize_demo")), timeout=10, interval=0.3)
    s.drag_frame_corner(win, 180, 120)
    wait_for("the demonstration drawn anew, centred",
             lambda: check_demo(s.screenshot(win, "resize_demo_larger")), timeout=5, interval=0.3)
    print("the demonstration: drawn centred at the new size", flush=True)
    s.quit_with_q(proc, win)


def main():
    ap = standard_args(__doc__)
    ap.add_argument("--only", help="run only the checks whose names contain this")
    a = ap.parse_args()

    def body(s, work):
        traj = convert(a.qzconv, a.example, os.path.join(work, "ka2048.qz"))
        checks = [("keys", lambda: test_keys_after_menu(s, a.orbvue, traj)),
                  ("position", lambda: test_window_position(s, a.orbvue, traj, work)),
                  ("position of a resized window", lambda: test_resized_window_position(s, a.orbvue, traj, work)),
                  ("titles", lambda: test_prompt_titles(s, a.orbvue, traj)),
                  ("swatches", lambda: test_swatches(s, a.orbvue, traj)),
                  ("extension", lambda: test_open_extension(s, a.orbvue, traj, work)),
                  ("scale", lambda: test_scaled_picture(s, a.orbvue, traj, work)),
                  ("frame drag", lambda: test_resize_by_frame(s, a.orbvue, traj, work))]
        for name, fn in checks:
            if not a.only or a.only in name:
                fn()

    return run(a.out, "orbvue-e2e-faults-", body)


if __name__ == "__main__":
    sys.exit(main())
