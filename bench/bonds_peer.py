#!/usr/bin/python3
"""Times general-purpose neighbour searches on the scenes of qzconv's bond
benchmark: the same three searches as the converter's bond passes (group-1
pairs closer than 2.0, group-1/group-2 pairs closer than 3.0, group-2 pairs
closer than 3.5, periodic box), on the same coordinates.

Usage (Debian's python, which sees python3-mdanalysis and python3-scipy):

    /usr/bin/python3 bench/bonds_peer.py COORDS [--reps R] [--peers LIST]

COORDS is the coordinate file `bonds_bench --write-coords COORDS` writes.
Each peer searches every scene R times (default 3); the time of a scene is
that of its three searches, coordinates already in the peer's own layout.
For each peer one line, for scripts:

    bonds PEER ms_per_scene M cpu_ms_per_scene C pairs P agree yes|no [ties T]

M is the median elapsed time of one scene, C the median processor time of
the thread (steadier on a busy machine; the peers run single-threaded here,
see bench/HISTORY.md), P the pairs closer than the cutoffs in
all scenes, `agree` whether P equals the bonds bonds_bench found in every
scene and pass. Pairs at a cutoff to rounding (T of them) may fall either
way and count as agreeing: within 5e-5 for MDAnalysis, which computes in
single precision; within 1e-9 relative for scipy, as the bond passes' own
formula subtracts the box length in floating point.

Peers (--peers, comma-separated; default both):
  mdanalysis_nsgrid  MDAnalysis.lib.distances.self_capped_distance for the two
                     same-group searches, capped_distance for the mixed one,
                     method 'nsgrid', box [L, L, L, 90, 90, 90]
  scipy_ckdtree      scipy.spatial.cKDTree with a periodic boxsize:
                     query_pairs for the same-group searches,
                     sparse_distance_matrix between the two trees for the
                     mixed one (coordinates wrapped into [0, L))

A coordinate file with a `cutoff C` line (bonds_bench --pair-bonds or
--cutoff) asks for one search over all atoms at that cut-off, as qzconv's
pair finder does for one type, with one count a scene:
  mdanalysis_nsgrid  self_capped_distance over all atoms (each pair once)
  mdanalysis_capped  capped_distance of all atoms against all atoms (each
                     pair twice and every atom with itself, as that call
                     returns them; counted once each here)
  scipy_ckdtree      query_pairs over all atoms

A peer whose package is missing is skipped with a note (exit status 0), and
MDAnalysis for a box of more than 5e7 cutoff cubes (its grid has a cell for
each, whatever the atoms: gigabytes for a box of 10,000 units).
Exit status 1 when a peer's pairs disagree with the file's, 2 on bad usage.
"""

import argparse
import statistics
import sys
import time
import warnings

CUTOFFS = (2.0, 3.0, 3.5)


class quiet(warnings.catch_warnings):
    """No warnings from the peers' packages (MDAnalysis installs filters of
    its own on import, so ignoring them is not enough)."""

    def __enter__(self):
        super().__enter__()
        warnings.showwarning = lambda *args, **kwargs: None
        return self

TIE = 5e-5


def read_coords(path):
    import numpy as np

    with open(path, "rb") as f:
        head = {}
        pairs = []
        while True:
            line = f.readline()
            if not line:
                raise ValueError("no 'data' line")
            words = line.decode("ascii").split()
            if not words:
                continue
            if words[0] == "data":
                break
            if words[0] == "pairs":
                pairs.append(tuple(int(w) for w in words[1:4]))
            else:
                head[words[0]] = words[1:]
        if "qzbonds" not in head:
            raise ValueError("not a coordinate file of bonds_bench")
        n1, n2 = int(head["n1"][0]), int(head["n2"][0])
        cutoff = float(head["cutoff"][0]) if "cutoff" in head else None
        box = [float(v) for v in head["box"]]
        scenes = int(head["scenes"][0])
        raw = np.fromfile(f, dtype="<i4", count=scenes * (n1 + n2) * 3)
    if raw.size != scenes * (n1 + n2) * 3:
        raise ValueError("the file ends early")
    hundredths = raw.reshape(scenes, n1 + n2, 3)
    return n1, n2, np.array(box), hundredths, pairs, cutoff


def time_scenes(search, scenes, reps):
    """Median elapsed and processor seconds of search(k) over all scenes and
    repetitions, and the results of each scene (from the first repetition)."""
    times, cpu, results = [], [], []
    for r in range(reps):
        for k in range(scenes):
            c0 = time.thread_time()
            t0 = time.perf_counter()
            result = search(k)
            times.append(time.perf_counter() - t0)
            cpu.append(time.thread_time() - c0)
            if r == 0:
                results.append(result)
    return (statistics.median(times), statistics.median(cpu)), results


def mdanalysis_peer(n1, n2, box, hundredths, reps):
    import numpy as np
    from MDAnalysis.lib.distances import capped_distance, self_capped_distance

    dims = np.array([box[0], box[1], box[2], 90.0, 90.0, 90.0], dtype=np.float64)
    frames = [(h * 0.01).astype(np.float32) for h in hundredths]
    g1 = [np.ascontiguousarray(f[:n1]) for f in frames]
    g2 = [np.ascontiguousarray(f[n1:]) for f in frames]

    def search(k):
        out = []
        if n1 >= 2:
            out.append(self_capped_distance(g1[k], CUTOFFS[0], box=dims, method="nsgrid"))
        else:
            out.append(None)
        if n1 >= 1 and n2 >= 1:
            out.append(capped_distance(g1[k], g2[k], CUTOFFS[1], box=dims, method="nsgrid"))
        else:
            out.append(None)
        if n2 >= 2:
            out.append(self_capped_distance(g2[k], CUTOFFS[2], box=dims, method="nsgrid"))
        else:
            out.append(None)
        return out

    def count(k, found):
        strict, ties = [0, 0, 0], 0
        for p, res in enumerate(found):
            if res is None:
                continue
            d = res[1]
            strict[p] = int(np.count_nonzero(d < CUTOFFS[p]))
            ties += int(np.count_nonzero(np.abs(d - CUTOFFS[p]) < TIE))
        return strict, ties

    median, results = time_scenes(search, len(frames), reps)
    counted = [count(k, r) for k, r in enumerate(results)]
    return median, [c[0] for c in counted], [c[1] for c in counted]


def scipy_peer(n1, n2, box, hundredths, reps):
    import numpy as np
    from scipy.spatial import cKDTree

    frames = [np.mod(h * 0.01, box) for h in hundredths]
    # np.mod can return exactly L for tiny negative inputs; the tree wants [0, L).
    for f in frames:
        f[f >= box] = 0.0
    g1 = [np.ascontiguousarray(f[:n1]) for f in frames]
    g2 = [np.ascontiguousarray(f[n1:]) for f in frames]
    # query_pairs and sparse_distance_matrix keep pairs at distance <= r; the
    # bond passes want < cutoff.
    radius = [c * (1 - 1e-12) for c in CUTOFFS]

    def search(k):
        t1 = cKDTree(g1[k], boxsize=box) if n1 >= 1 else None
        t2 = cKDTree(g2[k], boxsize=box) if n2 >= 1 else None
        a = t1.query_pairs(radius[0], output_type="ndarray") if n1 >= 2 else np.empty((0, 2))
        b = (t1.sparse_distance_matrix(t2, radius[1], output_type="ndarray")
             if t1 is not None and t2 is not None else np.empty(0))
        c = t2.query_pairs(radius[2], output_type="ndarray") if n2 >= 2 else np.empty((0, 2))
        return [len(a), len(b), len(c)]

    median, results = time_scenes(search, len(frames), reps)

    # Pairs at a cutoff to rounding: the bond passes' formula may put them
    # on either side (it subtracts the box length in floating point).
    def ties(k):
        t1 = cKDTree(g1[k], boxsize=box) if n1 >= 1 else None
        t2 = cKDTree(g2[k], boxsize=box) if n2 >= 1 else None
        near = 0
        for p, c in enumerate(CUTOFFS):
            lo, hi = c * (1 - 1e-9), c * (1 + 1e-9)
            if p == 1:
                if t1 is not None and t2 is not None:
                    near += t1.count_neighbors(t2, hi) - t1.count_neighbors(t2, lo)
            elif (t1 if p == 0 else t2) is not None:
                t = t1 if p == 0 else t2
                near += len(t.query_pairs(hi)) - len(t.query_pairs(lo))
        return near

    return median, results, [ties(k) for k in range(len(frames))]


def mdanalysis_pairs_peer(frames, box, cutoff, reps, both_ways):
    import numpy as np
    from MDAnalysis.lib.distances import capped_distance, self_capped_distance

    dims = np.array([box[0], box[1], box[2], 90.0, 90.0, 90.0], dtype=np.float64)
    coords = [np.ascontiguousarray((h * 0.01).astype(np.float32)) for h in frames]

    def search(k):
        if both_ways:
            return capped_distance(coords[k], coords[k], cutoff, box=dims, method="nsgrid")
        return self_capped_distance(coords[k], cutoff, box=dims, method="nsgrid")

    def count(res):
        pairs, d = res
        if both_ways:
            keep = pairs[:, 0] < pairs[:, 1]
            pairs, d = pairs[keep], d[keep]
        return [int(np.count_nonzero(d < cutoff))], int(np.count_nonzero(np.abs(d - cutoff) < TIE))

    median, results = time_scenes(search, len(coords), reps)
    counted = [count(r) for r in results]
    return median, [c[0] for c in counted], [c[1] for c in counted]


def scipy_pairs_peer(frames, box, cutoff, reps):
    import numpy as np
    from scipy.spatial import cKDTree

    coords = [np.mod(h * 0.01, box) for h in frames]
    for f in coords:
        f[f >= box] = 0.0
    radius = cutoff * (1 - 1e-12)

    def search(k):
        return [len(cKDTree(coords[k], boxsize=box).query_pairs(radius, output_type="ndarray"))]

    median, results = time_scenes(search, len(coords), reps)

    def ties(k):
        t = cKDTree(coords[k], boxsize=box)
        return len(t.query_pairs(cutoff * (1 + 1e-9))) - len(t.query_pairs(cutoff * (1 - 1e-9)))

    return median, results, [ties(k) for k in range(len(coords))]


PEERS = {
    "mdanalysis_nsgrid": ("MDAnalysis", mdanalysis_peer),
    "scipy_ckdtree": ("scipy", scipy_peer),
}
# With one cut-off over all atoms.
PAIR_PEERS = {
    "mdanalysis_nsgrid": ("MDAnalysis", lambda f, b, c, r: mdanalysis_pairs_peer(f, b, c, r, False)),
    "mdanalysis_capped": ("MDAnalysis", lambda f, b, c, r: mdanalysis_pairs_peer(f, b, c, r, True)),
    "scipy_ckdtree": ("scipy", scipy_pairs_peer),
}


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("coords")
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--peers", default=None)
    args = parser.parse_args(argv[1:])
    names = [p for p in (args.peers or ",".join(PEERS)).split(",") if p]
    unknown = [p for p in names if p not in PEERS and p not in PAIR_PEERS]
    if unknown or args.reps < 1:
        parser.error("unknown peer %s" % ",".join(unknown) if unknown else "--reps must be at least 1")

    try:
        import numpy  # noqa: F401
    except ImportError:
        print("note: numpy is not installed for %s; no peer timed" % sys.executable)
        return 0
    try:
        n1, n2, box, hundredths, ours, cutoff = read_coords(args.coords)
    except (OSError, ValueError, KeyError, IndexError) as e:
        print("bonds_peer: %s: %s" % (args.coords, e), file=sys.stderr)
        return 2

    if cutoff is not None and args.peers is None:
        names = list(PAIR_PEERS)
    status = 0
    for name in names:
        table = PAIR_PEERS if cutoff is not None else PEERS
        if name not in table:
            print("note: %s has no search for this file; skipped" % name)
            continue
        package, run = table[name]
        if name.startswith("mdanalysis"):
            # Its grid has a cell for every cutoff cube of the box (up to
            # 1290 a side), however few atoms: a big box takes gigabytes.
            cells = 1
            for length in box:
                cells *= min(max(int(length // ((cutoff or min(CUTOFFS)) + 0.001)), 1), 1290)
            if cells > 5e7:
                print("note: MDAnalysis would make a grid of %.2g cells for this box; %s skipped"
                      % (cells, name))
                continue
        try:
            with quiet():
                __import__(package)
        except ImportError:
            print("note: %s is not installed (Debian: python3-%s); %s skipped"
                  % (package, package.lower(), name))
            continue
        with quiet():
            if cutoff is not None:
                median, counts, ties = run(hundredths, box, cutoff, args.reps)
            else:
                median, counts, ties = run(n1, n2, box, hundredths, args.reps)
        total = sum(sum(c) for c in counts)
        agree = True
        for k, c in enumerate(counts):
            if k >= len(ours) or min(ours[k]) < 0:
                agree = False
                continue
            off = sum(abs(a - b) for a, b in zip(c, ours[k]))
            if off > ties[k]:
                agree = False
        line = "bonds %s ms_per_scene %.3f cpu_ms_per_scene %.3f pairs %d agree %s" % (
            name, median[0] * 1e3, median[1] * 1e3, total, "yes" if agree else "no")
        if any(ties):
            line += " ties %d" % sum(ties)
        print(line, flush=True)
        if not agree:
            status = 1
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
