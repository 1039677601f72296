"""Colours as the window drew them: a screenshot decoded into pixels, and
the contrast of a control's edge against what lies around it.

The screenshots WebKitWebDriver takes are 8-bit RGB or RGBA PNG files
without interlacing, which is all this reader takes.
"""
import struct
import zlib


class Image:
    def __init__(self, width, height, channels, rows):
        self.width = width
        self.height = height
        self.channels = channels
        self.rows = rows

    def at(self, x, y):
        """The (r, g, b) of a pixel; alpha is dropped, a screenshot is opaque."""
        i = x * self.channels
        row = self.rows[y]
        return row[i], row[i + 1], row[i + 2]


def decode_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    pos = 8
    header = None
    compressed = bytearray()
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    channels = {2: 3, 6: 4}.get(colour)
    if depth != 8 or channels is None or interlace != 0:
        raise ValueError(f"unsupported PNG: depth {depth}, colour type {colour}, interlace {interlace}")
    raw = zlib.decompress(bytes(compressed))
    stride = width * channels
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                predictor = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + predictor) & 255
        rows.append(line)
        previous = line
    return Image(width, height, channels, rows)


def luminance(rgb):
    def linear(v):
        v /= 255
        return v / 12.92 if v <= 0.03928 else ((v + 0.055) / 1.055) ** 2.4

    r, g, b = (linear(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    hi, lo = sorted((luminance(a), luminance(b)), reverse=True)
    return (hi + 0.05) / (lo + 0.05)


def edge_contrast(image, rect, outside=4, band=3):
    """How well a control's boundary stands out, side by side: on the middle
    line of each side, the pixel of the edge (within `band` pixels of it,
    inside or on it) that differs most from the pixel `outside` pixels out.
    Gives the weakest side's ratio with its two colours."""
    left, top = round(rect["x"]), round(rect["y"])
    right, bottom = round(rect["x"] + rect["width"]) - 1, round(rect["y"] + rect["height"]) - 1
    mid_x, mid_y = (left + right) // 2, (top + bottom) // 2
    sides = (
        ((left - outside, mid_y), [(left - 1 + i, mid_y) for i in range(band + 1)]),
        ((right + outside, mid_y), [(right + 1 - i, mid_y) for i in range(band + 1)]),
        ((mid_x, top - outside), [(mid_x, top - 1 + i) for i in range(band + 1)]),
        ((mid_x, bottom + outside), [(mid_x, bottom + 1 - i) for i in range(band + 1)]),
    )
    weakest = None
    for around, edge in sides:
        bg = image.at(*around)
        best = max((image.at(x, y) for x, y in edge), key=lambda c: contrast(c, bg))
        found = (round(contrast(best, bg), 2), best, bg)
        if weakest is None or found[0] < weakest[0]:
            weakest = found
    return weakest
