#!/usr/bin/env python3
"""Time and memory of the commands a small crafted or merely unusual file once made slow.

Each family builds its input at sizes that double, runs the trivault-cli command that suffered
on it (a fresh process each time, timed from outside with /usr/bin/time) and prints the wall
time, the peak resident set and the factor each grew by since the size before. Work that grows
like n log n shows factors a little over 2; the script flags any above 2.3, and any run over
2 s or 500 MB, and exits 1 when it found one.

  split-union  an archive whose mesh stream grows a contour by N new vertices, then repeats
               N times "skip, split at border point 0, union with the middle of the contour
               it made" (list, which only scans it, and extract, which decodes it)
  ribbon       a binary STL of a flat open strip of W x 1 unit squares (add)
  same-name    an archive of N parts that all carry one name (list)
  many-parts   an archive of N one-facet parts (thumbnail)
  cheap-facets an archive of a few KB whose one part declares N facets made by cheap
               new-vertex operations (list and thumbnail)
  ascii-fan    an ASCII STL file of N facets that all share their first corner (add)

Usage: python3 bench/bounded_work.py [--cli PATH] [--family NAME]... [--steps K] [--scale F]
                                     [--timeout S] [--work DIR]

--cli defaults to build/cli/trivault-cli under the repository root. --scale multiplies the
first size of every family (0.25 for a quick look). A run that passes --timeout seconds is
stopped and shown as such (for measuring an old build). Inputs go to --work (default: a
temporary folder, removed afterwards).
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
LIMIT_FACTOR = 2.3
LIMIT_SECONDS = 2.0
LIMIT_KIB = 500 * 1024


# ---- STL files ----

def binary_stl(facets):
    out = bytearray(b"bounded".ljust(80, b" ") + struct.pack("<I", len(facets)))
    for a, b, c in facets:
        out += struct.pack("<12f", 0, 0, 1, *a, *b, *c) + b"\0\0"
    return bytes(out)


def ribbon_stl(w):
    facets = []
    for i in range(w):
        a, b, c, d = (i, 0, 0), (i + 1, 0, 0), (i + 1, 1, 0), (i, 1, 0)
        facets += [(a, b, c), (a, c, d)]
    return binary_stl(facets)


def ascii_fan(n):
    lines = ["solid fan"]
    for i in range(n):
        lines += ["facet normal 0 0 1", " outer loop", "  vertex 0 0 0",
                  "  vertex %d 1 0" % i, "  vertex %d 1 0" % (i + 1), " endloop", "endfacet"]
    lines.append("endsolid fan")
    return ("\n".join(lines) + "\n").encode()


# ---- archives, patched from one the program wrote ----

def chunks(data, start, end):
    """(id, major, minor, header position, body start, end) of the chunks in data[start:end]."""
    out = []
    at = start
    while at + 12 <= end:
        length = struct.unpack_from("<I", data, at + 8)[0]
        out.append((data[at:at + 6].rstrip(b"\0"), data[at + 6], data[at + 7], at, at + 12,
                    at + 12 + length))
        at += 12 + length
    return out


def unpack(path):
    with open(path, "rb") as f:
        file = f.read()
    if file[8] == 0:
        return file[:8], file[9:]
    return file[:8], zlib.decompress(file[13:])


def pack(header, document):
    packed = zlib.compress(document, 9)
    return header + b"\x01" + struct.pack("<I", len(document)) + packed


def with_length(chunk_header, length):
    return chunk_header[:8] + struct.pack("<I", length)


def replace_mesh_stream(document, stream):
    """The document with the DATA payload of its first mesh object replaced by `stream`."""
    for cid, _, _, at, body, end in chunks(document, 4, len(document)):
        if cid != b"IVSTL":
            continue
        for did, _, _, dat, dbody, dend in chunks(document, body, end):
            if did == b"DATA":
                mesh = (document[body:dat] + with_length(document[dat:dbody], len(stream)) +
                        stream + document[dend:end])
                return (document[:at] + with_length(document[at:body], len(mesh)) + mesh +
                        document[end:])
    sys.exit("no mesh object in the archive")


def repeated_parts(document, n):
    """The document with its first mesh and section copied n times under fresh identities
    (the copies keep the part's name), followed by its scene."""
    top = chunks(document, 4, len(document))
    mesh = next(c for c in top if c[0] == b"IVSTL")
    section = next(c for c in top if c[0] == b"IVSEC")
    scene = top[-1]
    pair = document[mesh[3]:mesh[5]] + document[section[3]:section[5]]
    ids = [document[c[4] + 12:c[4] + 20] for c in (mesh, section)]  # their "MUID" bodies
    out = bytearray(document[:4])
    for i in range(n):
        copy = pair
        for k, old in enumerate(ids):
            copy = copy.replace(old, struct.pack("<II", 0x51000000 + 2 * i + k, 0x7E5A))
        out += copy
    out += document[scene[3]:scene[5]]
    return bytes(out)


def split_union_stream(n):
    out = bytearray([0x01]) + struct.pack("<9i", 0, 0, 0, 0, 0, 1000, 0, 1000, 0)
    out += bytes([0x02, 1, 0, 0]) * n
    for i in range(n):
        out += b"\x00\x05" + struct.pack("<I", 0) + b"\x06" + struct.pack("<I", n // 2 + i)
    return bytes(out + b"\xff")


def cheap_facet_stream(n):
    # Each new vertex a grid unit from the gate: one facet for four bytes, which deflate
    # squeezes to almost nothing.
    out = bytearray([0x01]) + struct.pack("<9i", 0, 0, 0, 0, 0, 1000, 0, 1000, 0)
    return bytes(out + bytes([0x02, 1, 0, 0]) * n + b"\xff")


# ---- running ----

def run(argv, timeout):
    """(seconds, peak KiB, exit code) of one run; seconds None when it was stopped."""
    timed = ["/usr/bin/time", "-f", "%e %M", "--"] + argv
    try:
        done = subprocess.run(timed, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, None, None
    last = done.stderr.strip().splitlines()[-1].split()
    return float(last[0]), int(last[1]), done.returncode


class Family:
    def __init__(self, name, what, first, build, commands):
        self.name, self.what, self.first, self.build, self.commands = \
            name, what, first, build, commands


def base_archive(cli, work):
    path = os.path.join(work, "base.vnx")
    if not os.path.exists(path):
        stl = os.path.join(work, "one.stl")
        with open(stl, "wb") as f:
            f.write(binary_stl([((0, 0, 0), (1, 0, 0), (0, 1, 0))]))
        done = subprocess.run([cli, "add", "-q", path, stl], capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit("cannot make the base archive: " + done.stderr)
    return unpack(path)


def families(cli, work):
    def archive_of(make):
        def build(n, path):
            header, document = base_archive(cli, work)
            with open(path, "wb") as f:
                f.write(pack(header, make(document, n)))
        return build

    def file_of(make):
        def build(n, path):
            with open(path, "wb") as f:
                f.write(make(n))
        return build

    out_archive = os.path.join(work, "out.vnx")
    extracted = os.path.join(work, "extracted")
    png = os.path.join(work, "out.png")
    return [
        Family("split-union", "N", 4000,
               archive_of(lambda d, n: replace_mesh_stream(d, split_union_stream(n))),
               [["list", "{in}"], ["extract", "--force", "{in}", "-o", extracted]]),
        Family("ribbon", "W", 20000, file_of(ribbon_stl), [["add", "-q", out_archive, "{in}"]]),
        Family("same-name", "N", 4000, archive_of(repeated_parts), [["list", "{in}"]]),
        Family("many-parts", "N", 5000, archive_of(repeated_parts),
               [["thumbnail", "{in}", png]]),
        Family("cheap-facets", "N", 2000000,
               archive_of(lambda d, n: replace_mesh_stream(d, cheap_facet_stream(n))),
               [["list", "{in}"], ["thumbnail", "{in}", png]]),
        Family("ascii-fan", "N", 100000, file_of(ascii_fan),
               [["add", "-q", out_archive, "{in}"]]),
    ]


def measure(cli, family, steps, scale, timeout, work):
    failed = False
    for command in family.commands:
        print("%s: trivault-cli %s" % (family.name, " ".join(command)))
        print("  %10s  %10s  %10s  %8s  %8s  %5s" %
              (family.what, "input B", "seconds", "time x", "memory x", "exit"))
        before = None
        for k in range(steps):
            n = max(2, int(family.first * scale)) << k
            path = os.path.join(work, "%s_%d%s" % (family.name, n,
                                                    ".stl" if "ribbon" in family.name or
                                                    "fan" in family.name else ".vnx"))
            if not os.path.exists(path):
                family.build(n, path)
            for p in (os.path.join(work, "out.vnx"), os.path.join(work, "out.png")):
                if os.path.exists(p):
                    os.remove(p)
            seconds, kib, code = run([cli] + [a.replace("{in}", path) for a in command], timeout)
            size = os.path.getsize(path)
            if seconds is None:
                print("  %10d  %10d  %10s  %8s  %8s  %5s" % (n, size, ">%gs" % timeout, "-",
                                                              "-", "-"))
                failed = True
                before = None
                continue
            t_x = seconds / before[0] if before and before[0] > 0.02 else None
            m_x = kib / before[1] if before else None
            flag = ""
            if (t_x and t_x > LIMIT_FACTOR) or (m_x and m_x > LIMIT_FACTOR):
                flag += "  grows too fast"
            if seconds > LIMIT_SECONDS or kib > LIMIT_KIB:
                flag += "  over 2 s / 500 MB"
            failed = failed or bool(flag)
            print("  %10d  %10d  %10.3f  %8s  %8s  %5d  %7d KiB%s" % (
                n, size, seconds, "%.2f" % t_x if t_x else "-", "%.2f" % m_x if m_x else "-",
                code, kib, flag))
            before = (seconds, kib)
        print()
    return failed


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", default=os.path.join(ROOT, "build", "cli", "trivault-cli"))
    ap.add_argument("--family", action="append", help="only these families (repeatable)")
    ap.add_argument("--steps", type=int, default=3)
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--timeout", type=float, default=120.0)
    ap.add_argument("--work")
    args = ap.parse_args(argv)
    if not os.access(args.cli, os.X_OK):
        sys.exit("no trivault-cli at %s (pass --cli)" % args.cli)
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("needs /usr/bin/time (Debian package time)")
    work = args.work or tempfile.mkdtemp(prefix="trivault-bounded-")
    os.makedirs(work, exist_ok=True)
    failed = False
    try:
        for family in families(args.cli, work):
            if args.family and family.name not in args.family:
                continue
            failed = measure(args.cli, family, args.steps, args.scale, args.timeout, work) or failed
    finally:
        if not args.work:
            shutil.rmtree(work, ignore_errors=True)
    print("some family grew too fast or took too long" if failed else
          "every family grew at most %.1f times per doubling" % LIMIT_FACTOR)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
