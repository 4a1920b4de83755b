"""A1 addresses and rectangles of the sheet grid, as the checkers need them."""

import functools
import re

MAX_ROW = 1048576
MAX_COL = 16384

_CELL_RE = re.compile(r"^\$?([A-Za-z]{1,3})\$?([0-9]{1,7})$")
_COL_RE = re.compile(r"^\$?([A-Za-z]{1,3})$")
_ROW_RE = re.compile(r"^\$?([0-9]{1,7})$")


@functools.lru_cache(maxsize=None)
def col_number(letters):
    n = 0
    for ch in letters.upper():
        n = n * 26 + (ord(ch) - 64)
    return n


def parse_cell(text):
    """'B7' -> (7, 2), or None when it is not a cell inside the sheet grid."""
    m = _CELL_RE.match(text or "")
    if not m:
        return None
    row, col = int(m.group(2)), col_number(m.group(1))
    if not (1 <= row <= MAX_ROW and 1 <= col <= MAX_COL):
        return None
    return row, col


def parse_range(text):
    """'A1:C4', 'A1', 'A:C' or '2:5' -> (r1, c1, r2, c2) normalised, or None."""
    if not text:
        return None
    parts = text.split(":")
    if len(parts) == 1:
        cell = parse_cell(parts[0])
        return (cell[0], cell[1], cell[0], cell[1]) if cell else None
    if len(parts) != 2:
        return None
    a, b = parse_cell(parts[0]), parse_cell(parts[1])
    if a and b:
        return (min(a[0], b[0]), min(a[1], b[1]), max(a[0], b[0]), max(a[1], b[1]))
    ca, cb = _COL_RE.match(parts[0]), _COL_RE.match(parts[1])
    if ca and cb:
        x, y = col_number(ca.group(1)), col_number(cb.group(1))
        if 1 <= min(x, y) and max(x, y) <= MAX_COL:
            return (1, min(x, y), MAX_ROW, max(x, y))
        return None
    ra, rb = _ROW_RE.match(parts[0]), _ROW_RE.match(parts[1])
    if ra and rb:
        x, y = int(ra.group(1)), int(rb.group(1))
        if 1 <= min(x, y) and max(x, y) <= MAX_ROW:
            return (min(x, y), 1, max(x, y), MAX_COL)
    return None


def parse_sqref(text):
    """Space-separated list of ranges -> list of rects, or None if any is bad."""
    items = (text or "").split()
    if not items:
        return None
    rects = [parse_range(item) for item in items]
    return None if any(r is None for r in rects) else rects


def rect_text(rect):
    def cell(r, c):
        letters = ""
        while c:
            c, rem = divmod(c - 1, 26)
            letters = chr(65 + rem) + letters
        return f"{letters}{r}"
    return cell(rect[0], rect[1]) + ("" if rect[:2] == rect[2:] else ":" + cell(rect[2], rect[3]))


def overlaps(a, b):
    return a[0] <= b[2] and b[0] <= a[2] and a[1] <= b[3] and b[1] <= a[3]


def contains(outer, inner):
    return outer[0] <= inner[0] and outer[1] <= inner[1] and inner[2] <= outer[2] and inner[3] <= outer[3]


def find_overlaps(rects):
    """Pairs (i, j) of overlapping rects, by a sweep over rows: merged ranges
    repeated over thousands of rows stay cheap."""
    order = sorted(range(len(rects)), key=lambda i: rects[i][0])
    active = []  # indices whose last row is still ahead of the sweep
    found = []
    for i in order:
        top = rects[i][0]
        active = [j for j in active if rects[j][2] >= top]
        for j in active:
            if overlaps(rects[i], rects[j]):
                found.append((j, i))
        active.append(i)
    return found
