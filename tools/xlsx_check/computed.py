#!/usr/bin/python3
"""Compares the formula results our engine wrote into a workbook with
LibreOffice's recalculated values of the same cells.

Usage: computed.py FILE...   (one LibreOffice call; one line per difference)

As a module: computed_cells(path) -> {sheet: {(row, col): Computed}} for every
formula cell holding a cached result (and every other cell of an array
formula's range), and differences(path, converted, skip) -> [text], where
`converted` is libreoffice.convert()'s answer for the file and skip(sheet,
cell, computed, text) tells the differences to leave out (those documented
between Excel and LibreOffice); chart_cache_differences(path, converted) and
chart_format_differences(path) check the charts' cached points and formats.

Numbers agree to 1e-9 relative; texts, booleans and error kinds exactly.
LibreOffice exports a date- or time-formatted number as its text: it is read
back as a serial number (to the second) in the workbook's date system, and a
percentage as its number.
"""

import datetime
import math
import os
import re
import sys
import xml.etree.ElementTree as ET
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import libreoffice  # noqa: E402
import verify  # noqa: E402
from addresses import parse_cell, parse_range, rect_text  # noqa: E402

# A chart series' reference to one range of one sheet: 'Sheet'!$A$2:$A$9.
_SERIES_REF = re.compile(r"'?((?:[^']|'')+?)'?!(\$?[A-Z]+\$?\d+(?::\$?[A-Z]+\$?\d+)?)")
_DATE = re.compile(r"^(\d{1,2})/(\d{1,2})/(\d{2,4})(?: (\d{1,2}):(\d{2})(?::(\d{2}))?)?$")
_TIME = re.compile(r"^(\d{1,2}):(\d{2})(?::(\d{2}))?$")


class Computed:
    def __init__(self, kind, value, formula):
        self.kind = kind  # "n", "str", "b", "e"
        self.value = value  # float, str, bool or the error's text
        self.formula = formula  # the anchor's formula for an array's other cells

    def __repr__(self):
        return f"Computed({self.kind}, {self.value!r}, ={self.formula})"


def cell_name(row, col):
    return rect_text((row, col, row, col))


def _local(tag):
    return tag.rsplit("}", 1)[-1]


def _series_ref(ref):
    """(its <f>, sheet name, rectangle) of a chart's numRef or strRef over one
    sheet's range, or None for any other reference."""
    f = next((c for c in ref if _local(c.tag) == "f"), None)
    m = _SERIES_REF.fullmatch((f.text or "").strip()) if f is not None else None
    if not m:
        return None
    return f, m.group(1).replace("''", "'"), parse_range(m.group(2))


def date1904(path):
    with zipfile.ZipFile(path) as zf:
        workbook = zf.read("xl/workbook.xml").decode("utf-8", "replace")
    return re.search(r"<(?:\w+:)?workbookPr[^>]*date1904=\"(1|true)\"", workbook) is not None


def computed_cells(path):
    out = {}
    parts = verify.worksheet_parts(path)
    with zipfile.ZipFile(path) as zf:
        for sheet, part in parts.items():
            cells = {}
            arrays = []  # (rect, anchor formula)
            plain = {}   # values of cells without a formula, for arrays' other cells
            for _event, c in ET.iterparse(zf.open(part)):
                if _local(c.tag) != "c":
                    continue
                at = parse_cell(c.get("r", ""))
                if at is None:
                    c.clear()
                    continue
                f = v = None
                for child in c:
                    name = _local(child.tag)
                    if name == "f":
                        f = child
                    elif name == "v":
                        v = child.text or ""
                kind = c.get("t", "n")
                if v is not None:
                    value = v
                    if kind == "n":
                        value = float(v)
                    elif kind == "b":
                        value = v.strip() in ("1", "true")
                    if f is not None:
                        cells[at] = Computed(kind, value, f.text or "")
                        if f.get("t") == "array" and f.get("ref"):
                            arrays.append((parse_range(f.get("ref")), f.text or ""))
                    elif kind in ("n", "str", "b", "e"):
                        plain[at] = Computed(kind, value, None)
                c.clear()
            for rect, formula in arrays:
                if rect is None:
                    continue
                for row in range(rect[0], rect[2] + 1):
                    for col in range(rect[1], rect[3] + 1):
                        if (row, col) in plain:
                            plain[(row, col)].formula = formula
                            cells[(row, col)] = plain[(row, col)]
            out[sheet] = cells
    return out


def formulas_without_value(path):
    """Every formula cell holding no cached result, as "Sheet!A1 =formula"."""
    out = []
    with zipfile.ZipFile(path) as zf:
        for sheet, part in verify.worksheet_parts(path).items():
            for _event, c in ET.iterparse(zf.open(part)):
                if _local(c.tag) != "c":
                    continue
                f = next((x for x in c if _local(x.tag) == "f"), None)
                if f is not None and not any(_local(x.tag) in ("v", "is") for x in c):
                    out.append(f"{sheet}!{c.get('r')} ={f.text or ''}")
                c.clear()
    return out


def _serial(text, in_1904):
    """LibreOffice's text of a date- or time-formatted number, as a serial."""
    m = _DATE.match(text)
    if m:
        month, day, year = int(m.group(1)), int(m.group(2)), int(m.group(3))
        if year < 100:
            year += 1900 if year >= 30 else 2000
        seconds = int(m.group(4) or 0) * 3600 + int(m.group(5) or 0) * 60 + int(m.group(6) or 0)
        base = datetime.date(1904, 1, 1) if in_1904 else datetime.date(1899, 12, 30)
        try:
            days = (datetime.date(year, month, day) - base).days
        except ValueError:
            return None
        return days + seconds / 86400
    m = _TIME.match(text)
    if m:
        return (int(m.group(1)) * 3600 + int(m.group(2)) * 60 + int(m.group(3) or 0)) / 86400
    return None


def agrees(computed, text, in_1904=False):
    """Whether LibreOffice's exported text says the same as our result."""
    if computed.kind == "n":
        try:
            other = float(text[:-1]) / 100 if text.endswith("%") else float(text)
        except ValueError:
            other = _serial(text, in_1904)
            # Shown to the second: half a second either way.
            return other is not None and abs(other - computed.value) <= 0.5 / 86400 + 1e-9
        return math.isclose(computed.value, other, rel_tol=1e-9, abs_tol=1e-12)
    if computed.kind == "b":
        return text == ("TRUE" if computed.value else "FALSE")
    return text == computed.value


def boolean_values(path):
    """Whether any worksheet holds a boolean as a value (not a formula's)."""
    with zipfile.ZipFile(path) as zf:
        for part in verify.worksheet_parts(path).values():
            xml = zf.read(part)
            for m in verify._CELL.finditer(xml):
                if re.search(rb"""\st\s*=\s*["']b["']""", m.group(2) or b"") and \
                        not verify._FORMULA.search(m.group(3)):
                    return True
    return False


def differences(path, converted, skip=None):
    """Every cell we computed whose LibreOffice value differs, as text;
    skip(sheet, cell, computed, text) leaves out a difference it explains."""
    if converted.error:
        return [f"{path}: LibreOffice: {converted.error}"]
    problems = []
    in_1904 = date1904(path)
    for sheet, cells in computed_cells(path).items():
        rows = converted.sheets.get(sheet)
        if rows is None:
            problems.append(f"{path}: LibreOffice exported no sheet {sheet!r}")
            continue
        for (row, col), computed in sorted(cells.items()):
            name = cell_name(row, col)
            line = rows[row - 1] if row - 1 < len(rows) else []
            text = line[col - 1] if col - 1 < len(line) else ""
            if not agrees(computed, text, in_1904) and \
                    not (skip is not None and skip(sheet, name, computed, text)):
                problems.append(f"{os.path.basename(path)}: {sheet}!{name} ={computed.formula}: "
                                f"ours {computed.value!r}, LibreOffice {text!r}")
    return problems


def _chart_parts(zf):
    types = zf.read("[Content_Types].xml").decode("utf-8", "replace")
    return [m.group(1).lstrip("/") for m in re.finditer(
        r'PartName="([^"]+)"\s+ContentType="application/vnd\.openxmlformats-officedocument'
        r'\.drawingml\.chart\+xml"', types)]


def chart_cache_differences(path, converted):
    """Each chart series reference over one sheet's range must carry a cache
    of as many points as the range has cells, each point LibreOffice's value
    of its cell (numbers to 1e-9 relative, texts exactly)."""
    problems, checked = [], 0
    with zipfile.ZipFile(path) as zf:
        for part in _chart_parts(zf):
            root = ET.fromstring(zf.read(part))
            for ref in root.iter():
                kind = _local(ref.tag)
                if kind not in ("numRef", "strRef"):
                    continue
                series = _series_ref(ref)
                if series is None:
                    continue
                f, sheet, rect = series
                where = f"{os.path.basename(path)}: {part}: {f.text}"
                cache = next((c for c in ref if _local(c.tag) in ("numCache", "strCache")), None)
                if cache is None:
                    problems.append(f"{where}: no cached points")
                    continue
                count = next((int(c.get("val")) for c in cache if _local(c.tag) == "ptCount"), -1)
                cells = [(r, c) for r in range(rect[0], rect[2] + 1)
                         for c in range(rect[1], rect[3] + 1)]
                if count != len(cells):
                    problems.append(f"{where}: {count} points for {len(cells)} cells")
                rows = converted.sheets.get(sheet, [])
                points = {int(pt.get("idx")): next((v.text or "" for v in pt
                                                    if _local(v.tag) == "v"), "")
                          for pt in cache if _local(pt.tag) == "pt"}
                for i, (r, c) in enumerate(cells):
                    line = rows[r - 1] if r - 1 < len(rows) else []
                    text = line[c - 1] if c - 1 < len(line) else ""
                    point = points.get(i)
                    checked += 1
                    if kind == "numRef":
                        try:
                            same = point is not None and math.isclose(
                                float(point), float(text), rel_tol=1e-9, abs_tol=1e-12)
                        except ValueError:
                            same = point is None and text == ""
                    else:
                        same = (point or "") == text
                    if not same:
                        problems.append(f"{where}: point {i} ({cell_name(r, c)}) is {point!r}, "
                                        f"LibreOffice {text!r}")
    return problems, checked


# Built-in number formats as Excel (English) writes them into a chart's cache.
_BUILTIN_FORMATS = {0: "General", 1: "0", 2: "0.00", 3: "#,##0", 4: "#,##0.00", 9: "0%",
                    10: "0.00%", 11: "0.00E+00", 14: "m/d/yyyy", 22: "m/d/yyyy h:mm", 49: "@"}


def _format_codes(zf):
    """The number-format code of each cell format (by cellXfs position);
    None for a built-in id this table does not know."""
    names = {n.lower(): n for n in zf.namelist()}
    if "xl/styles.xml" not in names:
        return []
    root = ET.fromstring(zf.read(names["xl/styles.xml"]))
    custom, codes = {}, []
    for node in root:
        if _local(node.tag) == "numFmts":
            custom = {int(f.get("numFmtId")): f.get("formatCode") for f in node}
        elif _local(node.tag) == "cellXfs":
            for xf in node:
                fid = int(xf.get("numFmtId", "0"))
                codes.append(custom[fid] if fid in custom else _BUILTIN_FORMATS.get(fid))
    return codes


def _cell_styles(zf, part, wanted):
    """{(row, col): style} of the `wanted` cells: the cell's own, else its
    row's (customFormat), else its column's."""
    own, rows, cols = {}, {}, []
    for _event, node in ET.iterparse(zf.open(part)):
        name = _local(node.tag)
        if name == "c":
            at = parse_cell(node.get("r", ""))
            if at in wanted:
                own[at] = int(node.get("s", "0"))
            node.clear()
        elif name == "row":
            if node.get("customFormat") in ("1", "true"):
                rows[int(node.get("r", "0"))] = int(node.get("s", "0"))
            node.clear()
        elif name == "col" and node.get("style"):
            cols.append((int(node.get("min")), int(node.get("max")), int(node.get("style"))))
    out = {}
    for row, col in wanted:
        if (row, col) in own:
            out[(row, col)] = own[(row, col)]
        elif row in rows:
            out[(row, col)] = rows[row]
        else:
            out[(row, col)] = next((st for lo, hi, st in cols if lo <= col <= hi), 0)
    return out


def chart_format_differences(path):
    """Each number cache of a chart series over one sheet's range must carry
    the number format of the range's first cell, as Excel writes it, so that
    a preview shows dates as dates. Returns (problems, caches checked);
    a cell whose built-in format this module does not know is not checked."""
    parts = verify.worksheet_parts(path)
    problems, checked = [], 0
    with zipfile.ZipFile(path) as zf:
        caches = []  # (where, sheet, (row, col), formatCode)
        for part in _chart_parts(zf):
            for ref in ET.fromstring(zf.read(part)).iter():
                if _local(ref.tag) != "numRef":
                    continue
                series = _series_ref(ref)
                cache = next((c for c in ref if _local(c.tag) == "numCache"), None)
                if series is None or cache is None:
                    continue
                f, sheet, rect = series
                code = next((c.text or "" for c in cache if _local(c.tag) == "formatCode"), None)
                caches.append((f"{os.path.basename(path)}: {part}: {f.text}", sheet, rect[:2], code))
        codes = _format_codes(zf)
        wanted = {}
        for _where, sheet, cell, _code in caches:
            wanted.setdefault(sheet, set()).add(cell)
        styles = {sheet: _cell_styles(zf, parts[sheet], cells)
                  for sheet, cells in wanted.items() if sheet in parts}
    for where, sheet, cell, code in caches:
        if sheet not in styles:
            continue
        style = styles[sheet][cell]
        expected = codes[style] if style < len(codes) else "General"
        if expected is None:
            continue
        checked += 1
        if code != expected:
            problems.append(f"{where}: formatCode {code!r}, its first cell's format {expected!r}")
    return problems, checked


def main(argv=None):
    paths = (argv if argv is not None else sys.argv[1:])
    converted = libreoffice.convert(paths)
    problems = []
    for path in paths:
        problems += differences(path, converted[path])
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
