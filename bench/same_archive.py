#!/usr/bin/env python3
"""Compares two VNX archives as documents, identities aside.

usage: same_archive.py A.vnx B.vnx     exit 0 when the same, 1 when they differ, 2 on error

Every object carries an identity that is new in each run (an MUID chunk), and the scene
refers to objects by it, so two saves of the same parts never match byte for byte. Both
documents are unpacked, each identity is replaced everywhere by its order of first
appearance, and the results are compared; the 8-byte file headers are compared as they are.
"""
import sys
import zlib

MARK = b"MUID\x00\x00\x02\x00\x08\x00\x00\x00"


def document(path):
    data = open(path, "rb").read()
    header, method = data[:8], data[8:9]
    if method == b"\x00":
        return header, data[9:]
    length = int.from_bytes(data[9:13], "little")
    body = zlib.decompress(data[13:])
    if len(body) != length:
        raise ValueError("%s: declared length %d, unpacked %d" % (path, length, len(body)))
    return header, body


def normalised(body):
    ids = []
    at = body.find(MARK)
    while at >= 0:
        value = body[at + len(MARK):at + len(MARK) + 8]
        if value not in ids:
            ids.append(value)
        at = body.find(MARK, at + 1)
    for n, value in enumerate(ids):
        body = body.replace(value, b"<id%05d>" % n)
    return body


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        (ha, a), (hb, b) = document(argv[1]), document(argv[2])
    except (OSError, ValueError, zlib.error) as e:
        print("same_archive: %s" % e, file=sys.stderr)
        return 2
    if ha != hb:
        print("headers differ")
        return 1
    na, nb = normalised(a), normalised(b)
    if na != nb:
        first = next((i for i in range(min(len(na), len(nb))) if na[i] != nb[i]),
                     min(len(na), len(nb)))
        print("documents differ (lengths %d, %d; first at %d)" % (len(a), len(b), first))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
