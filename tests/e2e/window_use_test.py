#!/usr/bin/python3
"""End-to-end test of orbvue in use: keys, mouse, settings and frames.

Same set-up as window_test.py (its own Xvfb and openbox, the bundled example
converted with qzconv), then three sessions a new user could have:

  1. Keys and mouse: Space, Backspace, G (the "Go to" prompt), A and Return
     (animate, stop), the arrows (turn), + and - (zoom), a left-button drag
     (turn), the wheel (one step back, one forward), C (the step).
  2. Settings: a view changed with keys is kept by File > Save CFG in
     NAME.cfg beside NAME.qz and comes back, scene and picture, when the
     program is started again on the same file.
  3. Frames: Ctrl+A saves the picture as numbered BMP files in a folder,
     one per scene shown while animating; Ctrl+A again stops it.
  4. Smooth: Shift+Ctrl+A (View > Smooth) draws the same scene with smooth
     edges, many more colours in the same client area; again, the picture
     as it was.

  window_use_test.py --orbvue EXE --qzconv EXE --example ka2048.txt --out DIR
"""

import os
import re
import shutil
import struct
import sys
import time

import numpy as np
from PIL import Image

from window_test import check_scene
from xsession import (caption, changed_picture, check, client_area, convert, longest_runs, run,
                      standard_args, steady_picture, wait_for)

SCENE_TIME = 0.2695  # ps, from the example's header
LAST = 99


def time_text(scene):
    return f"{scene * SCENE_TIME:.1f}ps"


def scene_caption(path, scene):
    return caption(path, scene, LAST, time_text(scene))


def box_width(img):
    """Horizontal extent of the long white vertical edges of the wire box."""
    c = client_area(img)
    white = (c == 255).all(axis=2)
    cols = np.nonzero(longest_runs(white.T) >= c.shape[0] // 4)[0]
    check(len(cols) >= 2, f"no white wire box: long white columns {cols.tolist()}")
    return int(cols[-1] - cols[0])


def start(s, orbvue, path, log):
    proc = s.spawn(log, [orbvue, path])
    return proc, s.window_named(proc, scene_caption(path, 0))


# 1. Keys and mouse.

def test_keys(s, orbvue, traj):
    proc, win = start(s, orbvue, traj, "orbvue_keys")
    wait_for("the first picture", lambda: check_scene(s.screenshot(win, "keys_start")), timeout=10, interval=0.3)

    s.key(win, "space")
    s.wait_caption(proc, win, scene_caption(traj, 1))
    s.key(win, "BackSpace")
    s.wait_caption(proc, win, scene_caption(traj, 0))
    print("Space: scene 1; Backspace: scene 0", flush=True)

    s.key(win, "g")
    s.answer(proc, "Go to", "42")
    s.wait_caption(proc, win, scene_caption(traj, 42))
    print("G 42 Return: scene 42", flush=True)

    s.key(win, "a")

    def past_42():
        m = re.fullmatch(re.escape(traj) + r"   (\d+)/99   [0-9.]+ps", s.name_of(win))
        check(m is not None, f"caption {s.name_of(win)!r}")
        return int(m.group(1)) > 42

    wait_for("the animation to pass scene 42", past_42, interval=0.02)
    s.key(win, "Return")
    time.sleep(0.1)  # a frame in progress as Return came may still land
    stopped = s.name_of(win)
    m = re.fullmatch(re.escape(traj) + r"   (\d+)/99   (.*)", stopped)
    check(m is not None and int(m.group(1)) > 42, f"after A and Return the caption is {stopped!r}")
    scene = int(m.group(1))
    check(m.group(2) == time_text(scene), f"scene {scene} shows the time {m.group(2)!r}, expected {time_text(scene)!r}")
    time.sleep(0.5)
    check(s.name_of(win) == stopped, f"Return did not stop the animation: {stopped!r}, then {s.name_of(win)!r}")
    print(f"A, Return: stopped at scene {scene}", flush=True)

    # Back to the face-on view of scene 42 for the pictures.
    s.key(win, "g")
    s.answer(proc, "Go to", "42")
    s.wait_caption(proc, win, scene_caption(traj, 42))
    face_on = steady_picture(s, win, "keys_42")
    check_scene(face_on)
    before = face_on
    for key in ("Right", "Left", "Up", "Down"):
        s.key(win, key)
        before = changed_picture(s, win, before, "keys_" + key.lower())
        check(s.name_of(win) == scene_caption(traj, 42), f"{key} changed the caption to {s.name_of(win)!r}")
    check((before == face_on).all(), "Right, Left, Up, Down together do not come back to the first view")
    print("arrows turn the model and come back; the caption stays", flush=True)

    base = box_width(face_on)
    s.key(win, "plus")
    zoomed = changed_picture(s, win, face_on, "keys_zoom_in")
    wide = box_width(zoomed)
    check(wide >= base * 1.05, f"+ made the box {wide} px wide, it was {base} px")
    s.key(win, "minus")
    back = changed_picture(s, win, zoomed, "keys_zoom_out")
    check(abs(box_width(back) - base) <= 1, f"- made the box {box_width(back)} px wide, it was {base} px before +")
    print(f"+ widens the box from {base} to {wide} px, - narrows it back", flush=True)

    # Left-button drag across the middle of the picture.
    geo = s.x(["xdotool", "getwindowgeometry", "--shell", win]).stdout
    w = int(re.search(r"WIDTH=(\d+)", geo).group(1))
    h = int(re.search(r"HEIGHT=(\d+)", geo).group(1))
    s.x(["xdotool", "mousemove", "--window", win, "--sync", str(w // 2), str(h // 2)])
    s.x(["xdotool", "mousedown", "1"])
    for dx in (10, 30, 60):
        s.x(["xdotool", "mousemove", "--window", win, "--sync", str(w // 2 + dx), str(h // 2 + dx // 2)])
    s.x(["xdotool", "mouseup", "1"])
    dragged = changed_picture(s, win, back, "keys_drag")
    check(s.name_of(win) == scene_caption(traj, 42), f"the drag changed the caption to {s.name_of(win)!r}")
    print("a left-button drag turns the model", flush=True)

    # The wheel over the picture: away from the user one scene back.
    s.x(["xdotool", "windowactivate", "--sync", win])
    s.x(["xdotool", "click", "4"])
    s.wait_caption(proc, win, scene_caption(traj, 41))
    s.x(["xdotool", "click", "5"])
    s.wait_caption(proc, win, scene_caption(traj, 42))
    print("wheel: 42 -> 41 -> 42", flush=True)

    # Shift+F fits the box to the window: its white lines span most of it,
    # clear of the edges.
    before_fit = steady_picture(s, win, "keys_before_fit")
    s.key(win, "shift+f")
    fitted = changed_picture(s, win, before_fit, "keys_fit")
    c = client_area(fitted)
    ys, xs = np.nonzero((c == 255).all(axis=2))
    check(len(xs) > 0, "no white box after Shift+F")
    h, w = c.shape[:2]
    check(xs.min() > 0 and ys.min() > 0 and xs.max() < w - 1 and ys.max() < h - 1,
          f"after Shift+F the box touches the edge: x {xs.min()}..{xs.max()}, y {ys.min()}..{ys.max()} in {w}x{h}")
    span = max((xs.max() - xs.min() + 1) / w, (ys.max() - ys.min() + 1) / h)
    check(span >= 0.85, f"after Shift+F the box spans {span:.0%} of the window")
    check(s.name_of(win) == scene_caption(traj, 42), f"Shift+F changed the caption to {s.name_of(win)!r}")
    print(f"Shift+F: the box spans {span:.0%} of the window", flush=True)

    s.key(win, "c")
    s.answer(proc, "Change Step", "10")
    s.key(win, "space")
    s.wait_caption(proc, win, scene_caption(traj, 52))
    print("C 10 Return, Space: 42 -> 52", flush=True)
    s.quit_with_q(proc, win)


# 2. Settings kept by Save CFG.

def test_settings(s, orbvue, traj, work):
    folder = os.path.join(work, "settings")
    os.makedirs(folder)
    path = os.path.join(folder, "run.qz")
    shutil.copyfile(traj, path)
    cfg = os.path.join(folder, "run.cfg")

    proc, win = start(s, orbvue, path, "orbvue_settings")
    default = steady_picture(s, win, "settings_default")
    s.key(win, "g")
    s.answer(proc, "Go to", "17")
    s.wait_caption(proc, win, scene_caption(path, 17))
    for key in ("Right", "Right", "Right", "f", "plus", "plus"):
        s.key(win, key)
    # The last key's effect: the box bigger than the first time.
    time.sleep(0.2)
    changed = steady_picture(s, win, "settings_changed")
    check(client_area(changed).shape == client_area(default).shape, "the client area changed size")
    check((client_area(changed) != client_area(default)).any(), "the keys left the picture as it was")

    # File > Save CFG, the item above Exit; Up from the menu's first item
    # (or from none) goes round to Exit.
    s.key(win, "alt+f")
    time.sleep(0.3)
    s.x(["xdotool", "key", "--clearmodifiers", "Up", "Up", "Return"])
    wait_for(f"{cfg} to be written", lambda: os.path.isfile(cfg) and os.path.getsize(cfg) > 0)
    s.running(proc)
    with open(cfg) as f:
        text = f.read()
    check(re.search(r"^scene\s*:\s*17$", text, re.M), f"{cfg} does not keep the scene 17:\n{text}")
    check(not os.path.exists(os.path.join(folder, "run.qz.cfg")), "Save CFG wrote run.qz.cfg")
    print(f"File > Save CFG wrote {os.path.basename(cfg)}", flush=True)
    s.quit_with_q(proc, win)

    proc = s.spawn("orbvue_settings_again", [orbvue, path])
    win = s.window_named(proc, scene_caption(path, 17))
    want = client_area(changed)

    def same_picture():
        got = client_area(s.screenshot(win, "settings_again"))
        check(got.shape == want.shape, f"the client area is {got.shape[1]}x{got.shape[0]}, it was "
              f"{want.shape[1]}x{want.shape[0]}")
        differ = (got != want).any(axis=2)
        check(not differ.any(), f"{int(differ.sum())} pixels differ from the picture before Q")
        return True

    wait_for("the same picture after the restart", same_picture, timeout=5, interval=0.3)
    print("started again: scene 17 and the same picture", flush=True)
    s.quit_with_q(proc, win)


# 3. Animation frames.

def read_bmp_header(path):
    with open(path, "rb") as f:
        data = f.read()
    check(len(data) >= 54 and data[:2] == b"BM", f"{path} is not a BMP file")
    size, offset = struct.unpack_from("<I4xI", data, 2)
    header, width, height, planes, bits, compression = struct.unpack_from("<IiiHHI", data, 14)
    check(size == len(data), f"{path}: the header says {size} bytes, the file has {len(data)}")
    check(planes == 1 and bits == 24 and compression == 0,
          f"{path}: {planes} planes, {bits} bits per pixel, compression {compression}; expected 1, 24, 0")
    row = (width * 3 + 3) // 4 * 4
    check(offset + row * abs(height) <= len(data), f"{path}: pixels end beyond the file")
    return width, abs(height)


def frame_number(s, win, path):
    name = s.name_of(win)
    m = re.fullmatch(re.escape(path) + r"   (\d+)/99   [0-9.]+ps   (\d{4})\.bmp", name)
    check(m is not None, f"caption {name!r}: no frame file at its end")
    return int(m.group(1)), int(m.group(2))


def test_frames(s, orbvue, traj, work):
    frames = os.path.join(work, "frames out")  # a blank in the name as well
    proc, win = start(s, orbvue, traj, "orbvue_frames")
    first = steady_picture(s, win, "frames_start")

    s.key(win, "ctrl+a")
    dialog = s.window_named(proc, "Directry")
    s.x(["xdotool", "windowactivate", "--sync", dialog])
    s.x(["xdotool", "key", "--clearmodifiers", "ctrl+a"])
    s.answer(proc, "Directry", frames)
    s.answer(proc, "Start File Number", "5")
    s.wait_caption(proc, win, scene_caption(traj, 0) + "   0005.bmp")
    check(os.path.isfile(os.path.join(frames, "0005.bmp")), "0005.bmp is not in the folder")
    size = read_bmp_header(os.path.join(frames, "0005.bmp"))
    c = client_area(first)
    check(size == (c.shape[1], c.shape[0]), f"0005.bmp is {size[0]}x{size[1]}, the client area "
          f"{c.shape[1]}x{c.shape[0]}")
    saved = np.asarray(Image.open(os.path.join(frames, "0005.bmp")).convert("RGB")).astype(np.int32)
    check((saved == c).all(), "0005.bmp is not the picture in the window")
    print("Ctrl+A, folder, 5: 0005.bmp is the picture in the window", flush=True)

    # 20 ms between scenes: a second of animation ends before the last scene.
    s.key(win, "shift+i")
    s.answer(proc, "Anime Interval", "20")
    s.key(win, "a")
    wait_for("the animation to reach scene 3", lambda: frame_number(s, win, traj)[0] >= 3, interval=0.05)
    time.sleep(1)
    s.key(win, "Return")
    time.sleep(0.1)
    scene, last = frame_number(s, win, traj)
    time.sleep(0.5)
    check(frame_number(s, win, traj) == (scene, last), "Return did not stop the animation")
    check(last - 5 == scene, f"scene {scene} was saved as {last:04d}.bmp; from scene 0 as 0005.bmp it "
          f"should be {scene + 5:04d}.bmp")
    names = sorted(os.listdir(frames))
    expected = [f"{n:04d}.bmp" for n in range(5, last + 1)]
    check(names == expected, f"the folder holds {names[:3]}...{names[-3:]} ({len(names)} files), expected "
          f"0005.bmp...{last:04d}.bmp ({len(expected)})")
    for n in expected:
        check(read_bmp_header(os.path.join(frames, n)) == size, f"{n} is not {size[0]}x{size[1]}")
    shown = client_area(steady_picture(s, win, "frames_stopped"))
    saved = np.asarray(Image.open(os.path.join(frames, expected[-1])).convert("RGB")).astype(np.int32)
    check((saved == shown).all(), f"{expected[-1]} is not the picture in the window")
    print(f"A, Return: frames 0005.bmp to {last:04d}.bmp for scenes 0 to {scene}", flush=True)

    s.key(win, "ctrl+a")

    def plain():
        name = s.name_of(win)
        check(re.fullmatch(re.escape(traj) + rf"   {scene}/99   [0-9.]+ps", name), f"caption {name!r}")
        return True

    wait_for("the caption without a frame file", plain)
    off_caption = s.name_of(win)
    s.key(win, "space")
    s.wait_caption(proc, win, scene_caption(traj, scene + 1))
    check(sorted(os.listdir(frames)) == expected, "a frame was saved after Ctrl+A turned saving off")
    print(f"Ctrl+A again: saving off, caption {off_caption!r}", flush=True)
    s.quit_with_q(proc, win)


# 4. Smooth edges.

def colours(img):
    c = client_area(img).reshape(-1, 3).astype(np.uint32)
    return len(np.unique((c[:, 0] << 16) | (c[:, 1] << 8) | c[:, 2]))


def test_smooth(s, orbvue, traj):
    proc, win = start(s, orbvue, traj, "orbvue_smooth")
    plain = steady_picture(s, win, "smooth_off")
    s.key(win, "shift+ctrl+a")
    changed_picture(s, win, plain, "smooth_changing")
    smooth = steady_picture(s, win, "smooth_on")
    check(client_area(smooth).shape == client_area(plain).shape, "the client area changed size")
    check(s.name_of(win) == scene_caption(traj, 0), f"caption {s.name_of(win)!r} after Smooth")
    before, after = colours(plain), colours(smooth)
    check(after > 3 * before, f"{after} colours smoothed against {before} as drawn")
    print(f"Smooth: {before} -> {after} colours", flush=True)
    s.key(win, "shift+ctrl+a")
    again = changed_picture(s, win, smooth, "smooth_off_again")
    again = steady_picture(s, win, "smooth_off_again")
    differ = (client_area(again) != client_area(plain)).any(axis=2)
    check(not differ.any(), f"Smooth off: {int(differ.sum())} pixels differ from the picture before")
    s.quit_with_q(proc, win)


def main():
    a = standard_args(__doc__).parse_args()

    def body(s, work):
        traj = convert(a.qzconv, a.example, os.path.join(work, "ka2048.qz"))
        test_keys(s, a.orbvue, traj)
        test_settings(s, a.orbvue, traj, work)
        test_frames(s, a.orbvue, traj, work)
        test_smooth(s, a.orbvue, traj)

    return run(a.out, "orbvue-e2e-use-", body)


if __name__ == "__main__":
    sys.exit(main())
