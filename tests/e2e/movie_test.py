#!/usr/bin/python3
"""orbvue --movie with the real ffmpeg, read back with ffprobe.

MP4, WebM and GIF: the number of frames and their size (odd sizes rounded up
to even ones where the codec's yuv420p needs them), nothing but the movie
left in its folder. Then the failures: no ffmpeg on PATH, an ffmpeg that
fails (its last lines shown, an older movie of that name kept), and an
interrupted run (no movie, no temporary file), and a disk that fills up
(a small tmpfs, when this test may mount one).

Before those, with fake ffmpeg programs on PATH (no real ffmpeg needed): one
that reports a failed trailer and still ends with status 0, ones that stop
reading (the run gives up after the stall limit, lowered here through
ORBVUE_FFMPEG_STALL_SECONDS), signals sent to orbvue alone while it waits on
such an ffmpeg (even one that ignores SIGTERM), and a named pipe as the
movie's name.

  movie_test.py --orbvue EXE --qzconv EXE --example ka2048.txt --out DIR

Exits 77 (skipped) after the fake ffmpeg checks when ffmpeg or ffprobe is
not installed.
"""

import argparse
import os
import shutil
import signal
import stat
import subprocess
import sys
import time

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(argv, env=None, timeout=120):
    """The finished run, or None (a failure noted) when it was still running after `timeout` s."""
    try:
        return subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              errors="replace", timeout=timeout)
    except subprocess.TimeoutExpired:
        failures.append(f"{' '.join(argv)}: still running after {timeout} s")
        return None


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


def alive(pid):
    """True while `pid` runs (a zombie nobody waits for counts as ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, IndexError):
        return False


def fake_ffmpeg(out, name, text):
    """A folder holding a program named ffmpeg, to go first on PATH."""
    folder = os.path.join(out, "fake-" + name)
    os.makedirs(folder, exist_ok=True)
    write_script(os.path.join(folder, "ffmpeg"), text)
    return folder


def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read().strip() or 0)
    except (FileNotFoundError, ValueError):
        return 0


def end_leftover(pid, what):
    """A fake ffmpeg orbvue failed to end: reported, then ended here."""
    if pid and alive(pid):
        check(False, f"{what}: ffmpeg (pid {pid}) still runs after orbvue ended")
        os.kill(pid, signal.SIGKILL)


def check_fake_encoders(a, qz, env, out):
    work = os.path.join(out, "fakes")
    os.makedirs(work)
    older = os.path.join(work, "older.webm")
    pidfile = os.path.join(work, "ffmpeg.pid")

    def prepare():
        with open(older, "wb") as f:
            f.write(b"an older movie")
        if os.path.exists(pidfile):
            os.remove(pidfile)

    def unchanged(what):
        with open(older, "rb") as f:
            check(f.read() == b"an older movie", f"{what}: the older movie was changed")
        left = sorted(n for n in os.listdir(work) if n != "ffmpeg.pid")
        check(left == ["older.webm"], f"{what}: the folder holds {left}")

    # ffmpeg 5.1 on a full disk: "Error writing trailer ..." and status 0.
    # The file name is the last argument, with or without "file:".
    trailer = fake_ffmpeg(out, "trailer", f"""#!/usr/bin/python3
import sys
while sys.stdin.buffer.read(1 << 16):
    pass
name = sys.argv[-1]
with open(name[5:] if name.startswith("file:") else name, "wb") as f:
    f.write(b"half a movie")
print("Error writing trailer of " + name + ": No space left on device", file=sys.stderr)
""")
    prepare()
    r = run([a.orbvue, "--movie", older, "--scenes", "0-9", "--size", "40x30", qz],
            dict(env, PATH=trailer + os.pathsep + env["PATH"]), timeout=60)
    check(r is not None and r.returncode == 1 and "ffmpeg: Error writing trailer of" in r.stderr and
          "wrote" not in r.stderr, f"a trailer that could not be written: {r and r.returncode}, {r and r.stderr!r}")
    unchanged("a trailer that could not be written")

    # ffmpeg that stops reading: at once, and after the last picture (it
    # never ends). The run gives up on it after the stall limit.
    hang = fake_ffmpeg(out, "hang", f"#!/bin/sh\necho $$ > {pidfile}\nexec sleep 3600\n")
    never_ends = fake_ffmpeg(out, "never-ends", f"""#!/usr/bin/python3
import os, sys, time
open({pidfile!r}, "w").write(str(os.getpid()))
while sys.stdin.buffer.read(1 << 16):
    pass
time.sleep(3600)
""")
    for what, folder, scenes in (("an ffmpeg that reads nothing", hang, "0-"),
                                 ("an ffmpeg that never ends", never_ends, "0-2")):
        prepare()
        start = time.monotonic()
        r = run([a.orbvue, "--movie", older, "--scenes", scenes, "--size", "400x300", qz],
                dict(env, PATH=folder + os.pathsep + env["PATH"], ORBVUE_FFMPEG_STALL_SECONDS="1"), timeout=60)
        seconds = time.monotonic() - start
        if r is not None:
            check(r.returncode == 1 and "ffmpeg made no progress for 1 s; stopped; no movie was written" in r.stderr,
                  f"{what}: status {r.returncode}, {r.stderr!r}")
            check(seconds < 20, f"{what}: {seconds:.1f} s for a stall limit of 1 s")
        end_leftover(read_pid(pidfile), what)
        unchanged(what)

    # A terminating signal sent to orbvue alone (not to its process group)
    # while it waits on an ffmpeg that reads nothing: ffmpeg is ended (with
    # SIGKILL when it ignores SIGTERM), the temporary movie removed.
    stubborn = fake_ffmpeg(out, "stubborn", f"""#!/usr/bin/python3
import os, signal, time
for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(s, signal.SIG_IGN)
open({pidfile!r}, "w").write(str(os.getpid()))
time.sleep(3600)
""")
    for sig, folder in ((signal.SIGTERM, hang), (signal.SIGINT, stubborn), (signal.SIGHUP, hang)):
        what = f"{signal.Signals(sig).name} with {os.path.basename(folder)}"
        prepare()
        p = subprocess.Popen([a.orbvue, "--movie", older, "--size", "400x300", qz],
                             env=dict(env, PATH=folder + os.pathsep + env["PATH"]), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 30
        while not read_pid(pidfile) and p.poll() is None and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(0.3)  # orbvue now waits on the full pipe
        start = time.monotonic()
        p.send_signal(sig)
        try:
            _, err = p.communicate(timeout=15)
            check(p.returncode == 128 + sig and "stopped; no movie was written" in err,
                  f"{what}: status {p.returncode}, {err!r}")
            check(time.monotonic() - start < 10, f"{what}: {time.monotonic() - start:.1f} s to end")
        except subprocess.TimeoutExpired:
            p.kill()
            p.communicate()
            check(False, f"{what}: orbvue did not end")
        end_leftover(read_pid(pidfile), what)
        unchanged(what)

    # A named pipe under the movie's name: refused, not replaced, nothing waited on.
    fifo = os.path.join(work, "pipe.mp4")
    os.mkfifo(fifo)
    r = run([a.orbvue, "--movie", fifo, "--scenes", "0-1", "--size", "40x30", qz],
            dict(env, PATH=trailer + os.pathsep + env["PATH"]), timeout=20)
    check(r is not None and r.returncode == 1 and f"cannot write {fifo}: it is not a plain file" in r.stderr,
          f"a named pipe as the movie: {r and r.returncode}, {r and r.stderr!r}")
    check(stat.S_ISFIFO(os.lstat(fifo).st_mode), "the named pipe was replaced")
    os.remove(fifo)


def mount_tmpfs(path, size):
    """A tmpfs of `size` at `path`; False (with the reason printed) when it cannot be had."""
    os.makedirs(path, exist_ok=True)
    if os.geteuid() != 0 or not shutil.which("mount"):
        print(f"note: no tmpfs at {path} (not root): the full-disk checks are skipped")
        return False
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", path], capture_output=True, text=True)
    if r.returncode != 0:
        print(f"note: cannot mount a tmpfs ({r.stderr.strip()}): the full-disk checks are skipped")
        return False
    return True


def fill_leaving(path, room):
    """Fills the file system of `path` with the file `path`, then frees `room` bytes of it."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    block = b"\0" * (64 << 10)
    try:
        while True:
            os.write(fd, block)
    except OSError:
        pass
    finally:
        os.close(fd)
    os.truncate(path, max(0, os.path.getsize(path) - room))


def check_full_disk(a, qz, env, out):
    """Movies on a 5 MB tmpfs filled but for a little room: status 1, the older movie kept."""
    disk = os.path.join(out, "small-disk")
    if not mount_tmpfs(disk, "5m"):
        return
    try:
        for ext in ("mp4", "webm", "gif"):
            older = os.path.join(disk, "older." + ext)
            with open(older, "wb") as f:
                f.write(b"an older movie")
            ballast = os.path.join(disk, "ballast")
            fill_leaving(ballast, 48 << 10)  # some room, not enough
            r = run([a.orbvue, "--movie", older, "--size", "320x240", qz], env)
            check(r is not None and r.returncode == 1 and "no movie was written" in r.stderr and
                  "wrote" not in r.stderr, f"full disk, .{ext}: {r and r.returncode}, {r and r.stderr!r}")
            with open(older, "rb") as f:
                check(f.read() == b"an older movie", f"full disk, .{ext}: the older movie was changed")
            left = sorted(os.listdir(disk))
            check(left == ["ballast", "older." + ext], f"full disk, .{ext}: the disk holds {left}")
            os.remove(older)
            os.remove(ballast)
    finally:
        subprocess.run(["umount", disk])


def main():
    ap = argparse.ArgumentParser()
    for name in ("orbvue", "qzconv", "example", "out"):
        ap.add_argument("--" + name, required=True)
    a = ap.parse_args()
    out = os.path.abspath(a.out)
    if os.path.ismount(os.path.join(out, "small-disk")):
        subprocess.run(["umount", os.path.join(out, "small-disk")])
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "ORBVUE_FFMPEG_STALL_SECONDS")}
    qz = os.path.join(out, "ka2048.qz")
    if run([a.qzconv, a.example, qz]).returncode != 0:
        print("cannot convert the example", file=sys.stderr)
        return 1

    check_fake_encoders(a, qz, env, out)
    if not shutil.which("ffmpeg") or not shutil.which("ffprobe"):
        for f in failures:
            print("FAIL: " + f, file=sys.stderr)
        print("ffmpeg or ffprobe is not installed: the checks with the real ffmpeg are skipped")
        return 1 if failures else 77

    movies = os.path.join(out, "movies")
    os.makedirs(movies)
    cases = [
        # name, options, expected (codec, width, height, pixel format, frames)
        ("a.mp4", ["--scenes", "0-11", "--size", "161x121", "--fps", "12"], ("h264", 162, 122, "yuv420p", 12)),
        ("b.webm", ["--scenes", "10-29", "--step", "2", "--size", "96x64"], ("vp9", 96, 64, "yuv420p", 10)),
        ("c.gif", ["--scenes", "5-", "--step", "19", "--size", "75x51", "--fps", "5"], ("gif", 75, 51, None, 5)),
        ("d.MP4", ["--scenes", "7", "--size", "64x48", "--set", "alpha : 30"], ("h264", 64, 48, "yuv420p", 1)),
        ("e.mp4", ["--scenes", "0-3", "--size", "161x121", "--antialias", "2"], ("h264", 162, 122, "yuv420p", 4)),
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

    check_full_disk(a, qz, env, out)

    if failures:
        for f in failures:
            print("FAIL: " + f, file=sys.stderr)
        return 1
    print("all movie checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
