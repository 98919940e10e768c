#!/usr/bin/env python3
"""Draws the program's PNG icons.

The pictures are committed beside this script; run it again only to change
them:  python3 resources/generate_icons.py [output-folder]

Everything is drawn with a tiny anti-aliased rasteriser (4 x 4 samples per
pixel) and written as 8-bit RGBA PNG files with zlib, so nothing beyond the
Python standard library is needed.
"""

import math
import os
import struct
import sys
import zlib

SAMPLES = 4


def rgba(hex_text, alpha=255):
    v = int(hex_text.lstrip("#"), 16)
    return ((v >> 16) & 255, (v >> 8) & 255, v & 255, alpha)


class Canvas:
    def __init__(self, size):
        self.w = self.h = size
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(size * size)]

    def fill(self, inside, color, box=None):
        """Paints colour (RGBA tuple, or a function of x and y giving one)
        wherever inside(x, y) holds, within box (x0, y0, x1, y1)."""
        x0, y0, x1, y1 = box if box else (0, 0, self.w, self.h)
        x0 = max(0, int(math.floor(x0)))
        y0 = max(0, int(math.floor(y0)))
        x1 = min(self.w, int(math.ceil(x1)))
        y1 = min(self.h, int(math.ceil(y1)))
        step = 1.0 / SAMPLES
        offs = [(i + 0.5) * step for i in range(SAMPLES)]
        total = SAMPLES * SAMPLES
        for py in range(y0, y1):
            for px in range(x0, x1):
                hits = 0
                for oy in offs:
                    for ox in offs:
                        if inside(px + ox, py + oy):
                            hits += 1
                if not hits:
                    continue
                c = color(px + 0.5, py + 0.5) if callable(color) else color
                a = (c[3] / 255.0) * hits / total
                d = self.px[py * self.w + px]
                out_a = a + d[3] * (1 - a)
                for i in range(3):
                    d[i] = (c[i] * a + d[i] * d[3] * (1 - a)) / out_a if out_a else 0
                d[3] = out_a

    def blit(self, other, ox, oy):
        """Composites another canvas over this one at (ox, oy)."""
        for y in range(other.h):
            for x in range(other.w):
                src = other.px[y * other.w + x]
                if src[3] > 0:
                    col = (src[0], src[1], src[2], src[3] * 255)
                    self.fill(lambda _x, _y: True, col, (ox + x, oy + y, ox + x + 1, oy + y + 1))

    def png(self):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                r, g, b, a = self.px[y * self.w + x]
                raw += bytes((int(round(r)), int(round(g)), int(round(b)), int(round(a * 255))))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        ihdr = struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
                chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


# Shapes: each returns (inside function, bounding box).

def circle(cx, cy, r):
    return (lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r,
            (cx - r, cy - r, cx + r, cy + r))


def ellipse(cx, cy, rx, ry):
    return (lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0,
            (cx - rx, cy - ry, cx + rx, cy + ry))


def ring(cx, cy, r_out, r_in, keep=None):
    def inside(x, y):
        d = (x - cx) ** 2 + (y - cy) ** 2
        return r_in * r_in <= d <= r_out * r_out and (keep is None or keep(x, y))
    return inside, (cx - r_out, cy - r_out, cx + r_out, cy + r_out)


def rrect(x0, y0, x1, y1, rad=0.0):
    def inside(x, y):
        if not (x0 <= x <= x1 and y0 <= y <= y1):
            return False
        qx = max(x0 + rad - x, 0, x - (x1 - rad))
        qy = max(y0 + rad - y, 0, y - (y1 - rad))
        return qx * qx + qy * qy <= rad * rad
    return inside, (x0, y0, x1, y1)


def polygon(points):
    xs = [p[0] for p in points]
    ys = [p[1] for p in points]

    def inside(x, y):
        hit = False
        j = len(points) - 1
        for i in range(len(points)):
            xi, yi = points[i]
            xj, yj = points[j]
            if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
                hit = not hit
            j = i
        return hit
    return inside, (min(xs), min(ys), max(xs), max(ys))


def line(x0, y0, x1, y1, width):
    r = width / 2.0
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy or 1e-9

    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx - x, y0 + t * dy - y
        return px * px + py * py <= r * r
    return inside, (min(x0, x1) - r, min(y0, y1) - r, max(x0, x1) + r, max(y0, y1) + r)


def polyline(points, width):
    return [line(a[0], a[1], b[0], b[1], width) for a, b in zip(points, points[1:])]


def paint(canvas, shape, color):
    inside, box = shape
    canvas.fill(inside, color, box)


def vertical_gradient(top, bottom, y0, y1):
    def color(_x, y):
        t = max(0.0, min(1.0, (y - y0) / float(y1 - y0)))
        return tuple(int(top[i] + (bottom[i] - top[i]) * t) for i in range(4))
    return color


def radial_highlight(base, cx, cy, r):
    def color(x, y):
        t = min(1.0, math.hypot(x - cx, y - cy) / r)
        light = tuple(min(255, int(c + (255 - c) * 0.55)) for c in base[:3])
        return tuple(int(light[i] + (base[i] - light[i]) * t) for i in range(3)) + (base[3],)
    return color


# The pictures.

def usb_symbol(c, s, color):
    """The USB trident, scaled by s (1.0 fits a 128 square)."""
    w = 7 * s
    paint(c, line(64 * s, 100 * s, 64 * s, 30 * s, w), color)
    paint(c, polygon([(50 * s, 34 * s), (78 * s, 34 * s), (64 * s, 12 * s)]), color)
    for seg in polyline([(64 * s, 84 * s), (38 * s, 66 * s), (38 * s, 52 * s)], w):
        paint(c, seg, color)
    paint(c, circle(38 * s, 46 * s, 8 * s), color)
    for seg in polyline([(64 * s, 74 * s), (90 * s, 58 * s), (90 * s, 48 * s)], w):
        paint(c, seg, color)
    paint(c, rrect(82 * s, 34 * s, 98 * s, 50 * s), color)
    paint(c, circle(64 * s, 104 * s, 11 * s), color)


def icon_usb():
    c = Canvas(128)
    paint(c, rrect(4, 4, 124, 124, 24), rgba("#0d3f7a"))
    paint(c, rrect(7, 7, 121, 121, 21), vertical_gradient(rgba("#4d9be6"), rgba("#1a5aa8"), 7, 121))
    usb_symbol(c, 1.0, rgba("#ffffff"))
    return c


def icon_usb_vertical(body_top, body_bottom, edge):
    """A USB plug standing upright: metal shell on top, moulded body, cable."""
    c = Canvas(128)
    paint(c, rrect(59, 104, 69, 128), rgba("#3a3a3a"))
    paint(c, rrect(40, 50, 88, 108, 10), rgba(edge))
    paint(c, rrect(43, 53, 85, 105, 8), vertical_gradient(rgba(body_top), rgba(body_bottom), 53, 105))
    paint(c, rrect(34, 4, 94, 54, 3), rgba("#6c7379"))
    paint(c, rrect(37, 7, 91, 52, 2), vertical_gradient(rgba("#e9edf0"), rgba("#a8b0b7"), 7, 52))
    paint(c, rrect(46, 16, 56, 26, 1), rgba("#3c4247"))
    paint(c, rrect(72, 16, 82, 26, 1), rgba("#3c4247"))
    # A small trident embossed on the body.
    sym = Canvas(44)
    usb_symbol(sym, 44 / 128.0, rgba("#ffffff", 220))
    c.blit(sym, 42, 58)
    return c


def icon_bullet(base_hex, edge_hex):
    c = Canvas(16)
    paint(c, circle(8, 8, 6.5), rgba(edge_hex))
    paint(c, circle(8, 8, 5.5), radial_highlight(rgba(base_hex), 6.2, 6.0, 7.0))
    return c


def icon_lock():
    c = Canvas(16)
    paint(c, ring(8, 6.5, 4.6, 2.9, keep=lambda _x, y: y <= 6.5), rgba("#8a8f94"))
    paint(c, rrect(3.4, 6.5, 5.1, 8.5), rgba("#8a8f94"))
    paint(c, rrect(10.9, 6.5, 12.6, 8.5), rgba("#8a8f94"))
    paint(c, rrect(2.5, 7.5, 13.5, 15, 1.5), rgba("#a07800"))
    paint(c, rrect(3.5, 8.5, 12.5, 14, 1.0), vertical_gradient(rgba("#ffe066"), rgba("#e0a800"), 8.5, 14))
    paint(c, circle(8, 10.5, 1.3), rgba("#5a4300"))
    paint(c, rrect(7.4, 10.5, 8.6, 12.8), rgba("#5a4300"))
    return c


def star_points(cx, cy, r_out, r_in):
    pts = []
    for i in range(10):
        ang = -math.pi / 2 + i * math.pi / 5
        r = r_out if i % 2 == 0 else r_in
        pts.append((cx + r * math.cos(ang), cy + r * math.sin(ang)))
    return pts


def icon_star():
    c = Canvas(16)
    paint(c, polygon(star_points(8, 8.6, 7.8, 3.4)), rgba("#c47a00"))
    paint(c, polygon(star_points(8, 8.6, 6.2, 2.6)), radial_highlight(rgba("#ffc928"), 7, 6, 7))
    return c


def icon_webcam():
    c = Canvas(16)
    paint(c, rrect(4, 13, 12, 15, 1), rgba("#555b61"))
    paint(c, rrect(7, 10, 9, 13.5), rgba("#555b61"))
    paint(c, circle(8, 6.5, 5.8), rgba("#2d3135"))
    paint(c, circle(8, 6.5, 4.8), rgba("#d8dde2"))
    paint(c, circle(8, 6.5, 2.8), rgba("#1f4f8f"))
    paint(c, circle(7.2, 5.7, 0.9), rgba("#ffffff", 200))
    return c


def icon_iphone():
    c = Canvas(16)
    paint(c, rrect(3.5, 0.5, 12.5, 15.5, 2), rgba("#1b1d1f"))
    paint(c, rrect(4.7, 2.5, 11.3, 12.3), vertical_gradient(rgba("#7fc4ff"), rgba("#2a74c9"), 2.5, 12.3))
    paint(c, circle(8, 13.9, 0.9), rgba("#8a8f94"))
    paint(c, rrect(6.8, 1.2, 9.2, 1.7), rgba("#5a5f64"))
    return c


def icon_mass_storage():
    c = Canvas(16)
    paint(c, rrect(1, 4, 15, 12.5, 1.5), rgba("#4b5055"))
    paint(c, rrect(2, 5, 14, 11.5, 1), vertical_gradient(rgba("#d4d9de"), rgba("#99a1a8"), 5, 11.5))
    paint(c, rrect(3, 9, 10, 10), rgba("#6b7278"))
    paint(c, circle(12.2, 9.5, 1.0), rgba("#2fd04a"))
    return c


def icon_printer():
    c = Canvas(16)
    paint(c, rrect(3.5, 0.5, 12.5, 7), rgba("#8a8f94"))
    paint(c, rrect(4.3, 1.3, 11.7, 7), rgba("#ffffff"))
    paint(c, rrect(0.5, 6, 15.5, 12.5, 1.5), rgba("#41464b"))
    paint(c, rrect(1.5, 7, 14.5, 11.5, 1), vertical_gradient(rgba("#c9ced3"), rgba("#8d959c"), 7, 11.5))
    paint(c, circle(12.6, 8.6, 0.8), rgba("#2fd04a"))
    paint(c, rrect(3.5, 10, 12.5, 15.5), rgba("#8a8f94"))
    paint(c, rrect(4.3, 10.5, 11.7, 14.7), rgba("#ffffff"))
    paint(c, rrect(5.3, 12, 10.7, 12.6), rgba("#9aa1a8"))
    return c


def icon_bluetooth():
    c = Canvas(16)
    paint(c, rrect(2.5, 0.3, 13.5, 15.7, 5.2), rgba("#0a3d91"))
    paint(c, rrect(3.3, 1.1, 12.7, 14.9, 4.5), vertical_gradient(rgba("#3f8cff"), rgba("#1652c4"), 1, 15))
    white = rgba("#ffffff")
    for seg in [line(8, 2.6, 8, 13.4, 1.25)] + \
            polyline([(8, 2.6), (11, 5.5), (5.2, 10.6)], 1.25) + \
            polyline([(8, 13.4), (11, 10.5), (5.2, 5.4)], 1.25):
        paint(c, seg, white)
    return c


def icon_keyboard():
    c = Canvas(16)
    paint(c, rrect(0.5, 3.5, 15.5, 12.5, 1.5), rgba("#3a3f44"))
    paint(c, rrect(1.3, 4.3, 14.7, 11.7, 1), rgba("#70777e"))
    key = rgba("#f2f4f6")
    for row, y in enumerate((5.0, 7.2)):
        for i in range(6):
            x = 2.0 + i * 2.1 + (0.5 if row else 0)
            paint(c, rrect(x, y, x + 1.6, y + 1.6, 0.3), key)
    paint(c, rrect(4.2, 9.4, 11.8, 11.0, 0.3), key)
    return c


def icon_mouse():
    c = Canvas(16)
    paint(c, ellipse(8, 8.6, 5.2, 7.0), rgba("#3a3f44"))
    paint(c, ellipse(8, 8.6, 4.3, 6.1), vertical_gradient(rgba("#f4f6f8"), rgba("#b2b9c0"), 2.5, 14.7))
    paint(c, rrect(7.6, 2.0, 8.4, 7.5), rgba("#3a3f44"))
    paint(c, line(3.9, 7.5, 12.1, 7.5, 0.7), rgba("#3a3f44"))
    paint(c, rrect(7.1, 3.4, 8.9, 6.0, 0.8), rgba("#5b9bd5"))
    return c


def icon_connect():
    c = Canvas(16)
    dark = rgba("#2e5e1e")
    green = rgba("#5cb83a")
    paint(c, line(0.5, 8, 3.5, 8, 2.0), rgba("#555b61"))
    paint(c, line(12.5, 8, 15.5, 8, 2.0), rgba("#555b61"))
    paint(c, rrect(3, 4, 7.5, 12, 1.2), dark)
    paint(c, rrect(3.8, 4.8, 6.7, 11.2, 0.8), green)
    paint(c, rrect(7.5, 5.5, 9.5, 6.7), rgba("#c0c6cc"))
    paint(c, rrect(7.5, 9.3, 9.5, 10.5), rgba("#c0c6cc"))
    paint(c, rrect(8.5, 4, 13, 12, 1.2), dark)
    paint(c, rrect(9.3, 4.8, 12.2, 11.2, 0.8), green)
    return c


def icon_audio():
    c = Canvas(16)
    body = rgba("#3a3f44")
    paint(c, rrect(1, 5.5, 4.5, 10.5, 0.5), body)
    paint(c, polygon([(4, 5.5), (8.5, 1.5), (8.5, 14.5), (4, 10.5)]), body)
    wave = rgba("#1f6fd1")
    paint(c, ring(8.5, 8, 3.6, 2.5, keep=lambda x, _y: x >= 10.3), wave)
    paint(c, ring(8.5, 8, 6.4, 5.3, keep=lambda x, _y: x >= 11.5), wave)
    return c


def icon_monitor_link():
    c = Canvas(16)
    paint(c, rrect(0.5, 1.5, 15.5, 11.5, 1.2), rgba("#2d3135"))
    paint(c, rrect(1.7, 2.7, 14.3, 10.3), vertical_gradient(rgba("#8fd0ff"), rgba("#2b78cf"), 2.7, 10.3))
    paint(c, rrect(6.5, 11.5, 9.5, 13.3), rgba("#5a5f64"))
    paint(c, rrect(3.5, 13.3, 12.5, 14.8, 0.6), rgba("#2d3135"))
    chain = rgba("#ffffff")
    paint(c, ring(6.3, 6.5, 2.2, 1.3), chain)
    paint(c, ring(9.7, 6.5, 2.2, 1.3), chain)
    return c


def icon_smartcard():
    c = Canvas(16)
    paint(c, rrect(0.5, 2.5, 15.5, 13.5, 1.5), rgba("#52606d"))
    paint(c, rrect(1.3, 3.3, 14.7, 12.7, 1), vertical_gradient(rgba("#f5f7fa"), rgba("#c9d3dd"), 3.3, 12.7))
    paint(c, rrect(2.8, 5.5, 7.4, 9.9, 0.8), rgba("#9c7a12"))
    paint(c, rrect(3.4, 6.1, 6.8, 9.3, 0.5), vertical_gradient(rgba("#ffe27a"), rgba("#d9a81e"), 6, 9.3))
    paint(c, line(3.4, 7.7, 6.8, 7.7, 0.4), rgba("#9c7a12"))
    paint(c, line(5.1, 6.1, 5.1, 9.3, 0.4), rgba("#9c7a12"))
    paint(c, rrect(9, 6, 13.5, 6.8), rgba("#7d8a96"))
    paint(c, rrect(9, 8.4, 12.5, 9.2), rgba("#7d8a96"))
    return c


def icon_sign_error():
    c = Canvas(24)
    paint(c, circle(12, 12, 11.2), rgba("#8e1010"))
    paint(c, circle(12, 12, 10.2), radial_highlight(rgba("#e02424"), 9, 8, 14))
    paint(c, line(7.5, 7.5, 16.5, 16.5, 2.8), rgba("#ffffff"))
    paint(c, line(16.5, 7.5, 7.5, 16.5, 2.8), rgba("#ffffff"))
    return c


def icon_sign_warning():
    c = Canvas(24)
    paint(c, polygon([(12, 0.8), (23.4, 22), (0.6, 22)]), rgba("#8a6100"))
    paint(c, polygon([(12, 3.2), (21.5, 20.8), (2.5, 20.8)]),
          vertical_gradient(rgba("#ffe45c"), rgba("#f5b400"), 3, 21))
    paint(c, line(12, 8.5, 12, 14.5, 2.6), rgba("#1e1e1e"))
    paint(c, circle(12, 18, 1.5), rgba("#1e1e1e"))
    return c


def icon_sign_info():
    c = Canvas(24)
    paint(c, circle(12, 12, 11.2), rgba("#0b3d80"))
    paint(c, circle(12, 12, 10.2), radial_highlight(rgba("#2a7ad6"), 9, 8, 14))
    paint(c, circle(12, 6.8, 1.8), rgba("#ffffff"))
    paint(c, line(12, 10.5, 12, 17.5, 3.0), rgba("#ffffff"))
    paint(c, line(9.8, 10.5, 12, 10.5, 1.6), rgba("#ffffff"))
    paint(c, line(9.5, 18.3, 14.5, 18.3, 1.6), rgba("#ffffff"))
    return c


ICONS = {
    "usb.png": icon_usb,
    "usb_vert1.png": lambda: icon_usb_vertical("#5a6570", "#2c333a", "#1c2126"),
    "usb_vert2.png": lambda: icon_usb_vertical("#4d9be6", "#1a5aa8", "#0d3f7a"),
    "usb_vert3.png": lambda: icon_usb_vertical("#6cc24a", "#2f7d1a", "#1f5410"),
    "bullet_red.png": lambda: icon_bullet("#e02424", "#7a0e0e"),
    "bullet_orange.png": lambda: icon_bullet("#ff9a1f", "#8a4a00"),
    "bullet_green.png": lambda: icon_bullet("#3cc43c", "#176317"),
    "lock_yellow.png": icon_lock,
    "star.png": icon_star,
    "webcam.png": icon_webcam,
    "iphone.png": icon_iphone,
    "mass_storage.png": icon_mass_storage,
    "printer.png": icon_printer,
    "bluetooth.png": icon_bluetooth,
    "keyboard.png": icon_keyboard,
    "mouse.png": icon_mouse,
    "connect.png": icon_connect,
    "audio.png": icon_audio,
    "monitor_link.png": icon_monitor_link,
    "smartcard.png": icon_smartcard,
    "sign-error-icon.png": icon_sign_error,
    "sign-warning-icon.png": icon_sign_warning,
    "sign-info-icon.png": icon_sign_info,
}


def main():
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    for name, draw in ICONS.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(draw().png())
        print(name)


if __name__ == "__main__":
    main()
