#!/usr/bin/python3
"""Runs every check on workbooks our engine saved from a template.

Usage: verify.py --template TEMPLATE [--no-libreoffice] [--may-change REGEX] OUTPUT...

For each output: the structural check (strict, plus what a recalculating save
must show: no cached formula results, full calculation on load, no calculation
chain), openpyxl loading without a warning beyond the template's own, a
comparison with the template (parts outside --may-change must be unchanged,
and unchanged parts must keep their compressed bytes), then one LibreOffice
call over all outputs that must convert each of them. Prints one line per
problem and exits 1 if any.

As a module: verify(outputs, template, ...) -> (problems, {output: libreoffice.Converted}),
so a round-trip test can go on to compare recalculated values.
"""

import argparse
import importlib.util
import os
import posixpath
import re
import struct
import subprocess
import sys
import zipfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import libreoffice  # noqa: E402
import structure  # noqa: E402

# Parts an edit and save may rewrite; every other part must come out as it went in.
# A chart sheet holds its own tab's selected flag, which activating a sheet moves.
MAY_CHANGE = (r"^(\[Content_Types\]\.xml|xl/workbook\.xml|xl/_rels/workbook\.xml\.rels"
              r"|xl/worksheets/[^/]+\.xml|xl/chartsheets/[^/]+\.xml"
              r"|xl/worksheets/_rels/[^/]+\.rels|xl/sharedStrings\.xml"
              r"|xl/styles\.xml|xl/tables/[^/]+\.xml|xl/charts/chart[^/]*\.xml"
              r"|xl/pivotCache/pivotCacheDefinition[^/]*\.xml|xl/calcChain\.xml)$")


def raw_entries(path):
    """{name: (crc, compressed bytes, method)} read straight from the zip, so a
    copied entry can be told from one compressed again."""
    out = {}
    with zipfile.ZipFile(path) as zf, open(path, "rb") as f:
        for info in zf.infolist():
            f.seek(info.header_offset)
            header = f.read(30)
            if len(header) < 30 or header[:4] != b"PK\x03\x04":
                raise ValueError(f"{path}: bad local header for {info.filename}")
            name_len, extra_len = struct.unpack("<HH", header[26:30])
            f.seek(info.header_offset + 30 + name_len + extra_len)
            out[info.filename] = (info.CRC, f.read(info.compress_size), info.compress_type)
    return out


def package_diff(template, output, may_change=MAY_CHANGE, kept=()):
    """Problems in how `output` differs from `template` part by part. Parts
    named in `kept` must come out as they went in even where `may_change`
    would let them change."""
    allowed = re.compile(may_change)
    kept = set(kept)
    before, after = raw_entries(template), raw_entries(output)
    problems = []
    for name, (crc, data, method) in before.items():
        may = allowed.match(name) and name not in kept
        if name not in after:
            if not may:
                problems.append(f"{output}: {name}: dropped, though nothing should touch it")
            continue
        crc2, data2, method2 = after[name]
        if crc != crc2:
            if not may:
                problems.append(f"{output}: {name}: changed, though nothing should touch it")
        elif (data, method) != (data2, method2):
            problems.append(f"{output}: {name}: same content compressed anew instead of copied")
    for name in after:
        if name not in before and not allowed.match(name):
            problems.append(f"{output}: {name}: added")
    return problems


_R_IDS = ("{http://schemas.openxmlformats.org/officeDocument/2006/relationships}id",
          "{http://purl.oclc.org/ooxml/officeDocument/relationships}id")


def worksheet_parts(path):
    """{sheet name: zip entry name} of the workbook's worksheets."""
    with zipfile.ZipFile(path) as zf:
        names = {n.lower(): n for n in zf.namelist()}
        rels_of = ET.fromstring(zf.read(names["xl/_rels/workbook.xml.rels"]))
        workbook = ET.fromstring(zf.read(names["xl/workbook.xml"]))
    targets = {r.get("Id"): (r.get("Type", ""), r.get("Target", "")) for r in rels_of}
    out = {}
    for sheet in workbook.iter():
        if not sheet.tag.endswith("}sheet"):
            continue
        rid = next((sheet.get(a) for a in _R_IDS if sheet.get(a)), None)
        rtype, target = targets.get(rid, ("", ""))
        if not rtype.endswith("/worksheet") or not target:
            continue
        part = target[1:] if target.startswith("/") else posixpath.normpath("xl/" + target)
        if part.lower() in names:
            out[sheet.get("name")] = names[part.lower()]
    return out


# An open cell tag, never a self-closing one (<c r="C5" s="3"/>), which would
# otherwise run on into the next cell.
_CELL = re.compile(rb"<((?:\w+:)?)c(\s[^>]*?)?(?<!/)>(.*?)</\1c>", re.S)
_RESULT = re.compile(rb"<((?:\w+:)?)(v|is)(\s[^>]*)?>.*?</\1\2>|<(?:\w+:)?(?:v|is)(\s[^>]*)?/>", re.S)
_FORMULA = re.compile(rb"<(?:\w+:)?f[\s>/]")
_TYPE = re.compile(rb"""\st\s*=\s*("[^"]*"|'[^']*')""")


def _cell_data(xml):
    start = xml.find(b"sheetData")
    return (start, xml.rfind(b"sheetData")) if start >= 0 else (0, 0)


def has_formulas(xml):
    """Whether a worksheet's XML holds a formula cell."""
    start, end = _cell_data(xml)
    return any(_FORMULA.search(m.group(3)) for m in _CELL.finditer(xml, start, end))


def without_formula_results(xml):
    """The worksheet XML with each formula cell's <v> (or inline <is>) and its
    t attribute removed, every other byte as it was."""
    start, end = _cell_data(xml)

    def cell(m):
        if not _FORMULA.search(m.group(3)):
            return m.group(0)
        prefix, attrs = m.group(1), _TYPE.sub(b"", m.group(2) or b"")
        return b"<" + prefix + b"c" + attrs + b">" + _RESULT.sub(b"", m.group(3)) + b"</" + prefix + b"c>"

    return xml[:start] + _CELL.sub(cell, xml[start:end]) + xml[end:]


def untouched_sheet_problems(template, output, touched_sheets):
    """Worksheets outside `touched_sheets` must come out as stored (entry
    copied, compressed bytes too) when they hold no formula, else as stored
    but for their formulas' results (which the engine computes afresh)."""
    parts = worksheet_parts(template)
    kept, problems = [], []
    with zipfile.ZipFile(template) as a, zipfile.ZipFile(output) as b:
        for sheet, part in parts.items():
            if sheet in touched_sheets:
                continue
            stored = a.read(part)
            if not has_formulas(stored):
                kept.append(part)
            elif without_formula_results(b.read(part)) != without_formula_results(stored):
                problems.append(f"{output}: {part}: untouched sheet '{sheet}' rewritten beyond "
                                "its formulas' results")
    return problems + package_diff(template, output, kept=kept)


def _openpyxl_problems(outputs, template):
    script = os.path.join(HERE, "openpyxl_load.py")
    python = sys.executable
    if importlib.util.find_spec("openpyxl") is None:
        python = "/usr/bin/python3"
    cmd = [python, script] + (["--baseline", template] if template else []) + list(outputs)
    result = subprocess.run(cmd, capture_output=True, text=True, timeout=600 + 60 * len(outputs))
    problems = [line[5:] for line in result.stdout.splitlines() if line.startswith("FAIL ")]
    if result.returncode and not problems:
        problems.append(f"openpyxl check did not run: {result.stderr.strip()[-300:]}")
    return [f"openpyxl: {p}" for p in problems]


def verify(outputs, template=None, use_libreoffice=True, may_change=MAY_CHANGE, expect_recalc=True):
    """All problems of the outputs, and LibreOffice's recalculated sheets per output."""
    problems = []
    for out in outputs:
        problems += structure.check(out, expect_recalc=expect_recalc, strict=True)
        if template:
            try:
                problems += package_diff(template, out, may_change)
            except (OSError, ValueError, zipfile.BadZipFile) as exc:
                problems.append(f"{out}: cannot compare with {template}: {exc}")
    problems += _openpyxl_problems(outputs, template)
    converted = {}
    if use_libreoffice:
        converted = libreoffice.convert(list(outputs))
        for out in outputs:
            if converted[out].error:
                problems.append(f"LibreOffice: {out}: {converted[out].error}")
    return problems, converted


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("outputs", nargs="+")
    ap.add_argument("--template", help="the workbook the outputs were made from")
    ap.add_argument("--no-libreoffice", action="store_true")
    ap.add_argument("--may-change", default=MAY_CHANGE, metavar="REGEX",
                    help="part names an edit may rewrite (default: %(default)s)")
    ap.add_argument("--keep-cached-values", action="store_true",
                    help="do not require that formulas lost their cached results")
    args = ap.parse_args(argv)
    problems, _converted = verify(args.outputs, args.template, not args.no_libreoffice,
                                  args.may_change, not args.keep_cached_values)
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
