#!/usr/bin/python3
"""orbvue --movie with the real ffmpeg, read back with ffprobe.

MP4, WebM and GIF: the number of frames and their size (odd sizes rounded up
to even ones where the codec's yuv420p needs them), nothing but the movie
left in its folder. Then the failures: no ffmpeg on PATH, an ffmpeg that
fails (its last lines shown, an older movie of that name kept), and an
interrupted run (no movie, no temporary file).

  movie_test.py --orbvue EXE --qzconv EXE --example ka2048.txt --out DIR

Exits 77 (skipped) when ffmpeg or ffprobe is not installed.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(argv, env=None, timeout=120):
    return subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          errors="replace", timeout=timeout)


def probe(path):
    """(codec, width, height, pixel format, frames) of the first video stream."""
    r = run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=codec_name,width,height,pix_fmt,nb_read_frames", "-of", "default=noprint_wrappers=1", path])
    if r.returncode != 0:
        return None
    fields = dict(line.split("=", 1) for line in r.stdout.splitlines() if "=" in line)
    return (fields.get("codec_name"), int(fields.get("width", 0)), int(fields.get("height", 0)),
            fields.get("pix_fmt"), int(fields.get("nb_read_frames", 0)))


def write_script(path, text):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, 0o755)


def main():
    ap = argparse.ArgumentParser()
    for name in ("orbvue", "qzconv", "example", "out"):
        ap.add_argument("--" + name, required=True)
    a = ap.parse_args()
    if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
        print("ffmpeg or ffprobe is not installed: skipped")
        return 77
    out = os.path.abspath(a.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    qz = os.path.join(out, "ka2048.qz")
    if run([a.qzconv, a.example, qz]).returncode != 0:
        print("cannot convert the example", file=sys.stderr)
        return 1

    movies = os.path.join(out, "movies")
    os.makedirs(movies)
    cases = [
        # name, options, expected (codec, width, height, pixel format, frames)
        ("a.mp4", ["--scenes", "0-11", "--size", "161x121", "--fps", "12"], ("h264", 162, 122, "yuv420p", 12)),
        ("b.webm", ["--scenes", "10-29", "--step", "2", "--size", "96x64"], ("vp9", 96, 64, "yuv420p", 10)),
        ("c.gif", ["--scenes", "5-", "--step", "19", "--size", "75x51", "--fps", "5"], ("gif", 75, 51, None, 5)),
        ("d.MP4", ["--scenes", "7", "--size", "64x48", "--set", "alpha : 30"], ("h264", 64, 48, "yuv420p", 1)),
    ]
    for name, options, expected in cases:
        path = os.path.join(movies, name)
        r = run([a.orbvue, "--movie", path] + options + [qz], env)
        if not check(r.returncode == 0, f"{name}: status {r.returncode}\n{r.stderr}"):
            continue
        got = probe(path)
        if expected[3] is None and got:
            got = got[:3] + (None,) + got[4:]
        check(got == expected, f"{name}: ffprobe says {got}, expected {expected}")
        check(f"wrote {path} ({expected[4]} frames" in r.stderr, f"{name}: the summary line: {r.stderr!r}")
    left = sorted(os.listdir(movies))
    check(left == sorted(c[0] for c in cases), f"the movie folder holds {left}: temporary files left behind?")

    # No ffmpeg at all.
    empty = os.path.join(out, "empty-path")
    os.makedirs(empty)
    r = run([a.orbvue, "--movie", os.path.join(out, "none.mp4"), "--size", "40x30", qz], dict(env, PATH=empty))
    check(r.returncode == 1 and "--movie needs the ffmpeg program" in r.stderr,
          f"no ffmpeg: status {r.returncode}, {r.stderr!r}")
    check(not os.path.exists(os.path.join(out, "none.mp4")), "no ffmpeg, and still a movie")

    # An ffmpeg that fails: its last lines shown, the older movie kept.
    fake = os.path.join(out, "failing")
    os.makedirs(fake)
    write_script(os.path.join(fake, "ffmpeg"),
                 "#!/bin/sh\necho 'first complaint' >&2\necho 'Unknown encoder libx264' >&2\nexit 1\n")
    older = os.path.join(movies, "a.mp4")
    with open(older, "rb") as f:
        before = f.read()
    r = run([a.orbvue, "--movie", older, "--size", "40x30", qz], dict(env, PATH=fake + os.pathsep + env["PATH"]))
    check(r.returncode == 1 and "ffmpeg failed (exit status 1)" in r.stderr and
          "ffmpeg: Unknown encoder libx264" in r.stderr and "ffmpeg: first complaint" in r.stderr,
          f"failing ffmpeg: status {r.returncode}, {r.stderr!r}")
    with open(older, "rb") as f:
        check(f.read() == before, "a failed run changed the older movie of that name")
    check(sorted(os.listdir(movies)) == left, f"a failed run left {sorted(os.listdir(movies))}")

    # Interrupted: an ffmpeg that reads slowly, and Ctrl+C once it has begun.
    slow = os.path.join(out, "slow")
    os.makedirs(slow)
    began = os.path.join(out, "began")
    write_script(os.path.join(slow, "ffmpeg"),
                 "#!/usr/bin/python3\nimport sys, time\n"
                 f"open({began!r}, 'w').close()\n"
                 "while sys.stdin.buffer.read(65536):\n    time.sleep(0.05)\n")
    target = os.path.join(movies, "stopped.webm")
    p = subprocess.Popen([a.orbvue, "--movie", target, "--size", "400x300", qz], env=dict(env, PATH=slow + os.pathsep + env["PATH"]),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + 30
    while not os.path.exists(began) and p.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    p.send_signal(signal.SIGINT)
    try:
        _, err = p.communicate(timeout=60)
        check(p.returncode == 128 + signal.SIGINT and "stopped; no movie was written" in err,
              f"interrupted: status {p.returncode}, {err!r}")
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        check(False, "an interrupted movie did not end")
    check(sorted(os.listdir(movies)) == left, f"an interrupted run left {sorted(os.listdir(movies))}")

    if failures:
        for f in failures:
            print("FAIL: " + f, file=sys.stderr)
        return 1
    print("all movie checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
