#!/usr/bin/env python3
"""Four adds that each create a new archive: in one folder side by side against four folders.

Each of the four `trivault-cli add` commands makes a new archive of one part of about 400,000
triangles (a flat sheet of 448 x 448 squares, two triangles each). Run A starts the four at once
with their archives in ONE folder; run B starts them the same way with each archive in a folder
of its own. Creators of different names in one folder must not wait for each other, so A/B
should stay near 1 (target: at most 1.2); a lock of the whole folder makes it about 4.

The ratio is taken pair by pair with `farm-bench --vs` when that command is on PATH, otherwise
from hyperfine's medians. Each run removes the archives of the run before first.

Usage: python3 bench/new_archives.py [--cli PATH] [--runs N] [--work DIR]

--cli defaults to build/cli/trivault-cli under the repository root. Inputs go to --work
(default: a temporary folder, removed afterwards).
"""

import argparse
import json
import os
import shlex
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIDE = 448  # squares along each edge: 401,408 triangles
TARGET = 1.2


def write_sheet(path):
    with open(path, "wb") as out:
        out.write(b"sheet".ljust(80, b" ") + struct.pack("<I", 2 * SIDE * SIDE))
        for y in range(SIDE):
            row = bytearray()
            for x in range(SIDE):
                a, b, c, d = (x, y, 0), (x + 1, y, 0), (x + 1, y + 1, 0), (x, y + 1, 0)
                row += struct.pack("<12fH", 0, 0, 1, *a, *b, *c, 0)
                row += struct.pack("<12fH", 0, 0, 1, *a, *c, *d, 0)
            out.write(row)


def batch(cli, work, archives):
    """One shell command that runs the four adds at once and fails if any of them does."""
    rm = "rm -f " + " ".join(shlex.quote(a) for a in archives)
    adds = " ".join(
        f"{shlex.quote(cli)} add -q {shlex.quote(a)} "
        f"{shlex.quote(os.path.join(work, f'part{i}.stl'))} & p{i}=$!;"
        for i, a in enumerate(archives))
    waits = " ".join(f"wait $p{i} || s=1;" for i in range(len(archives)))
    return f"{rm}; s=0; {adds} {waits} exit $s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default=os.path.join(ROOT, "build", "cli", "trivault-cli"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--work")
    args = parser.parse_args()
    cli = os.path.abspath(args.cli)
    if not os.access(cli, os.X_OK):
        sys.exit(f"{cli}: not found (build the project first, or give --cli)")
    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="trivault-new-archives-"))
    try:
        os.makedirs(os.path.join(work, "one"), exist_ok=True)
        for i in range(4):
            os.makedirs(os.path.join(work, f"own{i}"), exist_ok=True)
            path = os.path.join(work, f"part{i}.stl")
            if i == 0:
                write_sheet(path)
            else:
                shutil.copyfile(os.path.join(work, "part0.stl"), path)
        one = batch(cli, work, [os.path.join(work, "one", f"part{i}.vnx") for i in range(4)])
        own = batch(cli, work, [os.path.join(work, f"own{i}", f"part{i}.vnx") for i in range(4)])
        for command in (one, own):
            if subprocess.run(["sh", "-c", command]).returncode != 0:
                sys.exit("an add failed: " + command)
        if shutil.which("farm-bench"):
            result = subprocess.run(
                ["farm-bench", "-n", str(args.runs), "--timeout", "600",
                 "--vs", f"sh -c {shlex.quote(own)}", "--", "sh", "-c", one],
                capture_output=True, text=True)
            print(result.stdout + result.stderr)
            return result.returncode
        export = os.path.join(work, "hyperfine.json")
        subprocess.run(["hyperfine", "--warmup", "1", "--runs", str(args.runs),
                        "--export-json", export, "-n", "one folder", one, "-n", "four folders",
                        own], check=True)
        with open(export) as f:
            medians = [r["median"] for r in json.load(f)["results"]]
        ratio = medians[0] / medians[1]
        print(f"one folder {medians[0]:.3f} s, four folders {medians[1]:.3f} s: "
              f"{ratio:.2f} x (target <= {TARGET})")
        return 0 if ratio <= TARGET else 1
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
