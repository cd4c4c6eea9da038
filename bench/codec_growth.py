#!/usr/bin/env python3
"""How the mesh codec's cost grows on two input families made to hurt it.

  hostile  coded streams that grow one contour by N new vertices and then repeat N times
           "skip, split at the first border point, union with border point j": every union
           takes over a whole contour unless contours join by their links. Two kinds: j = 2,
           and j = N/2 + i in round i, the middle of the contour taken over, so that finding
           the point is a long walk too unless points are found by position. Decoded with
           `trivault-mesh-tool decode`.
  ribbon   a flat open strip of W x 1 quads (2W triangles) as binary STL: the canonical
           walk passes every border point on every lap, so its stream and its time grow with
           the square of W. Encoded as an import codes a part (`trivault-mesh-tool encode FILE
           --import`: the canonical walk up to its byte and work limits, then bounded walks),
           or canonically without limits (--no-limit). Beside the stream's size the table
           gives its size deflated at level 9, as the archive stores it, and the indexed
           form's, deflated the same way.

Each family runs at sizes that double; the table gives the tool's own time for the operation
(the STL read is not in it; the fastest of --repeat runs), the process's peak resident set,
and the factor by which each grew since the size before. Linear work shows factors near 2,
quadratic near 4.

Usage:
  python3 bench/codec_growth.py [--tool PATH] [--family hostile|ribbon|both]
                                [--hostile N] [--ribbon W] [--steps K] [--repeat R]
                                [--no-limit] [--work DIR]

--tool defaults to build-bench/bench/trivault-mesh-tool under the repository root. Inputs are
written into --work (default: a temporary folder, removed afterwards).
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def hostile_stream(n, middle):
    """Seed A, B, C; n new vertices after the gate, one grid unit apart; n x (skip, split at
    border point 0, union with border point j); end. Before round i the split leaves the
    first contour n + 2 + 2i points long, so j = n/2 + i is its middle (n even). Every facet
    made has three distinct corners and every index names a point the operation may use, so
    the stream decodes."""
    out = bytearray([0x01])
    out += struct.pack("<9i", 0, 0, 0, 0, 0, 1000, 0, 1000, 0)
    out += bytes([0x02, 1, 0, 0]) * n
    for i in range(n):
        j = n // 2 + i if middle else 2
        out += b"\x00" + b"\x05" + struct.pack("<I", 0) + b"\x06" + struct.pack("<I", j)
    out += b"\xff"
    return bytes(out)


def ribbon_stl(w):
    """Binary STL of a strip of w squares of side 1/4 along X, each split into two facets,
    listed from one end to the other (small enough for a million squares to stay on the
    grid, exact in float32)."""
    records = bytearray()
    normal = struct.pack("<3f", 0.0, 0.0, 1.0)
    for i in range(w):
        x0, x1 = i / 4.0, (i + 1) / 4.0
        a, b, c, d = (x0, 0, 0), (x1, 0, 0), (x1, 0.25, 0), (x0, 0.25, 0)
        for tri in ((a, b, c), (a, c, d)):
            records += normal
            for corner in tri:
                records += struct.pack("<3f", *corner)
            records += b"\x00\x00"
    return b"ribbon".ljust(80, b" ") + struct.pack("<I", 2 * w) + bytes(records)


def run_tool(argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit("%s failed (%d): %s" % (" ".join(argv), done.returncode, done.stderr.strip()))
    fields = {}
    for item in done.stdout.split():
        key, _, value = item.partition("=")
        fields[key] = value
    return fields


def ratio(now, before):
    return "%.2f" % (now / before) if before > 0 else "-"


def print_table(title, header, rows, time_col, rss_col):
    print(title)
    print("  " + "  ".join("%12s" % h for h in header + ["time x", "memory x"]))
    for k, row in enumerate(rows):
        t_x = ratio(row[time_col], rows[k - 1][time_col]) if k else "-"
        m_x = ratio(row[rss_col], rows[k - 1][rss_col]) if k else "-"
        cells = [("%12.3f" % v) if isinstance(v, float) else ("%12s" % v) for v in row]
        print("  " + "  ".join(cells + ["%12s" % t_x, "%12s" % m_x]))
    print()


def measure_hostile(tool, work, base, steps, middle, repeat):
    rows = []
    for k in range(steps):
        n = (base << k) & ~1
        path = os.path.join(work, "hostile_%s_%d.codec" % ("middle" if middle else "near", n))
        with open(path, "wb") as f:
            f.write(hostile_stream(n, middle))
        r = run_tool([tool, "decode", path, "--repeat=%d" % repeat])
        if r.get("decoded") != "yes":
            sys.exit("%s did not decode" % path)
        rows.append([n, int(r["bytes"]), int(r["triangles"]), float(r["decode_s"]),
                     int(r["peak_rss_kb"])])
    title = "hostile streams, union at border point %s, decode" % ("N/2 + i" if middle else "2")
    print_table(title, ["N", "bytes", "triangles", "decode s", "peak KiB"], rows, 3, 4)


def deflated_size(path):
    with open(path, "rb") as f:
        return len(zlib.compress(f.read(), 9))


def measure_ribbon(tool, work, base, steps, limited, repeat):
    rows = []
    for k in range(steps):
        w = base << k
        path = os.path.join(work, "ribbon_%d.stl" % w)
        with open(path, "wb") as f:
            f.write(ribbon_stl(w))
        coded = os.path.join(work, "ribbon_%d.codec" % w)
        indexed = os.path.join(work, "ribbon_%d.indexed" % w)
        argv = [tool, "encode", path, "--out=" + coded] + (["--import"] if limited else [])
        runs = [run_tool(argv) for _ in range(repeat)]
        run_tool([tool, "encode", path, "--indexed", "--out=" + indexed])
        r = runs[0]
        rows.append([w, int(r["triangles"]), int(r["coded_bytes"]), deflated_size(coded),
                     deflated_size(indexed), r.get("fell_back", "-"),
                     min(float(x["encode_s"]) for x in runs),
                     max(int(x["peak_rss_kb"]) for x in runs)])
        os.remove(coded)
        os.remove(indexed)
    title = "ribbon, encode" + (" as an import codes a part" if limited else
                                " canonically (no limit)")
    print_table(title, ["W", "triangles", "coded bytes", "deflated", "indexed defl",
                        "fell back", "encode s", "peak KiB"], rows, 6, 7)


def main(argv):
    ap = argparse.ArgumentParser(description="Growth of the codec's cost on hostile inputs.")
    ap.add_argument("--tool", default=os.path.join(ROOT, "build-bench", "bench",
                                                   "trivault-mesh-tool"))
    ap.add_argument("--family", choices=("hostile", "ribbon", "both"), default="both")
    ap.add_argument("--hostile", type=int, default=20000, help="first N of the hostile streams")
    ap.add_argument("--ribbon", type=int, default=20000, help="first W of the ribbons")
    ap.add_argument("--steps", type=int, default=3, help="sizes per family, each double the last")
    ap.add_argument("--repeat", type=int, default=3, help="runs per size, the fastest counts")
    ap.add_argument("--no-limit", action="store_true",
                    help="encode ribbons canonically, without the limits")
    ap.add_argument("--work", help="folder for the inputs (kept)")
    args = ap.parse_args(argv)
    if not os.access(args.tool, os.X_OK):
        sys.exit("no mesh tool at %s (build with -DM_BUILD_BENCHMARKS=ON, or pass --tool)"
                 % args.tool)
    work = args.work or tempfile.mkdtemp(prefix="trivault-growth-")
    os.makedirs(work, exist_ok=True)
    try:
        if args.family in ("hostile", "both"):
            measure_hostile(args.tool, work, args.hostile, args.steps, False, args.repeat)
            measure_hostile(args.tool, work, args.hostile, args.steps, True, args.repeat)
        if args.family in ("ribbon", "both"):
            measure_ribbon(args.tool, work, args.ribbon, args.steps, not args.no_limit,
                           args.repeat)
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
