#!/usr/bin/env python3
"""The README's pictures for papers and talks, made by
scripts/example_pictures.sh with the programs under test: the paper picture
is black on white with a framed legend in its bottom-left corner and smooth
edges, and the slide picture has a transparent background whose ball edges
are partly transparent."""
import argparse
import os
import subprocess
import sys

from PIL import Image


def fail(why):
    print("FAIL:", why, flush=True)
    sys.exit(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--script", required=True)
    ap.add_argument("--bin", required=True)
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    run = subprocess.run(["bash", a.script, a.bin, a.out], capture_output=True, text=True, timeout=120)
    if run.returncode != 0:
        fail(f"the script ended with {run.returncode}: {run.stderr}")

    paper = Image.open(os.path.join(a.out, "paper.png")).convert("RGB")
    if paper.size != (1200, 900):
        fail(f"paper.png is {paper.size}")
    px = paper.load()
    w, h = paper.size
    white = sum(1 for y in range(0, h, 4) for x in range(0, w, 4) if px[x, y] == (255, 255, 255))
    if white < (w // 4) * (h // 4) // 3:
        fail("paper.png is not on white")
    # Smooth edges: many more colours than the few the sprites have.
    colours = len(set(paper.getdata()))
    if colours < 1000:
        fail(f"paper.png has {colours} colours: not smoothed")
    # The legend's frame: the dark foreground colour, one window pixel, on the
    # left of the bottom-left corner's box, whose inside is white.
    column = [px[x, h - 40] for x in range(0, 40)]
    if not any(max(c) < 100 for c in column):
        fail(f"no dark legend frame near the bottom-left corner: {column}")
    # The fitted box reaches near the picture's edges.
    dark = [(x, y) for y in range(0, h, 2) for x in range(0, w, 2) if max(px[x, y]) < 100]
    xs = [p[0] for p in dark]
    ys = [p[1] for p in dark]
    if max(max(xs) - min(xs), max(ys) - min(ys)) < 0.85 * min(w, h):
        fail("paper.png is not fitted")

    slide = Image.open(os.path.join(a.out, "slide.png"))
    if slide.mode != "RGBA" or slide.size != (1600, 900):
        fail(f"slide.png is {slide.mode} {slide.size}")
    alphas = set(p[3] for p in slide.getdata())
    if 0 not in alphas or 255 not in alphas or len(alphas) < 4:
        fail(f"slide.png's alpha levels {sorted(alphas)}: no soft edges on a transparent background")
    print(f"paper.png: {colours} colours, framed legend; slide.png: {len(alphas)} alpha levels", flush=True)


if __name__ == "__main__":
    main()
