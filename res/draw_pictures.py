#!/usr/bin/env python3
"""Draws Morvex's own pictures (banner, logo, icon and the desktop icons) into res/
as PNG files.

Plain Python, no imaging library: shapes and a small 5x7 pixel font drawn into
an RGB buffer, written with zlib. Run it again after changing a picture.
"""
import os
import struct
import zlib

FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    ".": ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    " ": ["00000"] * 7,
}

NAVY = (16, 32, 80)
BLUE = (40, 96, 176)
CYAN = (96, 200, 232)
WHITE = (255, 255, 255)
AMBER = (248, 176, 40)
GREY = (192, 192, 192)
DARK = (48, 48, 48)


class Canvas:
    def __init__(self, width, height, colour):
        self.w, self.h = width, height
        self.px = [[colour] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = colour

    def rect(self, x, y, w, h, colour):
        for yy in range(y, y + h):
            for xx in range(x, x + w):
                self.put(xx, yy, colour)

    def vgradient(self, top, bottom):
        for y in range(self.h):
            t = y / max(1, self.h - 1)
            c = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
            for x in range(self.w):
                self.px[y][x] = c

    def text(self, x, y, s, scale, colour, gap=1):
        for ch in s:
            rows = FONT[ch]
            for r, row in enumerate(rows):
                for c, bit in enumerate(row):
                    if bit == "1":
                        self.rect(x + c * scale, y + r * scale, scale, scale, colour)
            x += (5 + gap) * scale

    @staticmethod
    def text_width(s, scale, gap=1):
        return len(s) * (5 + gap) * scale - gap * scale

    def chip(self, x, y, size, body, pins, mark):
        """A flash chip seen from above, pins on two sides, a download arrow on it."""
        pin = max(2, size // 10)
        for i in range(4):
            py = y + size // 6 + i * (size * 2 // 9)
            self.rect(x - pin * 2, py, pin * 2, pin, pins)
            self.rect(x + size, py, pin * 2, pin, pins)
        self.rect(x, y, size, size, body)
        self.rect(x + pin, y + pin, pin, pin, pins)  # pin-1 dot
        cx = x + size // 2
        shaft = max(2, size // 8)
        self.rect(cx - shaft // 2, y + size // 5, shaft, size // 2, mark)
        head = size // 4
        top = y + size // 5 + size // 2
        for i in range(head):
            self.rect(cx - head + i, top + i, 2 * (head - i), 1, mark)

    def save(self, path):
        raw = b"".join(b"\0" + bytes(v for p in row for v in p) for row in self.px)
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 2, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)


def banner():
    c = Canvas(469, 74, NAVY)
    c.vgradient(NAVY, BLUE)
    c.rect(0, 66, 469, 3, AMBER)
    c.chip(22, 12, 42, DARK, GREY, AMBER)
    c.text(92, 9, "MORVEX", 6, WHITE)
    c.text(92 + Canvas.text_width("MORVEX", 6) + 14, 27, "V2.0", 3, CYAN)
    c.text(92, 54, "SERIAL FLASH DOWNLOADER", 1, CYAN)
    return c


def logo():
    c = Canvas(87, 29, WHITE)
    c.rect(0, 0, 87, 29, NAVY)
    c.rect(1, 1, 85, 27, WHITE)
    c.chip(7, 7, 15, DARK, GREY, AMBER)
    c.text(29, 8, "MORVEX", 1, NAVY)
    c.rect(29, 18, Canvas.text_width("MORVEX", 1), 2, AMBER)
    return c


def icon(size=62):
    """The window's icon at 62 px; the same picture scaled for the desktop's icon theme."""
    k = size / 62
    c = Canvas(size, size, NAVY)
    c.vgradient(BLUE, NAVY)
    c.chip(round(14 * k), round(10 * k), round(34 * k), DARK, GREY, AMBER)
    c.text(round(22 * k), round(50 * k), "MV", max(1, size // 62), WHITE, gap=3)
    return c


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    banner().save(os.path.join(here, "banner.png"))
    logo().save(os.path.join(here, "logo.png"))
    icon().save(os.path.join(here, "icon.png"))
    for size in (48, 128, 256):
        icon(size).save(os.path.join(here, f"icon-{size}.png"))
