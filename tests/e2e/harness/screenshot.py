"""Screenshots of an X window as plain RGB pixels, saved as PNG."""

import struct
import subprocess
import zlib


class Screenshot:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def colours(self, limit=64):
        """The distinct colours, up to limit (sampled on a grid for speed)."""
        seen = set()
        step = max(1, min(self.width, self.height) // 200)
        for y in range(0, self.height, step):
            row = self.rgb[y * self.width * 3:(y + 1) * self.width * 3]
            for x in range(0, self.width, step):
                seen.add(row[x * 3:x * 3 + 3])
                if len(seen) >= limit:
                    return seen
        return seen

    def is_uniform(self):
        return len(self.colours(limit=2)) < 2

    def save_png(self, path):
        stride = self.width * 3
        raw = b"".join(b"\0" + self.rgb[y * stride:(y + 1) * stride] for y in range(self.height))

        def chunk(kind, data):
            return (struct.pack(">I", len(data)) + kind + data
                    + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n"
                    + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                    + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))
        return path


def capture(display, window="root", timeout=20):
    """Captures window (an id, or "root" for the whole screen)."""
    out = subprocess.run(["import", "-display", display, "-window", str(window), "-depth", "8",
                          "ppm:-"], check=True, capture_output=True, timeout=timeout).stdout
    return parse_ppm(out)


def parse_ppm(data):
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos)
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    magic, width, height, maxval = fields[0], int(fields[1]), int(fields[2]), int(fields[3])
    if magic != b"P6" or maxval != 255:
        raise ValueError(f"unexpected image format {magic!r} maxval {maxval}")
    pos += 1
    return Screenshot(width, height, data[pos:pos + width * height * 3])
