#!/usr/bin/env python3
"""make_icons.py -- draws the program's three icons as .ico files.

  app.ico     group 128: a chip with a down arrow, 16x16 and 32x32, 256 colours
  large.ico   group 131: the same chip on a blue plate, 16x16 and 32x32, 256 colours
  browse.ico  group 132: a folder, 16x16, 16 colours

Run once; the .ico files are kept beside it.
"""
import struct
import sys


def draw_chip(n, plate):
    """Pixels as palette indices: 0 transparent, 1 body, 2 pins, 3 arrow, 4 plate."""
    px = [[4 if plate else 0] * n for _ in range(n)]
    m = n // 4
    for y in range(m, n - m):
        for x in range(m, n - m):
            px[y][x] = 1
    step = max(2, n // 8)
    for t in range(m + 1, n - m - 1, step):
        for k in range(1, m):
            px[t][m - k] = 2
            px[t][n - m - 1 + k] = 2
            px[m - k][t] = 2
            px[n - m - 1 + k][t] = 2
    c = n // 2
    shaft = max(1, n // 16)
    for y in range(m + n // 10, c + 1):
        for x in range(c - shaft, c + shaft):
            px[y][x] = 3
    head = n // 6
    for d in range(head + 1):
        y = c + d
        for x in range(c - head + d - 1, c + head - d + 1):
            if m <= y < n - m and m <= x < n - m:
                px[y][x] = 3
    return px


def draw_folder(n):
    px = [[0] * n for _ in range(n)]
    for y in range(3, 5):
        for x in range(1, 7):
            px[y][x] = 2
    for y in range(5, 14):
        for x in range(1, 15):
            px[y][x] = 1
    for x in range(1, 15):
        px[5][x] = 2
        px[13][x] = 2
    for y in range(5, 14):
        px[y][1] = 2
        px[y][14] = 2
    return px


def bmp_image(px, palette, bpp):
    n = len(px)
    colours = 1 << bpp
    pal = list(palette) + [(0, 0, 0)] * (colours - len(palette))
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, bpp, 0, 0, 0, 0, colours, 0)
    pal_bytes = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in pal)
    xor_rows = []
    for y in reversed(range(n)):
        bits = 0
        row = bytearray()
        acc = 0
        for x in range(n):
            acc = (acc << bpp) | px[y][x]
            bits += bpp
            if bits == 8:
                row.append(acc)
                acc = 0
                bits = 0
        while len(row) % 4:
            row.append(0)
        xor_rows.append(bytes(row))
    and_rows = []
    for y in reversed(range(n)):
        row = bytearray((n + 7) // 8)
        for x in range(n):
            if px[y][x] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        while len(row) % 4:
            row.append(0)
        and_rows.append(bytes(row))
    return header + pal_bytes + b"".join(xor_rows) + b"".join(and_rows)


def write_ico(path, images):
    """images: list of (size, colours, bmp bytes)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, colours, data in images:
        bpp = 8 if colours == 256 else 4
        out += struct.pack("<BBBBHHII", size, size, 0 if colours == 256 else colours,
                           0, 1, bpp, len(data), offset + len(body))
        body += data
    with open(path, "wb") as f:
        f.write(out + body)


CHIP = [(0, 0, 0), (40, 40, 48), (200, 170, 60), (80, 220, 90), (30, 90, 190)]
FOLDER = [(0, 0, 0), (240, 200, 80), (150, 110, 20)]


def main(folder):
    write_ico(folder + "/app.ico", [(s, 256, bmp_image(draw_chip(s, False), CHIP, 8)) for s in (16, 32)])
    write_ico(folder + "/large.ico", [(s, 256, bmp_image(draw_chip(s, True), CHIP, 8)) for s in (16, 32)])
    write_ico(folder + "/browse.ico", [(16, 16, bmp_image(draw_folder(16), FOLDER, 4))])


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else ".")
