#!/usr/bin/env python3
"""Draw the launcher icon in code and write it as a Windows .ico file.

Usage: python3 res/make_icon.py OUTPUT.ico

The picture is a silver disc standing in an open blue box, with a green
arrow pointing down into the box ("install").  It is built from a few
flat-coloured shapes, so the output is small and the same on every run.

The .ico holds 16, 24, 32 and 48 pixel images, each as a 4-bit, 8-bit and
32-bit DIB, followed by one 256x256 PNG-compressed image.
"""
import struct
import sys
import zlib

# Flat colours used by the picture (RGB).
OUTLINE = (32, 40, 56)
DISC = (206, 212, 222)
HUB = (246, 248, 252)
BOX = (48, 100, 182)
BOX_TOP = (30, 66, 128)
ARROW = (46, 168, 68)
COLOURS = [OUTLINE, DISC, HUB, BOX, BOX_TOP, ARROW]

# Fixed palettes: index 0 is black (used for transparent pixels), then the
# picture's colours, then general-purpose colours to fill the table.
VGA = [(128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
       (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0),
       (0, 255, 0), (255, 255, 0), (0, 0, 255), (255, 0, 255),
       (0, 255, 255), (255, 255, 255)]
PALETTE16 = ([(0, 0, 0)] + COLOURS + VGA)[:16]
CUBE = [(r * 51, g * 51, b * 51)
        for r in range(6) for g in range(6) for b in range(6)]
PALETTE256 = (PALETTE16 + CUBE + [(i * 8, i * 8, i * 8) for i in range(32)]
              + [(0, 0, 0)] * 256)[:256]


def rect(u, v, x0, y0, x1, y1, grow):
    return x0 - grow <= u <= x1 + grow and y0 - grow <= v <= y1 + grow


def circle(u, v, cx, cy, r, grow):
    return (u - cx) ** 2 + (v - cy) ** 2 <= (r + grow) ** 2


def triangle(u, v, pts, grow):
    """Inside the triangle (corners clockwise on screen), grown by grow."""
    for i in range(3):
        (ax, ay), (bx, by) = pts[i], pts[(i + 1) % 3]
        ex, ey = bx - ax, by - ay
        length = (ex * ex + ey * ey) ** 0.5
        if (ex * (v - ay) - ey * (u - ax)) / length < -grow:
            return False
    return True


ARROW_HEAD = [(0.57, 0.34), (0.93, 0.34), (0.75, 0.66)]


def picture(x, y, size):
    """Return the (r, g, b, a) colour of pixel (x, y) of a size x size icon."""
    u, v = (x + 0.5) / size, (y + 0.5) / size
    w = max(0.035, 1.0 / size)  # outline width, at least one pixel
    colour = None
    # Disc standing behind the box, with a hub and a hole.
    if circle(u, v, 0.375, 0.375, 0.30, w):
        colour = OUTLINE
        if circle(u, v, 0.375, 0.375, 0.30, 0):
            colour = DISC
        if circle(u, v, 0.375, 0.375, 0.11, 0):
            colour = HUB
        if circle(u, v, 0.375, 0.375, 0.045, 0):
            colour = None
    # Open box in front, with a dark rim along its top.
    if rect(u, v, 0.08, 0.58, 0.92, 0.94, w):
        colour = OUTLINE
        if rect(u, v, 0.08, 0.58, 0.92, 0.94, 0):
            colour = BOX_TOP if v < 0.66 else BOX
    # Down arrow: shaft and head, to the right, over the disc and
    # the box rim.
    if rect(u, v, 0.65, 0.04, 0.85, 0.36, w) or triangle(u, v, ARROW_HEAD, w):
        colour = OUTLINE
    if rect(u, v, 0.65, 0.04, 0.85, 0.36, 0) or triangle(u, v, ARROW_HEAD, 0):
        colour = ARROW
    return (0, 0, 0, 0) if colour is None else colour + (255,)


def render(size):
    """Return the picture as rows (top first) of RGBA tuples."""
    return [[picture(x, y, size) for x in range(size)] for y in range(size)]


def nearest(rgb, palette):
    return min(range(1, len(palette)), key=lambda i: sum(
        (a - b) ** 2 for a, b in zip(rgb, palette[i])))


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def dib(pixels, bits):
    """Encode rows of RGBA pixels as an icon DIB with 4, 8 or 32 bits."""
    size = len(pixels)
    palette = {4: PALETTE16, 8: PALETTE256}.get(bits, [])
    cache = {}
    xor, mask = b"", b""
    for row in reversed(pixels):  # DIB rows are stored bottom-up
        if bits == 32:
            line = b"".join(struct.pack("4B", b, g, r, a)
                            for r, g, b, a in row)
        else:
            for p in row:
                if p[:3] not in cache:
                    cache[p[:3]] = nearest(p[:3], palette)
            idx = [0 if p[3] < 128 else cache[p[:3]] for p in row]
            if bits == 4:
                idx += [0] * (len(idx) % 2)
                line = bytes(idx[i] << 4 | idx[i + 1]
                             for i in range(0, len(idx), 2))
            else:
                line = bytes(idx)
        xor += pad4(line)
        maskbits = [1 if p[3] < 128 else 0 for p in row]
        maskbits += [0] * (-len(maskbits) % 8)
        mask += pad4(bytes(
            sum(bit << (7 - j) for j, bit in enumerate(maskbits[i:i + 8]))
            for i in range(0, len(maskbits), 8)))
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0,
                         len(xor) + len(mask), 0, 0, len(palette), 0)
    table = b"".join(struct.pack("4B", b, g, r, 0) for r, g, b in palette)
    return header + table + xor + mask


def png(pixels):
    """Encode rows of RGBA pixels as a PNG file."""
    size = len(pixels)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in pixels)
    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def build_icon():
    images = []  # (size, colour count, bit count, data)
    for size in (16, 24, 32, 48):
        pixels = render(size)
        for bits in (4, 8, 32):
            images.append((size, 16 if bits == 4 else 0, bits,
                           dib(pixels, bits)))
    images.append((256, 0, 32, png(render(256))))

    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, colours, bits, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0,
                           1, bits, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, _, data in images)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as f:
        f.write(build_icon())


if __name__ == "__main__":
    main()
