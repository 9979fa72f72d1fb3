#!/usr/bin/env python3
"""Packs PNG pictures into a Windows icon file, each picture whole, as
Windows reads them since Vista.

Usage: make-ico.py OUT.ico PICTURE.png...
"""

import struct
import sys


def dimensions(png):
    """Width and height from the PNG's header chunk."""
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("make-ico.py: not a PNG picture")
    return struct.unpack(">II", png[16:24])


def main(out, *pictures):
    pngs = [open(path, "rb").read() for path in pictures]
    header = struct.pack("<HHH", 0, 1, len(pngs))  # reserved, an icon, how many pictures
    offset = len(header) + 16 * len(pngs)
    directory = b""
    for png in pngs:
        width, height = dimensions(png)
        # 256 is written as 0; colours 0 (not a palette); 1 plane, 32 bits a pixel.
        directory += struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    with open(out, "wb") as icon:
        icon.write(header + directory + b"".join(pngs))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__.strip())
    main(*sys.argv[1:])
