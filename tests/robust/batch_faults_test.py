#!/usr/bin/python3
"""Hostile and unlucky inputs to orbvue's batch modes, run as a user would.

Each case crafts a file (or takes a real trajectory converted by qzconv and
damages it), runs the real program and checks its exit status, its message
and what it wrote. Every run is timed and its peak memory taken from the
kernel (wait4); the figures are printed, and memory is checked against a
bound when the program is not built with the sanitizers (which multiply it).
A run that does not end within a generous time is a hang and fails.

  batch_faults_test.py --orbvue EXE --qzconv EXE --example ka2048.txt --out DIR [--sanitized]
"""

import argparse
import fcntl
import os
import resource
import shutil
import signal
import stat
import struct
import subprocess
import sys
import threading
import time

HANG = 300.0  # seconds: a run this long is taken for a hang
RSS_BOUND_MB = 500

MAGIC01 = b"QZ-01 /Velta-Dorvanek Laboratory"
MAGIC32 = b"QZ-32 /Velta-Dorvanek Laboratory"

failures = []
figures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


def run(args, name, env=None, preexec=None, expect_rss=True):
    """Runs orbvue with args; returns (status, stdout, stderr, seconds, max RSS in MB)."""
    start = time.monotonic()
    proc = subprocess.Popen(
        args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
        env=env, preexec_fn=preexec)
    out = []

    def drain(stream, into):
        into.append(stream.read())

    streams = ([], [])
    threads = [threading.Thread(target=drain, args=(proc.stdout, streams[0])),
               threading.Thread(target=drain, args=(proc.stderr, streams[1]))]
    for t in threads:
        t.start()
    deadline = start + HANG
    status = None
    while status is None:
        pid, raw, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid == proc.pid:
            status = os.waitstatus_to_exitcode(raw)
            break
        if time.monotonic() > deadline:
            proc.kill()
            pid, raw, usage = os.wait4(proc.pid, 0)
            status = "hang"
            break
        time.sleep(0.02)
    proc.returncode = status if isinstance(status, int) else -9
    for t in threads:
        t.join()
    seconds = time.monotonic() - start
    rss = usage.ru_maxrss / 1024.0
    figures.append((name, seconds, rss))
    stdout = streams[0][0].decode(errors="replace")
    stderr = streams[1][0].decode(errors="replace")
    check(status != "hang", f"{name}: no end after {HANG:.0f} s")
    if expect_rss and not ARGS.sanitized:
        check(rss < RSS_BOUND_MB, f"{name}: peak memory {rss:.0f} MB, more than {RSS_BOUND_MB} MB")
    check(not (isinstance(status, int) and status < 0), f"{name}: killed by signal {status}\n{stderr[-2000:]}")
    return status, stdout, stderr, seconds, rss


def qz32(atoms, radii, bounds=(-50, 50, -50, 50, -50, 50), scenes=1, bonds=0):
    """A format 32 file, MolType 0: atoms = [(colour, x, y, z)] in hundredths."""
    head = MAGIC32 + struct.pack("<iiii", 0, len(atoms), bonds, scenes)
    head += struct.pack("<8d", *bounds, 0.0, 1.0)
    head += struct.pack(f"<{len(radii)}d", *radii)
    scene = b"".join(struct.pack("<Biii", c, x, y, z) for c, x, y, z in atoms)
    scene += b"".join(struct.pack("<Bii", 255, 0, 0) for _ in range(bonds))
    return head + scene * scenes


def bmp_size(path):
    with open(path, "rb") as f:
        data = f.read(26)
    check(data[:2] == b"BM", f"{path} is no BMP file")
    return struct.unpack("<ii", data[18:26])


def convert_example(work):
    """The real example, converted by qzconv."""
    qz = os.path.join(work, "real.qz")
    r = subprocess.run([ARGS.qzconv, ARGS.example, qz], capture_output=True)
    if r.returncode != 0:
        sys.exit(f"qzconv failed: {r.stdout.decode()} {r.stderr.decode()}")
    return qz


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def png_size(path):
    """Width and height of a PNG file, from its header."""
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24]) if head[:8] == b"\x89PNG\r\n\x1a\n" else None


def parts_in(folder):
    """Temporary files of a replacement (NAME.partPID-N) in `folder`."""
    return [f for f in os.listdir(folder) if ".part" in f] if os.path.isdir(folder) else []


def check_named_pipe_targets(work, real):
    """A named pipe under an output's name: refused at once, left as it was."""
    pipes = os.path.join(work, "pipes")
    os.makedirs(pipes)
    cases = [(["--export", os.path.join(pipes, "pipe." + ext)] + extra, os.path.join(pipes, "pipe." + ext))
             for ext, extra in (("bmp", []), ("png", []), ("png", ["--transparent"]), ("emf", []), ("gra", []))]
    # A pipe among the pictures of a folder drawn over.
    for fmt, extra in (("bmp", []), ("png", ["--transparent"])):
        folder = os.path.join(pipes, f"frames-{fmt}{'-'.join(extra)}")
        os.makedirs(folder)
        cases.append((["--render", folder, "--overwrite", "--scenes", "0-2", "--format", fmt] + extra,
                      os.path.join(folder, "0001." + fmt)))
    for args, fifo in cases:
        if not os.path.exists(fifo):
            os.mkfifo(fifo)
        name = "named pipe: " + " ".join(a.replace(work + "/", "") for a in args)
        status, _, err, seconds, _ = run([ARGS.orbvue] + args + ["--size", "60x40", real], name)
        check(status == 1 and "it is not a plain file" in err and os.path.basename(fifo) in err,
              f"{name}: status {status}, {err!r}")
        check(seconds < 30, f"{name}: {seconds:.0f} s: waited on the pipe?")
        check(stat.S_ISFIFO(os.lstat(fifo).st_mode), f"{name}: the pipe was replaced")
        check(not parts_in(os.path.dirname(fifo)), f"{name}: temporary files left")


def check_full_standard_output(real):
    """--info into a full disk (/dev/full): the facts are lost, the status says so."""
    for extra in ([], ["--json"]):
        with open("/dev/full", "w") as full:
            r = subprocess.run([ARGS.orbvue, "--info"] + extra + [real], stdout=full, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, timeout=HANG)
        err = r.stderr.decode(errors="replace")
        check(r.returncode == 1 and "cannot write the facts to standard output: No space left on device" in err,
              f"--info {' '.join(extra)} into /dev/full: status {r.returncode}, {err!r}")


def check_render_folder_lock(work, real):
    """A folder another run is filling is refused; pieces named by scene may share one."""
    folder = os.path.join(work, "locked")
    os.makedirs(folder)
    holder = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for kind, args, refused in ((fcntl.LOCK_EX, ["--name-by-scene"], True),
                                    (fcntl.LOCK_SH, [], True),
                                    (fcntl.LOCK_SH, ["--name-by-scene", "--overwrite"], False),
                                    (fcntl.LOCK_SH, ["--start-number", "0", "--overwrite"], False)):
            fcntl.flock(holder, kind)
            name = f"--render {' '.join(args)} into a folder locked {'shared' if kind == fcntl.LOCK_SH else 'alone'}"
            before = sorted(os.listdir(folder))
            status, _, err, _, _ = run([ARGS.orbvue, "--render", folder, "--scenes", "0-1", "--size", "40x30"] + args
                                       + [real], name)
            if refused:
                check(status == 1 and "is being filled by another orbvue run" in err and
                      sorted(os.listdir(folder)) == before, f"{name}: status {status}, {err!r}, {os.listdir(folder)}")
            else:
                check(status == 0 and sorted(os.listdir(folder)) == ["0000.bmp", "0001.bmp"],
                      f"{name}: status {status}, {err!r}, {os.listdir(folder)}")
            fcntl.flock(holder, fcntl.LOCK_UN)
    finally:
        os.close(holder)

    # Two real runs into one new folder: the second is refused while the
    # first draws, and the first finishes whole.
    # (The first draws slowly enough, some 0.15 s a picture, to be still at
    # work when the second has ended.)
    folder = os.path.join(work, "two_runs")
    slow = ["--format", "png", "--transparent", "--png-level", "9", "--size", "1200x900", "--scenes", "0-29"]
    first = subprocess.Popen([ARGS.orbvue, "--render", folder] + slow + [real],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while not (os.path.isdir(folder) and os.listdir(folder)) and first.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
    status, _, err, _, _ = run([ARGS.orbvue, "--render", folder, "--overwrite", "--scenes", "0-1", "--format", "png",
                                "--size", "40x30", real], "a second --render into the same folder")
    still = first.poll() is None
    _, first_err = first.communicate(timeout=HANG)
    pictures = sorted(os.listdir(folder))
    check(status == 1 and "is being filled by another orbvue run" in err, f"second run: status {status}, {err!r}")
    check(still, "the first run had ended before the second did: nothing was shown")
    check(first.returncode == 0 and pictures == [f"{i:04d}.png" for i in range(30)],
          f"first run: status {first.returncode}, {first_err!r}, {len(pictures)} files")
    check(all(png_size(os.path.join(folder, p)) == (1200, 900) for p in pictures),
          "a picture of the second run is among the first run's")


def check_signals_during_render(work, real):
    """SIGTERM, SIGINT or SIGHUP to orbvue alone during --render: it ends by that
    signal and leaves no temporary file, whenever the signal comes."""
    cases = [(signal.SIGTERM, ["--format", "bmp"], 1), (signal.SIGTERM, ["--format", "bmp"], 6),
             (signal.SIGTERM, ["--format", "bmp"], 20), (signal.SIGINT, ["--format", "png"], 3),
             (signal.SIGHUP, ["--format", "png", "--transparent"], 3), (signal.SIGTERM, ["--format", "bmp"], 0)]
    for n, (sig, args, after) in enumerate(cases):
        folder = os.path.join(work, f"signalled{n}")
        name = f"{signal.Signals(sig).name} after {after} pictures, {' '.join(args)}"
        p = subprocess.Popen([ARGS.orbvue, "--render", folder, "--size", "1600x1200"] + args + [real],
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 60
        while p.poll() is None and time.monotonic() < deadline:
            done = os.listdir(folder) if os.path.isdir(folder) else []
            if len([f for f in done if ".part" not in f]) >= after and (after or parts_in(folder)):
                break
            time.sleep(0.002)
        p.send_signal(sig)
        try:
            _, err = p.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            _, err = p.communicate()
            check(False, f"{name}: still running 30 s after the signal")
        check(p.returncode in (-sig, 128 + sig), f"{name}: status {p.returncode}, {err.decode(errors='replace')!r}")
        left = parts_in(folder)
        check(not left, f"{name}: temporary files left: {left}")


def check_small_disk(work, real):
    """A 5 MB tmpfs that fills up under --transparent PNGs and --render: status 1,
    the reason named, older files kept, no temporary file (root only)."""
    disk = os.path.join(work, "small-disk")
    os.makedirs(disk)
    if os.geteuid() != 0:
        print("note: not root, no tmpfs: the small-disk checks are skipped")
        return
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=5m", "tmpfs", disk], capture_output=True, text=True)
    if r.returncode != 0:
        print(f"note: cannot mount a tmpfs ({r.stderr.strip()}): the small-disk checks are skipped")
        return
    try:
        older = write(os.path.join(disk, "older.png"), b"older")
        # Filled but for 64 KiB: room for no picture of these sizes.
        ballast = os.path.join(disk, "ballast")
        fd = os.open(ballast, os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while True:
                os.write(fd, b"\0" * (64 << 10))
        except OSError:
            pass
        finally:
            os.close(fd)
        os.truncate(ballast, os.path.getsize(ballast) - (64 << 10))
        status, _, err, _, _ = run([ARGS.orbvue, "--export", older, "--transparent", "--size", "1000x1000", real],
                                   "small disk: --export --transparent")
        check(status == 1 and "No space left on device" in err and "Unknown error" not in err,
              f"small disk, --transparent: status {status}, {err!r}")
        check(open(older, "rb").read() == b"older", "small disk, --transparent: the older picture was changed")
        for args in (["--format", "png", "--transparent"], ["--format", "bmp"]):
            folder = os.path.join(disk, "frames")
            status, _, err, _, _ = run([ARGS.orbvue, "--render", folder, "--size", "640x480"] + args + [real],
                                       f"small disk: --render {' '.join(args)}")
            check(status == 1 and "No space left on device" in err, f"small disk, --render {args}: {status} {err!r}")
            check(not parts_in(folder), f"small disk, --render {args}: temporary files left")
            shutil.rmtree(folder)
        check(sorted(os.listdir(disk)) == ["ballast", "older.png"], f"small disk: left {os.listdir(disk)}")
    finally:
        subprocess.run(["umount", disk])


def main():
    work = ARGS.out
    if os.path.ismount(os.path.join(work, "small-disk")):
        subprocess.run(["umount", os.path.join(work, "small-disk")])
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    orbvue = ARGS.orbvue

    # 32,769 distinct radii: more classes than a 16-bit index holds.
    n = 32769
    atoms = [(i % 16, (i % 181 - 90) * 50, (i // 181 % 181 - 90) * 50, 0) for i in range(n)]
    many = write(os.path.join(work, "radii32769.qz"), qz32(atoms, [0.5 + 1e-4 * i for i in range(n)]))
    for ext in ("bmp", "emf", "gra"):
        out = os.path.join(work, f"radii32769.{ext}")
        status, _, err, _, _ = run([orbvue, "--export", out, many], f"32769 radii --export .{ext}")
        check(status == 0 and os.path.getsize(out) > 0, f"32769 radii, --export .{ext}: status {status}\n{err}")
    status, out, err, _, _ = run([orbvue, "--info", many], "32769 radii --info")
    check(status == 0 and "visible atoms" in out and "radius classes  32769" in out, f"32769 radii --info: {status}\n{out}{err}")

    # 300 huge distinct radii, one place: sprites bounded by the picture.
    huge = write(os.path.join(work, "huge300.qz"),
                 qz32([(i % 16, 0, 0, 0) for i in range(300)], [1000.0 + i for i in range(300)]))
    out = os.path.join(work, "huge300.bmp")
    status, _, err, _, _ = run([orbvue, "--export", out, huge], "300 huge radii --export")
    check(status == 0 and bmp_size(out) == (500, 400), f"300 huge radii: status {status}\n{err}")
    if not ARGS.sanitized:  # the largest picture, its memory measured (some 10 s)
        out = os.path.join(work, "huge300big.bmp")
        status, _, err, _, _ = run([orbvue, "--export", out, "--size", "8192x8192", huge],
                                   "300 huge radii --export 8192x8192")
        check(status == 0 and bmp_size(out) == (8192, 8192), f"300 huge radii at 8192x8192: status {status}\n{err}")
        os.remove(out)

    # A real trajectory with the high byte of its atom count flipped: a
    # radius table of tens of thousands of garbage values.
    real = convert_example(work)
    data = bytearray(open(real, "rb").read())
    data[35] ^= 0xFF
    flipped = write(os.path.join(work, "flip35.qz"), bytes(data))
    status, out, err, _, _ = run([orbvue, "--info", flipped], "flipped atom count --info")
    check(status in (0, 1) and ("scenes" in out or "cannot be shown" in err),
          f"flipped atom count --info: status {status}\n{out}{err}")
    status, _, err, _, _ = run([orbvue, "--export", os.path.join(work, "flip35.bmp"), flipped],
                               "flipped atom count --export")
    check(status in (0, 1), f"flipped atom count --export: status {status}\n{err}")

    # Settings and sizes beyond the picture limit.
    cfg = write(os.path.join(work, "wide.cfg"), b"width : 30000\nheight : 30000\n")
    out = os.path.join(work, "wide.bmp")
    status, _, err, _, _ = run([orbvue, "--export", out, "--cfg", cfg, real], "settings 30000 x 30000")
    check(status == 0 and bmp_size(out) == (500, 400) and "8192" in err,
          f"settings 30000 x 30000: status {status}, {err}")
    status, _, err, _, _ = run([orbvue, "--export", out, "--size", "9000x100", real], "--size 9000x100")
    check(status == 2 and "8192" in err, f"--size 9000x100: status {status}, {err}")

    # Settings that once overflowed integers in the box, the balls, the
    # labels, the time text and the metafile (the sanitizer build aborts on
    # any overflow).
    overflows = {
        "growth": "expand speed x : 100000\nexpand speed y : 100000\nexpand speed z : 100000\n"
                  "scene : 90\nframe(off=0) : 1\n",
        "magnification": "magnification : 1e308\nthick bond(off=0) : 1\nnumber(off=0) : 1\ntime(off=0) : 1\n",
        "time text": "time(off=0) : 1\ntime position y : 2147483647\ntime position x : -2147483648\n",
        "shift": "number(off=0) : 1\nshift right : 2147483647\nshift up : -2147483648\n",
    }
    for name, text in overflows.items():
        cfg = write(os.path.join(work, "overflow.cfg"), text.encode())
        for ext in ("bmp", "emf", "gra"):
            out = os.path.join(work, f"overflow.{ext}")
            status, _, err, _, _ = run([orbvue, "--export", out, "--cfg", cfg, real], f"settings: {name}, .{ext}")
            check(status == 0 and "runtime error" not in err, f"settings {name}, .{ext}: status {status}\n{err[-3000:]}")

    # A settings file of 100 MB of lines holding only ":".
    colons = os.path.join(work, "colons.cfg")
    with open(colons, "wb") as f:
        chunk = b":\n" * (1 << 20)
        for _ in range(50):
            f.write(chunk)
    status, _, err, _, _ = run([orbvue, "--export", out, "--cfg", colons, real], "100 MB settings of colons")
    check(status == 0 and "too long" in err, f"100 MB settings: status {status}, {err}")
    os.remove(colons)

    # Named pipes where files are expected: refused at once, never waited on.
    fifo = os.path.join(work, "pipe.qz")
    os.mkfifo(fifo)
    status, _, err, _, _ = run([orbvue, "--info", fifo], "named pipe as trajectory")
    check(status == 1 and "regular file" in err, f"named pipe: status {status}, {err}")
    fifo_cfg = os.path.join(work, "real.cfg")
    os.mkfifo(fifo_cfg)  # where the trajectory's own settings would be
    status, _, err, _, _ = run([orbvue, "--info", real], "named pipe as settings")
    check(status == 0, f"named pipe as settings file: status {status}, {err}")
    os.remove(fifo_cfg)

    # A write that runs out of space leaves no file behind, and an older file
    # of the same name as it was.
    def small_files():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))

    for ext, extra in (("bmp", []), ("png", []), ("emf", []), ("png", ["--transparent"])):
        target = os.path.join(work, f"full.{ext}")
        name = f"disk full --export .{ext} {' '.join(extra)}".rstrip()
        status, _, err, _, _ = run([orbvue, "--export", target, "--size", "400x400"] + extra + [many], name,
                                   preexec=small_files)
        check(status == 1 and not os.path.exists(target), f"{name}: status {status}, left a file: {err}")
        check(f"Cannot write {target}: File too large" in err and "Unknown error" not in err,
              f"{name}: the message does not give the reason: {err!r}")
        write(target, b"older")
        run([orbvue, "--export", target, "--size", "400x400"] + extra + [many], f"{name} over a file",
            preexec=small_files)
        check(open(target, "rb").read() == b"older", f"{name}: the older file was changed")
        os.remove(target)
    frames = os.path.join(work, "frames")
    status, _, err, _, _ = run([orbvue, "--render", frames, "--size", "400x400", real], "disk full --render",
                               preexec=small_files)
    check(status == 1 and os.listdir(frames) == [], f"disk full --render: status {status}, {os.listdir(frames)}")
    leftovers = [f for f in os.listdir(work) if ".part" in f]
    check(not leftovers, f"temporary files left: {leftovers}")

    # A trajectory cut short while a run draws it: an error, not repeated
    # scenes, for every mode that draws scene after scene.
    small = [(i % 16, i * 30 - 3000, 0, 0) for i in range(200)]
    scene_bytes = 13 * 200
    header_bytes = 112 + 8 * 200

    def cut_during(name, args, started, leftovers):
        cut = os.path.join(work, "shrinking.qz")
        write(cut, qz32(small, [1.0] * 200, scenes=3000))
        start = time.monotonic()
        proc = subprocess.Popen([orbvue] + args + [cut], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        while not started() and proc.poll() is None:
            time.sleep(0.005)
        os.truncate(cut, header_bytes + 5 * scene_bytes + 7)
        try:
            _, err = proc.communicate(timeout=HANG)
        except subprocess.TimeoutExpired:
            proc.kill()
            _, err = proc.communicate()
        err = err.decode(errors="replace")
        figures.append((f"trajectory cut during {name}", time.monotonic() - start, 0))
        left = leftovers()
        check(proc.returncode == 1 and "cannot be read" in err and left,
              f"cut during {name}: status {proc.returncode}, {err[-500:]}")

    frames = os.path.join(work, "cut_frames")
    cut_during("--render", ["--render", frames],
               lambda: os.path.exists(os.path.join(frames, "0000.bmp")),
               lambda: len(os.listdir(frames)) < 3000)
    alpha = os.path.join(work, "cut_alpha")
    cut_during("--render --transparent", ["--render", alpha, "--format", "png", "--transparent"],
               lambda: os.path.exists(os.path.join(alpha, "0000.png")),
               lambda: len(os.listdir(alpha)) < 3000)
    if shutil.which("ffmpeg"):
        movie = os.path.join(work, "cut.mp4")
        # Its temporary file appears when the encoder starts.
        cut_during("--movie", ["--movie", movie],
                   lambda: any(f.startswith("cut.mp4.part") for f in os.listdir(work)),
                   lambda: not os.path.exists(movie) and not any(f.startswith("cut.mp4.part") for f in os.listdir(work)))

    check_named_pipe_targets(work, real)
    check_full_standard_output(real)
    check_render_folder_lock(work, real)
    check_signals_during_render(work, real)
    check_small_disk(work, real)

    print("\n%-40s %8s %10s" % ("case", "seconds", "peak MB"))
    for name, seconds, rss in figures:
        print("%-40s %8.2f %10.0f" % (name, seconds, rss))
    if failures:
        print(f"\n{len(failures)} failed", file=sys.stderr)
        sys.exit(1)
    print("\nall cases passed")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--orbvue", required=True)
    parser.add_argument("--qzconv", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--sanitized", action="store_true")
    ARGS = parser.parse_args()
    main()
