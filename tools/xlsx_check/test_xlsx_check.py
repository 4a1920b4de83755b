"""Checks the xlsx checkers themselves: they accept what Excel writes and reject
the faults an editing engine can make.

Run: python3 -m unittest -v test_xlsx_check   (from this folder)
The corpus is ../shared/xlsx-corpus beside the checkout, or $KALVORA_XLSX_CORPUS.
"""

import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import computed  # noqa: E402
import libreoffice  # noqa: E402
import structure  # noqa: E402
import verify  # noqa: E402

CORPUS = os.environ.get("KALVORA_XLSX_CORPUS") or os.path.normpath(
    os.path.join(HERE, "..", "..", "..", "shared", "xlsx-corpus"))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
HOSTILE = re.compile(r"^(poc-|clusterfuzz-|crash-|duplicate-filename)")


def corpus(name):
    return os.path.join(CORPUS, name)


def corpus_files():
    return sorted(f for f in os.listdir(CORPUS) if f.endswith(".xlsx"))


def python_with_openpyxl():
    """An interpreter that has python3-openpyxl (Debian installs it for /usr/bin/python3)."""
    if importlib.util.find_spec("openpyxl") is not None:
        return sys.executable
    probe = "/usr/bin/python3"
    if os.path.exists(probe) and subprocess.run(
            [probe, "-c", "import openpyxl"], capture_output=True).returncode == 0:
        return probe
    return None


def rewrite(source, target, edits=(), drop=(), compression=None):
    """Copies an xlsx, applying (part, old, new) text replacements and leaving out
    the parts in `drop`. Each `old` must occur, so a fixture cannot silently rot."""
    with zipfile.ZipFile(source) as zin, zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as zout:
        pending = list(edits)
        for info in zin.infolist():
            if info.filename in drop:
                continue
            data = zin.read(info.filename)
            for edit in [e for e in pending if e[0] == info.filename]:
                text = data.decode("utf-8")
                if edit[1] not in text:
                    raise AssertionError(f"fixture: {edit[1]!r} not in {edit[0]}")
                data = text.replace(edit[1], edit[2], 1).encode("utf-8")
                pending.remove(edit)
            if compression is not None:
                info.compress_type = compression
            zout.writestr(info, data)
        if pending:
            raise AssertionError(f"fixture: parts not found for {pending}")


MINIMAL_PARTS = {
    "[Content_Types].xml":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
        '<Default Extension="xml" ContentType="application/xml"/>'
        '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
        '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
        '</Types>',
    "_rels/.rels":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
        '</Relationships>',
    "xl/workbook.xml":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" '
        'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">'
        '<sheets><sheet name="Only" sheetId="1" r:id="rId1"/></sheets></workbook>',
    "xl/_rels/workbook.xml.rels":
        '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
        '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
        '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
        '</Relationships>',
}


def write_minimal(path, sheet_data):
    """A one-sheet workbook with the given <sheetData> content."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in MINIMAL_PARTS.items():
            z.writestr(name, text)
        z.writestr("xl/worksheets/sheet1.xml",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                   '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
                   f"<sheetData>{sheet_data}</sheetData></worksheet>")


def write_recalculating_save(path, c2=None):
    """ExcelTables.xlsx as a recalculating save leaves it: formulas without
    cached results, full calculation on load, calculation chain removed;
    C2 (=INT(B2/10)) holds `c2` instead when given, the whole cell as XML."""
    with zipfile.ZipFile(corpus("ExcelTables.xlsx")) as z:
        sheet = z.read(SHEET).decode("utf-8")
    stripped = re.sub(r"(<f>[^<]*</f>)<v>[^<]*</v>", r"\1", sheet)
    if c2 is not None:
        stripped = stripped.replace('<c r="C2"><f>INT(B2/10)</f></c>', c2, 1)
        assert c2 in stripped
    rewrite(corpus("ExcelTables.xlsx"), path, [
        (SHEET, sheet, stripped),
        (WB, '<calcPr calcId="125725"/>', '<calcPr calcId="125725" fullCalcOnLoad="1"/>'),
        (WB_RELS, '<Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                  'relationships/calcChain" Target="calcChain.xml"/>', ""),
        (CT, '<Override PartName="/xl/calcChain.xml" ContentType="application/vnd.openxmlformats-'
             'officedocument.spreadsheetml.calcChain+xml"/>', "")],
        drop={"xl/calcChain.xml"})


OPENPYXL_TEMPLATE = """
import sys, openpyxl
from openpyxl.worksheet.table import Table
from openpyxl.formatting.rule import CellIsRule
from openpyxl.worksheet.datavalidation import DataValidation
from openpyxl.workbook.defined_name import DefinedName
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data Sheet"
ws.append(["Name", "Value", "Double"])
for i in range(1, 6):
    ws.append([f"n{i}", i, f"=B{i + 1}*2"])
ws.add_table(Table(displayName="Tbl1", ref="A1:C6"))
ws.merge_cells("E1:F2")
ws.freeze_panes = "A2"
ws.conditional_formatting.add("B2:B6", CellIsRule(operator="greaterThan", formula=["3"]))
dv = DataValidation(type="list", formula1='"a,b"')
ws.add_data_validation(dv)
dv.add("A2:A6")
wb.defined_names.append(DefinedName("Vals", attr_text="'Data Sheet'!$B$2:$B$6"))
other = wb.create_sheet("Other")
other["A1"] = "=SUM('Data Sheet'!B2:B6)"
wb.save(sys.argv[1])
"""


class _TempDir(unittest.TestCase):
    def setUp(self):
        if not os.path.isdir(CORPUS):
            # Named explicitly (as CTest does), a missing corpus is a failure, not a pass.
            if os.environ.get("KALVORA_XLSX_CORPUS"):
                self.fail(f"xlsx corpus not found at {CORPUS}")
            self.skipTest(f"xlsx corpus not found at {CORPUS}")
        self.tmp = tempfile.mkdtemp(prefix="xlsx-check-test-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def assert_problem(self, problems, expected):
        """No problem when `expected` is None, else one that contains it."""
        if expected is None:
            self.assertEqual(problems, [])
        else:
            self.assertTrue(any(expected in p for p in problems), problems)


SHEET = "xl/worksheets/sheet1.xml"
WB = "xl/workbook.xml"
WB_RELS = "xl/_rels/workbook.xml.rels"
CT = "[Content_Types].xml"
TABLE = "xl/tables/table1.xml"
DIM = '<dimension ref="A1:I8"/>'
AGE_GROUP = ('<tableColumn id="3" name="AgeGroup"><calculatedColumnFormula>INT(H2/10)'
             '</calculatedColumnFormula></tableColumn>')

# (what, corpus file, edits, dropped parts, text the report must contain)
BROKEN = [
    ("rows out of order", "ExcelTables.xlsx",
     [(SHEET, '<row r="2" spans="1:9">', '<row r="9" spans="1:9">')], (), "rows must ascend"),
    ("row repeated", "ExcelTables.xlsx",
     [(SHEET, '<row r="6" spans="1:9"/>', '<row r="5" spans="1:9"/>')], (), "row 5 after row 5"),
    ("cells out of order", "ExcelTables.xlsx",
     [(SHEET, '<c r="B2"><v>44</v></c>', '<c r="D2"><v>44</v></c>')], (), "cells must ascend"),
    ("cell in the wrong row", "ExcelTables.xlsx",
     [(SHEET, '<c r="A3" t="s">', '<c r="A4" t="s">')], (), "cell A4 inside row 3"),
    ("element after sheetData that belongs before it", "ExcelTables.xlsx",
     [(SHEET, DIM, ""), (SHEET, "</sheetData>", "</sheetData>" + DIM)], (),
     "<dimension> comes after <sheetData>"),
    ("tableParts before pageMargins", "ExcelTables.xlsx",
     [(SHEET, '<tableParts count="1"><tablePart r:id="rId2"/></tableParts>', ""),
      (SHEET, "<pageMargins", '<tableParts count="1"><tablePart r:id="rId2"/></tableParts><pageMargins')],
     (), "<pageMargins> comes after <tableParts>"),
    ("dangling relationship", "ExcelTables.xlsx",
     [(WB_RELS, 'Target="styles.xml"', 'Target="styles9.xml"')], (), "points at missing part xl/styles9.xml"),
    ("orphan part", "ExcelTables.xlsx",
     [(WB_RELS, '<Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                'relationships/calcChain" Target="calcChain.xml"/>', "")],
     (), "xl/calcChain.xml: orphan part"),
    ("relationship id the part's rels lack", "ExcelTables.xlsx",
     [(SHEET, '<tablePart r:id="rId2"/>', '<tablePart r:id="rId7"/>')], (), "rId7, which its .rels does not hold"),
    ("part without a content type", "ExcelTables.xlsx",
     [(CT, '<Default Extension="bin" ContentType="application/vnd.openxmlformats-officedocument.'
           'spreadsheetml.printerSettings"/>', "")], (), "printerSettings1.bin: no content type"),
    ("table part left to the xml default", "ExcelTables.xlsx",
     [(CT, '<Override PartName="/xl/tables/table1.xml" ContentType="application/vnd.openxmlformats-'
           'officedocument.spreadsheetml.table+xml"/>', "")], (), "table part has content type application/xml"),
    ("override for a part that is gone", "ExcelTables.xlsx", [], {"xl/calcChain.xml"},
     "Override names a missing part /xl/calcChain.xml"),
    ("table column count mismatch", "ExcelTables.xlsx",
     [(TABLE, AGE_GROUP, ""), (TABLE, '<tableColumns count="3">', '<tableColumns count="2">')], (),
     "spans 3 columns but the table has 2 tableColumn"),
    ("table grown but its columns not", "ExcelTables.xlsx",
     [(TABLE, 'ref="G1:I4" totalsRowShown', 'ref="G1:J4" totalsRowShown')], (),
     "spans 4 columns but the table has 3 tableColumn"),
    ("autoFilter outside the table", "ExcelTables.xlsx",
     [(TABLE, '<autoFilter ref="G1:I4"/>', '<autoFilter ref="G1:I9"/>')], (), "autoFilter ref 'G1:I9' not inside"),
    ("table over merged cells", "ExcelTables.xlsx",
     [(SHEET, "</sheetData>", '</sheetData><mergeCells count="1"><mergeCell ref="H2:H3"/></mergeCells>')], (),
     "overlaps merged cells H2:H3"),
    ("overlapping merges", "ExcelTables.xlsx",
     [(SHEET, "</sheetData>", '</sheetData><mergeCells count="2"><mergeCell ref="A6:B7"/>'
                              '<mergeCell ref="B7:C8"/></mergeCells>')], (), "A6:B7 and B7:C8 overlap"),
    ("table name used twice", "DataTableCities.xlsx",
     [("xl/tables/table2.xml", 'name="SmallCity" displayName="SmallCity"', 'name="BigCity" displayName="BigCity"')],
     (), "name 'bigcity' already used"),
    ("tables overlapping", "DataTableCities.xlsx",
     [("xl/tables/table2.xml", 'ref="I2:L15"', 'ref="F2:I15"'),
      ("xl/tables/table2.xml", '<autoFilter ref="I2:L14"/>', '<autoFilter ref="F2:I14"/>')],
     (), "table 'SmallCity' overlap"),
    ("shared string index out of range", "ExcelTables.xlsx",
     [(SHEET, '<c r="A2" t="s"><v>2</v></c>', '<c r="A2" t="s"><v>99</v></c>')], (), "index 99 out of range"),
    ("style index out of range", "ExcelTables.xlsx",
     [(SHEET, '<c r="B2"><v>44</v></c>', '<c r="B2" s="999"><v>44</v></c>')], (), "style index 999"),
    ("shared formula without its master", "ExcelTables.xlsx",
     [(SHEET, "<f>INT(B3/10)</f>", '<f t="shared" si="7"/>')], (), "si=7 has no master"),
    ("defined name on a missing sheet", "ExcelTables.xlsx",
     [(WB, "ExcelTable!$A$1:$C$4", "'Gone Sheet'!$A$1:$C$4")], (), "refers to missing sheet 'Gone Sheet'"),
    ("workbook elements out of order", "ExcelTables.xlsx",
     [(WB, '<calcPr calcId="125725"/>', ""), (WB, "<sheets>", '<calcPr calcId="125725"/><sheets>')], (),
     "<sheets> comes after <calcPr>"),
    ("active tab beyond the sheets", "ExcelTables.xlsx",
     [(WB, 'windowHeight="8010"/>', 'windowHeight="8010" activeTab="1"/>')], (), "activeTab=1"),
    ("calcChain naming a cell without formula", "ExcelTables.xlsx",
     [(SHEET, "<f>INT(B3/10)</f>", "")], (), "entry C3 (sheet 1) is not a formula cell"),
    ("number cell holding text", "ExcelTables.xlsx",
     [(SHEET, '<c r="B2"><v>44</v></c>', '<c r="B2"><v>forty</v></c>')], (), "number cell holds 'forty'"),
    ("number cell holding infinity", "ExcelTables.xlsx",
     [(SHEET, '<c r="B2"><v>44</v></c>', '<c r="B2"><v>inf</v></c>')], (), "number cell holds 'inf'"),
    ("table header overwritten by a value", "ExcelTables.xlsx",
     [(SHEET, '<c r="G1" t="s"><v>0</v></c>', '<c r="G1" t="s"><v>2</v></c>')], (),
     "column 1 is named 'Name' but its header cell reads 'Anton'"),
    ("totals row inside the autoFilter", "DataTableCities.xlsx",
     [("xl/tables/table1.xml", '<autoFilter ref="C2:F14"/>', '<autoFilter ref="C2:F15"/>')], (),
     "autoFilter C2:F15 covers the totals row 15"),
    ("shared string over the cell limit", "ExcelTables.xlsx",
     [("xl/sharedStrings.xml", "<si><t>Anton</t></si>", "<si><t>" + "a" * 32768 + "</t></si>")], (),
     "shared string 2 holds 32768 UTF-16 units"),
]

# Header cells of ExcelTables' table (G1:I1, named Name, Age, AgeGroup) as an
# editor may leave them: None when Excel reads them as the column names.
HEADER_CELLS = [
    ("inline string equal to the name",
     '<c r="H1" t="inlineStr"><is><t>Age</t></is></c>', None),
    ("inline string in runs, phonetic text left out",
     '<c r="H1" t="inlineStr"><is><r><t>A</t></r><r><t>ge</t></r><rPh sb="0" eb="1"><t>x</t></rPh></is></c>',
     None),
    ("inline string that differs",
     '<c r="H1" t="inlineStr"><is><t>Years</t></is></c>', "named 'Age' but its header cell reads 'Years'"),
    ("number where the name is text",
     '<c r="H1"><v>2024</v></c>', "named 'Age' but its header cell reads '2024'"),
    ("header cell missing, name not generated", "", "named 'Age' but its header cell reads ''"),
    ("formula text result that differs",
     '<c r="H1" t="str"><f>"Ag"&amp;"es"</f><v>Ages</v></c>', "header cell reads 'Ages'"),
]


class SheetRefsTest(unittest.TestCase):
    def test_sheet_refs_of_defined_names(self):
        cases = [
            ("Sheet1!$A$1", ["Sheet1"]),
            ("'My Sheet'!A1:B2", ["My Sheet"]),
            ("'It''s'!A1", ["It's"]),
            ("SUM(Sheet1:Sheet3!A1)", ["Sheet1", "Sheet3"]),
            ("#REF!", []),
            ("Table1[#All]", []),
            ('"not!"&Sheet2!A1', ["Sheet2"]),
            ("[1]Other!A1", []),
            ("'[2]Other'!A1", []),
            ("'C:\\dir\\[Book.xlsx]Data'!A1", []),
            ("Données!A1+'Sheet 2:Sheet 3'!B2", ["Données", "Sheet 2", "Sheet 3"]),
        ]
        for text, expected in cases:
            with self.subTest(text):
                self.assertEqual(sorted(structure.sheet_refs(text)), sorted(expected))


class StructureTest(_TempDir):
    def test_accepts_every_valid_corpus_file(self):
        for name in corpus_files():
            if HOSTILE.match(name):
                continue
            with self.subTest(name):
                self.assertEqual(structure.check(corpus(name)), [])

    def test_accepts_files_of_other_producers(self):
        files = [os.path.join(REPO, "src", "xlsx", "testdata", name)
                 for name in ("libreoffice.xlsx", "openpyxl.xlsx")]
        files = [f for f in files if os.path.exists(f)]
        python = python_with_openpyxl()
        if python:
            # openpyxl writes <v></v> for formulas and its own element layout.
            made = self.path("openpyxl_made.xlsx")
            subprocess.run([python, "-c", OPENPYXL_TEMPLATE, made], check=True, timeout=120)
            files.append(made)
        for path in files:
            with self.subTest(os.path.basename(path)):
                self.assertEqual(structure.check(path), [])

    def test_reports_hostile_files_without_crashing(self):
        for name in corpus_files():
            if not HOSTILE.match(name):
                continue
            with self.subTest(name):
                problems = structure.check(corpus(name))
                if name.startswith(("crash-", "clusterfuzz-", "poc-xmlbomb", "duplicate-")):
                    self.assertNotEqual(problems, [])

    def test_refuses_a_dtd(self):
        problems = structure.check(corpus("poc-xmlbomb.xlsx"))
        self.assertTrue(any("DTD is not allowed" in p for p in problems), problems)

    def test_identity_copy_stays_valid(self):
        out = self.path("copy.xlsx")
        rewrite(corpus("ExcelTables.xlsx"), out)
        self.assertEqual(structure.check(out), [])

    def test_rejects_broken_copies(self):
        for what, source, edits, drop, expected in BROKEN:
            with self.subTest(what):
                out = self.path("broken.xlsx")
                rewrite(corpus(source), out, edits, drop)
                problems = structure.check(out)
                self.assertTrue(any(expected in p for p in problems),
                                f"expected {expected!r} among {problems}")

    def test_header_cells_must_read_as_the_column_names(self):
        for what, cell, expected in HEADER_CELLS:
            with self.subTest(what):
                out = self.path("header.xlsx")
                rewrite(corpus("ExcelTables.xlsx"), out,
                        [(SHEET, '<c r="H1" t="s"><v>1</v></c>', cell)])
                self.assert_problem([p for p in structure.check(out) if "header cell" in p], expected)

    def test_header_names_as_excel_gives_them(self):
        # A number shows as General; an empty header keeps its generated name;
        # a line break is stored escaped in the name; a repeated header is
        # made unique by a number after it.
        cases = [
            ("number", '<c r="H1"><v>2024</v></c>', 'name="2024"', None),
            ("decimal number", '<c r="H1"><v>0.5</v></c>', 'name="0.5"', None),
            ("empty header", "", 'name="Column2"', None),
            ("line break", '<c r="H1" t="inlineStr"><is><t>A\nB</t></is></c>', 'name="A_x000a_B"', None),
            ("repeated header", '<c r="H1" t="s"><v>0</v></c>', 'name="Name2"', None),
            ("repeated header, other name", '<c r="H1" t="s"><v>0</v></c>', 'name="Other"',
             "named 'Other' but its header cell reads 'Name'"),
        ]
        for what, cell, name, expected in cases:
            with self.subTest(what):
                out = self.path("header.xlsx")
                rewrite(corpus("ExcelTables.xlsx"), out,
                        [(SHEET, '<c r="H1" t="s"><v>1</v></c>', cell),
                         (TABLE, 'name="Age"', name)])
                self.assert_problem([p for p in structure.check(out) if "header cell" in p], expected)

    def test_texts_over_the_cell_limit(self):
        # The limit counts UTF-16 units: a character outside the BMP takes two.
        emoji = "\U0001F600"
        cases = [
            ("shared, at the limit", "a" * 32767, False, None),
            ("shared, one over", "a" * 32768, False, "32768 UTF-16 units"),
            ("shared, pairs at the limit", emoji * 16383 + "a", False, None),
            ("shared, pairs one over", emoji * 16384, False, "32768 UTF-16 units"),
            ("shared, escape counted as one", "_x000a_" + "a" * 32766, False, None),
            ("inline, at the limit", "b" * 32767, True, None),
            ("inline, one over", "b" * 32768, True, "inline string of 32768 UTF-16 units"),
        ]
        for what, text, inline, expected in cases:
            with self.subTest(what):
                out = self.path("long.xlsx")
                if inline:
                    rewrite(corpus("ExcelTables.xlsx"), out, [
                        (SHEET, '<c r="A2" t="s"><v>2</v></c>',
                         f'<c r="A2" t="inlineStr"><is><t>{text}</t></is></c>')])
                else:
                    rewrite(corpus("ExcelTables.xlsx"), out, [
                        ("xl/sharedStrings.xml", "<si><t>Anton</t></si>", f"<si><t>{text}</t></si>")])
                self.assert_problem([p for p in structure.check(out) if "UTF-16" in p], expected)

    def test_hints_are_warnings_unless_strict(self):
        cases = [
            ("dimension too small", "ExcelTables.xlsx",
             [(SHEET, DIM, '<dimension ref="A1:C3"/>')], "does not cover"),
            ("a second tab selected", "DataTableCities.xlsx",
             [("xl/worksheets/sheet2.xml", "<sheetView ", '<sheetView tabSelected="1" ')], "tabs selected"),
            ("one-cell merge", "ExcelTables.xlsx",
             [(SHEET, "</sheetData>", '</sheetData><mergeCells count="1"><mergeCell ref="A6"/></mergeCells>')],
             "is a single cell"),
            ("string appended, uniqueCount not updated", "ExcelTables.xlsx",
             [("xl/sharedStrings.xml", "<si><t>AgeGroup</t></si>", "<si><t>AgeGroup</t></si><si><t>new</t></si>")],
             "<sst> declares 6 but holds 7 <si>"),
        ]
        for what, source, edits, expected in cases:
            with self.subTest(what):
                out = self.path("hint.xlsx")
                rewrite(corpus(source), out, edits)
                report = structure.check_report(out)
                self.assertEqual(report.problems, [])
                self.assertTrue(any(expected in w for w in report.warnings), report.warnings)
                self.assertTrue(any(expected in p for p in structure.check(out, strict=True)))

    def test_expect_recalc_wants_computed_results_no_chain_and_full_calc(self):
        problems = structure.check(corpus("ExcelTables.xlsx"), expect_recalc=True)
        for expected in ("calculation chain kept", "full calculation on load"):
            self.assertTrue(any(expected in p for p in problems), f"{expected!r} not in {problems}")
        # Excel's own results are of the kinds a calculation writes.
        self.assertFalse(any("hold a result" in p for p in problems), problems)

        # What a saved, edited workbook looks like: the same checks pass.
        out = self.path("recalc.xlsx")
        write_recalculating_save(out)
        self.assertEqual(structure.check(out, expect_recalc=True, strict=True), [])

    def test_expect_recalc_takes_only_results_a_calculation_writes(self):
        cases = [
            ('<c r="C2"><f>INT(B2/10)</f><v>4</v></c>', None),
            ('<c r="C2" t="str"><f>INT(B2/10)</f><v>four</v></c>', None),
            ('<c r="C2" t="b"><f>INT(B2/10)</f><v>1</v></c>', None),
            ('<c r="C2" t="e"><f>INT(B2/10)</f><v>#DIV/0!</v></c>', None),
            ('<c r="C2" t="s"><f>INT(B2/10)</f><v>0</v></c>', "t='s'"),
            ('<c r="C2" t="inlineStr"><f>INT(B2/10)</f><is><t>x</t></is></c>', "t='inlineStr'"),
            ('<c r="C2" t="e"><f>INT(B2/10)</f><v>#SPILL!</v></c>', "#SPILL!"),
        ]
        for c2, expected in cases:
            with self.subTest(c2):
                out = self.path("computed.xlsx")
                write_recalculating_save(out, c2)
                problems = structure.check(out, expect_recalc=True, strict=True)
                if expected is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertTrue(any("1 formula cell(s) hold a result" in p and expected in p
                                        for p in problems), problems)
                    # Only a saved, edited workbook is held to it.
                    self.assertEqual(structure.check(out, expect_recalc=False, strict=True), [])

    def test_command_line_exit_status(self):
        out = self.path("broken.xlsx")
        rewrite(corpus("ExcelTables.xlsx"), out, BROKEN[0][2])
        script = os.path.join(HERE, "structure.py")
        ok = subprocess.run([sys.executable, script, corpus("ExcelTables.xlsx")],
                            capture_output=True, text=True)
        bad = subprocess.run([sys.executable, script, out], capture_output=True, text=True)
        self.assertEqual((ok.returncode, ok.stdout), (0, ""))
        self.assertEqual(bad.returncode, 1)
        self.assertIn("rows must ascend", bad.stdout)


class PackageDiffTest(_TempDir):
    def test_untouched_parts_must_keep_their_bytes(self):
        template = corpus("ExcelTables.xlsx")
        copy = self.path("copy.xlsx")
        shutil.copyfile(template, copy)
        self.assertEqual(verify.package_diff(template, copy), [])

        cases = [
            ("edit of a part nothing should touch",
             dict(edits=[("xl/theme/theme1.xml", 'name="Larissa-Design"', 'name="Other"')],
                  drop={"docProps/app.xml"}),
             ["xl/theme/theme1.xml: changed", "docProps/app.xml: dropped"]),
            ("sheet edited, the rest compressed again",
             dict(edits=[(SHEET, '<v>44</v>', '<v>45</v>')], compression=zipfile.ZIP_STORED),
             ["xl/styles.xml: same content compressed anew"]),
        ]
        for what, kwargs, expected in cases:
            with self.subTest(what):
                out = self.path("out.xlsx")
                rewrite(template, out, **kwargs)
                problems = verify.package_diff(template, out)
                for text in expected:
                    self.assertTrue(any(text in p for p in problems), f"{text!r} not in {problems}")
                self.assertFalse(any(SHEET + ": changed" in p for p in problems), problems)


class UntouchedSheetsTest(_TempDir):
    def test_untouched_sheets_come_out_as_stored_but_for_formula_results(self):
        # CF holds formulas with cached results; Sheet2 and Sheet3 hold none.
        template = corpus("WithConditionalFormatting.xlsx")
        with zipfile.ZipFile(template) as zf:
            cf = zf.read("xl/worksheets/sheet1.xml").decode("utf-8")
        dropped = verify.without_formula_results(cf.encode("utf-8")).decode("utf-8")
        self.assertNotEqual(dropped, cf)
        self.assertIn('<c r="A8"><f>SUM(A1:A7)</f></c>', dropped)
        strip = ("xl/worksheets/sheet1.xml", cf, dropped)
        cases = [
            ("results dropped, the rest copied", dict(edits=[strip]), set(), []),
            # The results are the engine's to compute; whether they are right
            # is for the comparison with LibreOffice.
            ("results kept", dict(), set(), []),
            ("results computed anew, of another type",
             dict(edits=[("xl/worksheets/sheet1.xml", cf,
                          dropped.replace('<c r="A8"><f>SUM(A1:A7)</f></c>',
                                          '<c r="A8" t="str"><f>SUM(A1:A7)</f><v>x</v></c>'))]),
             set(), []),
            ("a formula's text changed",
             dict(edits=[("xl/worksheets/sheet1.xml", cf,
                          dropped.replace("<f>SUM(A1:A7)</f>", "<f>SUM(A1:A6)</f>"))]),
             set(), ["sheet1.xml: untouched sheet 'CF' rewritten"]),
            ("results dropped and a row attribute lost",
             dict(edits=[("xl/worksheets/sheet1.xml", cf,
                          dropped.replace(' spans="1:2"', "", 1))]),
             set(), ["sheet1.xml: untouched sheet 'CF' rewritten"]),
            ("a sheet without results rewritten",
             dict(edits=[strip, ("xl/worksheets/sheet2.xml", "<sheetData/>",
                                 '<sheetData/><dimension ref="A1"/>')]),
             set(), ["xl/worksheets/sheet2.xml: changed, though nothing should touch it"]),
            ("a sheet without results compressed anew",
             dict(edits=[strip], compression=zipfile.ZIP_STORED), set(),
             ["xl/worksheets/sheet2.xml: same content compressed anew"]),
            ("a touched sheet may change", dict(), {"CF"}, []),
        ]
        for what, kwargs, touched, expected in cases:
            with self.subTest(what):
                out = self.path("out.xlsx")
                rewrite(template, out, **kwargs)
                problems = verify.untouched_sheet_problems(template, out, touched)
                if not expected:
                    # rewrite() deflates every entry again: that alone is no fault here.
                    self.assertEqual([p for p in problems if "compressed anew" not in p], [])
                for text in expected:
                    self.assertTrue(any(text in p for p in problems), f"{text!r} not in {problems}")


class FormulaResultsTest(unittest.TestCase):
    def test_only_formula_cells_lose_their_results(self):
        cases = [
            ("self-closing neighbour, prefixed",
             b'<x:sheetData><x:row r="5"><x:c r="C5" s="53" /><x:c r="D5" s="37" t="str">'
             b'<x:f>A3</x:f><x:v>R</x:v></x:c></x:row></x:sheetData>',
             b'<x:sheetData><x:row r="5"><x:c r="C5" s="53" /><x:c r="D5" s="37">'
             b'<x:f>A3</x:f></x:c></x:row></x:sheetData>'),
            ("value cell kept",
             b'<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="b"><f>TRUE</f>'
             b'<v>1</v></c></row></sheetData>',
             b'<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><f>TRUE</f>'
             b'</c></row></sheetData>'),
        ]
        for what, xml, expected in cases:
            with self.subTest(what):
                self.assertEqual(verify.without_formula_results(xml), expected)


class ChartFormatTest(_TempDir):
    def test_a_number_cache_must_carry_its_first_cells_format(self):
        # Excel wrote each cache with its cells' format 0.00"°".
        source = corpus("DataTableCities.xlsx")
        self.assertEqual(computed.chart_format_differences(source), ([], 8))
        general = self.path("general.xlsx")
        chart = "xl/charts/chart1.xml"
        rewrite(source, general, [(chart, '<c:f>Table!$E$3:$E$14</c:f><c:numCache><c:formatCode>'
                                          '0.00"°"', '<c:f>Table!$E$3:$E$14</c:f><c:numCache>'
                                                     '<c:formatCode>General')])
        problems, checked = computed.chart_format_differences(general)
        self.assertEqual(checked, 8)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("Table!$E$3:$E$14: formatCode 'General'", problems[0])


class OpenpyxlTest(_TempDir):
    def setUp(self):
        super().setUp()
        self.python = python_with_openpyxl()
        if self.python is None:
            self.skipTest("python3-openpyxl is not installed")
        self.script = os.path.join(HERE, "openpyxl_load.py")

    def run_tool(self, *args):
        return subprocess.run([self.python, self.script, *args], capture_output=True, text=True, timeout=300)

    def test_loads_clean_file_and_fails_on_warning_or_damage(self):
        result = self.run_tool(corpus("ExcelTables.xlsx"),
                               corpus("NewStyleConditionalFormattings.xlsx"),
                               corpus("crash-9bf3cd4bd6f50a8a9339d363c2c7af14b536865c.xlsx"))
        lines = result.stdout.splitlines()
        self.assertEqual(result.returncode, 1)
        self.assertTrue(lines[0].startswith("OK "), lines)
        self.assertIn("UserWarning", lines[1])
        self.assertTrue(lines[1].startswith("FAIL "), lines)
        self.assertTrue(lines[2].startswith("FAIL "), lines)

    def test_baseline_tolerates_only_the_templates_own_warnings(self):
        template = corpus("NewStyleConditionalFormattings.xlsx")
        same = self.run_tool("--baseline", template, template)
        self.assertEqual(same.returncode, 0, same.stdout)
        other = self.run_tool("--baseline", corpus("ExcelTables.xlsx"), template)
        self.assertEqual(other.returncode, 1, other.stdout)

    def test_dump_gives_formulas_and_cached_values(self):
        result = self.run_tool("--dump", "Sheet1!A3:B3", "--dump", "'Sheet1'!A1",
                               corpus("55906-MultiSheetRefs.xlsx"))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        dumps = [json.loads(line) for line in result.stdout.splitlines()[1:]]
        self.assertEqual(dumps[0]["formulas"], [["=SUM(Sheet1:Sheet3!A1)", "=AVERAGE(Sheet1:Sheet3!A1)"]])
        self.assertEqual(dumps[0]["values"], [[66, 22]])
        self.assertEqual(dumps[1]["values"], [[11]])


class LibreOfficeTest(_TempDir):
    def setUp(self):
        super().setUp()
        if libreoffice.soffice_path() is None:
            self.skipTest("LibreOffice (soffice) is not installed: install libreoffice-calc-nogui "
                          "(scripts/setup) to run the LibreOffice checks")

    def test_one_call_recalculates_and_reports_failures(self):
        saved = self.path("saved.xlsx")
        write_recalculating_save(saved)
        stale = self.path("stale.xlsx")
        # C1 caches a wrong result, D1 none: both must come back computed.
        write_minimal(stale, '<row r="1"><c r="A1"><v>2</v></c><c r="B1"><v>3</v></c>'
                             '<c r="C1"><f>A1*B1</f><v>999</v></c><c r="D1"><f>A1+B1</f></c></row>')
        multi = corpus("55906-MultiSheetRefs.xlsx")
        broken = corpus("crash-9bf3cd4bd6f50a8a9339d363c2c7af14b536865c.xlsx")
        results = libreoffice.convert([stale, multi, broken, saved])

        self.assertIsNone(results[stale].error)
        self.assertEqual(results[stale].sheets, {"Only": [["2", "3", "6", "5"]]})
        self.assertEqual(list(results[multi].sheets), ["Sheet1", "Sheet2", "Sheet3"])
        self.assertEqual(results[multi].sheets["Sheet1"][2][:2], ["66", "22"])
        self.assertEqual(results[broken].sheets, {})
        self.assertIn("could not convert", results[broken].error)
        # Formulas saved without results come back computed: INT(B2/10) with B2 = 44.
        self.assertEqual([row[2] for row in results[saved].sheets["ExcelTable"][1:4]], ["4", "3", "2"])

    def test_verify_runs_every_check(self):
        saved = self.path("saved.xlsx")
        write_recalculating_save(saved)
        problems, converted = verify.verify([saved])
        self.assertEqual(problems, [])
        self.assertEqual(converted[saved].sheets["ExcelTable"][1][8], "4")


if __name__ == "__main__":
    unittest.main()
