#!/usr/bin/env python3
"""Writes list_pattern.pbm: the 250 x 240 one-bit picture tiled behind the rows of the parts
list. A jittered triangle wireframe whose jitter repeats with the picture, so the tiles meet
without a seam. Run from this folder: python3 make_pattern.py"""

W, H = 250, 240
COLS, ROWS = 5, 5          # lattice cells per tile: 50 x 48 pixels each
CW, CH = W // COLS, H // ROWS


def jitter(i, j):
    # A fixed small offset per lattice point, periodic in the tile.
    h = ((i % COLS) * 73856093 ^ (j % ROWS) * 19349663) & 0xFFFF
    return (h % 17) - 8, ((h >> 5) % 15) - 7


def point(i, j):
    dx, dy = jitter(i, j)
    return i * CW + dx, j * CH + dy


def line(pixels, a, b):
    (x0, y0), (x1, y1) = a, b
    dx, dy = abs(x1 - x0), -abs(y1 - y0)
    sx, sy = (1 if x0 < x1 else -1), (1 if y0 < y1 else -1)
    err = dx + dy
    while True:
        pixels[y0 % H][x0 % W] = 1
        if (x0, y0) == (x1, y1):
            return
        e2 = 2 * err
        if e2 >= dy:
            err += dy
            x0 += sx
        if e2 <= dx:
            err += dx
            y0 += sy


def main():
    pixels = [[0] * W for _ in range(H)]
    for j in range(ROWS):
        for i in range(COLS):
            p = point(i, j)
            line(pixels, p, point(i + 1, j))
            line(pixels, p, point(i, j + 1))
            # Alternate the diagonal so the wireframe does not read as a regular grid.
            if (i + j) % 2:
                line(pixels, p, point(i + 1, j + 1))
            else:
                line(pixels, point(i + 1, j), point(i, j + 1))
    out = bytearray(b"P4\n%d %d\n" % (W, H))
    for row in pixels:
        for x in range(0, W, 8):
            byte = 0
            for bit in range(8):
                if x + bit < W and row[x + bit]:
                    byte |= 0x80 >> bit
            out.append(byte)
    with open("list_pattern.pbm", "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
