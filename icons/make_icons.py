#!/usr/bin/env python3
"""Draws the application picture and writes icon.png (512 x 512, shown in
the page header), icon.ico (one 29 x 32 32-bit image: the window icon,
the tray icon) and icon.svg (the same picture as a vector, the icon theme's
scalable size). Run it from anywhere; it writes beside itself."""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def coverage(u, v):
    """RGBA at a point of the unit square (u right, v down), straight alpha."""
    # Rounded square with a vertical teal-to-indigo gradient.
    r = 0.2
    dx = max(abs(u - 0.5) - (0.5 - r), 0.0)
    dy = max(abs(v - 0.5) - (0.5 - r), 0.0)
    if dx * dx + dy * dy > r * r:
        return (0, 0, 0, 0)
    top, bottom = (32, 178, 170), (76, 60, 200)
    col = tuple(int(top[i] + (bottom[i] - top[i]) * v) for i in range(3))
    # A white "V": two strokes meeting at the bottom.
    def stroke(ax, ay, bx, by, w):
        px, py = u - ax, v - ay
        qx, qy = bx - ax, by - ay
        t = max(0.0, min(1.0, (px * qx + py * qy) / (qx * qx + qy * qy)))
        ex, ey = px - qx * t, py - qy * t
        return ex * ex + ey * ey <= w * w
    if stroke(0.27, 0.26, 0.5, 0.76, 0.085) or stroke(0.73, 0.26, 0.5, 0.76, 0.085):
        col = (250, 250, 255)
    return col + (255,)


def render(width, height, samples):
    """Rows of RGBA tuples, supersampled; the picture keeps its aspect by
    fitting the square into the narrower side and centring it."""
    side = min(width, height)
    ox, oy = (width - side) / 2.0, (height - side) / 2.0
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    u = (x + (sx + 0.5) / samples - ox) / side
                    v = (y + (sy + 0.5) / samples - oy) / side
                    c = coverage(u, v) if 0 <= u <= 1 and 0 <= v <= 1 else (0, 0, 0, 0)
                    a = c[3] / 255.0
                    acc[0] += c[0] * a
                    acc[1] += c[1] * a
                    acc[2] += c[2] * a
                    acc[3] += a
            n = samples * samples
            alpha = acc[3] / n
            if alpha > 0:
                px = tuple(int(round(acc[i] / acc[3])) for i in range(3))
            else:
                px = (0, 0, 0)
            row.append(px + (int(round(alpha * 255)),))
        rows.append(row)
    return rows


def png(rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(rows):
    height, width = len(rows), len(rows[0])
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((width + 31) // 32) * 4
    mask = bytes(mask_stride * height)  # alpha carries transparency
    header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0,
                         len(pixels) + len(mask), 0, 0, 0, 0)
    image = header + pixels + mask
    return (struct.pack("<HHH", 0, 1, 1)
            + struct.pack("<BBBBHHII", width, height, 0, 0, 1, 32, len(image), 22)
            + image)


def svg():
    """The picture of coverage() in a 512-unit square, the same shapes."""
    def at(t):
        return "%g" % round(t * 512, 3)
    strokes = "".join(
        '<line x1="%s" y1="%s" x2="%s" y2="%s"/>' % (at(ax), at(ay), at(bx), at(by))
        for ax, ay, bx, by in ((0.27, 0.26, 0.5, 0.76), (0.73, 0.26, 0.5, 0.76)))
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">\n'
            '<defs><linearGradient id="fill" x1="0" y1="0" x2="0" y2="1">'
            '<stop offset="0" stop-color="rgb(32,178,170)"/><stop offset="1" stop-color="rgb(76,60,200)"/>'
            '</linearGradient></defs>\n'
            '<rect width="512" height="512" rx="%s" fill="url(#fill)"/>\n'
            '<g stroke="rgb(250,250,255)" stroke-width="%s" stroke-linecap="round">%s</g>\n'
            '</svg>\n') % (at(0.2), at(2 * 0.085), strokes)


def main():
    with open(os.path.join(HERE, "icon.png"), "wb") as f:
        f.write(png(render(512, 512, 2)))
    with open(os.path.join(HERE, "icon.ico"), "wb") as f:
        f.write(ico(render(29, 32, 4)))
    with open(os.path.join(HERE, "icon.svg"), "w") as f:
        f.write(svg())


if __name__ == "__main__":
    main()
