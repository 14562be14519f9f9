#!/usr/bin/env python3
"""Reads the screen of an Xvfb started with -fbdir (an XWD image that Xvfb
keeps up to date) and reports what the Zorvi scene shows.

  screen_check.py XWD_FILE clear  [W H]   the clear colour fills much of the window
  screen_check.py XWD_FILE relief [W H]   green relief covers a part of it
  screen_check.py XWD_FILE stats  [W H]   prints the shares only

W x H is the window at (0, 0) (default: the whole screen). Exit code 0 when
the condition holds, 1 when not, 2 on an unreadable file or bad arguments.
"""
import struct
import sys

CLEAR = (26, 26, 128)  # glClearColor(0.1, 0.1, 0.5) in 8 bits per channel
TOLERANCE = 3


def read_xwd(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = struct.unpack(">25I", data[:100])
    header_size = fields[0]
    width, height = fields[4], fields[5]
    byte_order = fields[7]
    bits_per_pixel, bytes_per_line = fields[11], fields[12]
    ncolors = fields[19]
    if fields[1] != 7 or bits_per_pixel != 32:
        raise ValueError("not a 32-bit XWD image")
    start = header_size + 12 * ncolors
    return width, height, byte_order, bytes_per_line, data[start:start + bytes_per_line * height]


def counts(path, region):
    width, height, byte_order, stride, pixels = read_xwd(path)
    if region:
        width, height = min(width, region[0]), min(height, region[1])
    clear = green = total = 0
    # Every 4th pixel of every 4th row is plenty and keeps this fast.
    for y in range(0, height, 4):
        row = pixels[y * stride:(y + 1) * stride]
        for x in range(0, width, 4):
            p = row[4 * x:4 * x + 4]
            if byte_order == 0:  # LSBFirst: B, G, R, x
                b, g, r = p[0], p[1], p[2]
            else:
                r, g, b = p[1], p[2], p[3]
            total += 1
            if all(abs(c - e) <= TOLERANCE for c, e in zip((r, g, b), CLEAR)):
                clear += 1
            elif g > r + 24 and g > b + 24:
                green += 1
    return clear / total, green / total


def main():
    if len(sys.argv) not in (3, 5) or sys.argv[2] not in ("clear", "relief", "stats"):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        region = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) == 5 else None
    except ValueError:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        clear, green = counts(sys.argv[1], region)
    except (OSError, ValueError, struct.error) as e:
        print(f"screen_check: {sys.argv[1]}: {e}", file=sys.stderr)
        return 2
    print(f"clear colour {clear:.1%}, green {green:.1%}")
    if sys.argv[2] == "clear":
        return 0 if clear >= 0.25 else 1
    if sys.argv[2] == "relief":
        return 0 if green >= 0.05 else 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
