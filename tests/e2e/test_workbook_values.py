"""Values that depend on the workbook or on Excel's limits.

A date written into a template that counts its days from 1904 must be the
day written once Excel, openpyxl or LibreOffice reads it: small hand-made
templates, their XML as Excel writes it, go through the engine's round trip
(which reads every output back and compares it with what it wrote, serials of
the template's own date system included), then the structural checker,
openpyxl and one LibreOffice call, which recalculates a formula taking the
date apart into its year, month and day.

A text longer than a cell holds (32,767 UTF-16 units) is cut to it in the
Excel-only mode's dashboards, with one warning per cell in the log naming the
workbook, the target, the row and the column."""

import datetime
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from harness import E2ETestCase, run_piped
from workbook_readback import SYSTEM_PYTHON, read_workbooks

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD_DIR = os.environ.get("KALVORA_BUILD_DIR_ABS", os.path.join(SOURCE_DIR, "build"))
ROUNDTRIP = os.path.join(BUILD_DIR, "src", "workbook_automation", "workbook_roundtrip")

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "xlsx_check"))
from cell_text import utf16_units  # noqa: E402
import libreoffice  # noqa: E402
import structure  # noqa: E402
import verify  # noqa: E402

# The round trip writes its id into A and the text 15/01/2025 into F of a
# one-row fill (see roundtrip_value); F carries a date format, G a formula.
DAY_WRITTEN = datetime.date(2025, 1, 15)

DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\r\n'
MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG_REL = "http://schemas.openxmlformats.org/package/2006/relationships"
CT = "application/vnd.openxmlformats-officedocument.spreadsheetml"

# (label, workbookPr as Excel writes it)
TEMPLATES = [
    ("1900", '<workbookPr defaultThemeVersion="166925"/>'),
    ("1904", '<workbookPr date1904="1" defaultThemeVersion="166925"/>'),
    ("1904-true", '<workbookPr date1904="true"/>'),
]

HEADERS = ["Id", "Kind", "Name", "Score", "Flag", "Day", "Check"]


def template_parts(workbook_pr):
    shared = "".join(f"<si><t>{h}</t></si>" for h in HEADERS)
    header_cells = "".join(f'<c r="{chr(65 + i)}1" t="s"><v>{i}</v></c>'
                           for i in range(len(HEADERS)))
    return {
        "[Content_Types].xml":
            f'<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
            f'<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
            f'<Default Extension="xml" ContentType="application/xml"/>'
            f'<Override PartName="/xl/workbook.xml" ContentType="{CT}.sheet.main+xml"/>'
            f'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="{CT}.worksheet+xml"/>'
            f'<Override PartName="/xl/styles.xml" ContentType="{CT}.styles+xml"/>'
            f'<Override PartName="/xl/sharedStrings.xml" ContentType="{CT}.sharedStrings+xml"/>'
            f'<Override PartName="/xl/tables/table1.xml" ContentType="{CT}.table+xml"/>'
            f'</Types>',
        "_rels/.rels":
            f'<Relationships xmlns="{PKG_REL}"><Relationship Id="rId1" '
            f'Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml":
            f'<workbook xmlns="{MAIN}" xmlns:r="{REL}">'
            f'<fileVersion appName="xl" lastEdited="7" lowestEdited="7" rupBuild="27328"/>'
            f'{workbook_pr}'
            f'<bookViews><workbookView xWindow="-120" yWindow="-120" windowWidth="29040" '
            f'windowHeight="15840"/></bookViews>'
            f'<sheets><sheet name="Dates" sheetId="1" r:id="rId1"/></sheets>'
            f'<calcPr calcId="191029"/></workbook>',
        "xl/_rels/workbook.xml.rels":
            f'<Relationships xmlns="{PKG_REL}">'
            f'<Relationship Id="rId3" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
            f'<Relationship Id="rId2" Type="{REL}/styles" Target="styles.xml"/>'
            f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
            f'</Relationships>',
        "xl/worksheets/sheet1.xml":
            f'<worksheet xmlns="{MAIN}" xmlns:r="{REL}">'
            f'<dimension ref="A1:G2"/>'
            f'<sheetViews><sheetView tabSelected="1" workbookViewId="0">'
            f'<selection activeCell="A2" sqref="A2"/></sheetView></sheetViews>'
            f'<sheetFormatPr defaultRowHeight="15"/>'
            f'<cols><col min="6" max="6" width="12" customWidth="1"/></cols>'
            f'<sheetData><row r="1" spans="1:7">{header_cells}</row>'
            f'<row r="2" spans="1:7"><c r="F2" s="1"/>'
            f'<c r="G2"><f>YEAR(F2)*10000+MONTH(F2)*100+DAY(F2)</f><v>19000100</v></c></row>'
            f'</sheetData>'
            f'<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" '
            f'footer="0.3"/><tableParts count="1"><tablePart r:id="rId1"/></tableParts>'
            f'</worksheet>',
        "xl/worksheets/_rels/sheet1.xml.rels":
            f'<Relationships xmlns="{PKG_REL}"><Relationship Id="rId1" '
            f'Type="{REL}/table" Target="../tables/table1.xml"/></Relationships>',
        "xl/tables/table1.xml":
            f'<table xmlns="{MAIN}" id="1" name="Dates" displayName="Dates" ref="A1:G2" '
            f'totalsRowShown="0"><autoFilter ref="A1:G2"/>'
            f'<tableColumns count="7">'
            + "".join(f'<tableColumn id="{i + 1}" name="{h}"'
                      + ("><calculatedColumnFormula>YEAR(Dates[[#This Row],[Day]])*10000"
                         "+MONTH(Dates[[#This Row],[Day]])*100+DAY(Dates[[#This Row],[Day]])"
                         "</calculatedColumnFormula></tableColumn>" if h == "Check" else "/>")
                      for i, h in enumerate(HEADERS))
            + '</tableColumns><tableStyleInfo name="TableStyleMedium2" showFirstColumn="0" '
              'showLastColumn="0" showRowStripes="1" showColumnStripes="0"/></table>',
        "xl/styles.xml":
            f'<styleSheet xmlns="{MAIN}">'
            f'<fonts count="1"><font><sz val="11"/><name val="Calibri"/><family val="2"/>'
            f'<scheme val="minor"/></font></fonts>'
            f'<fills count="2"><fill><patternFill patternType="none"/></fill>'
            f'<fill><patternFill patternType="gray125"/></fill></fills>'
            f'<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>'
            f'<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>'
            f'</cellStyleXfs>'
            f'<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'
            f'<xf numFmtId="14" fontId="0" fillId="0" borderId="0" xfId="0" '
            f'applyNumberFormat="1"/></cellXfs>'
            f'<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
            f'<dxfs count="0"/><tableStyles count="0" defaultTableStyle="TableStyleMedium2" '
            f'defaultPivotStyle="PivotStyleLight16"/></styleSheet>',
        "xl/sharedStrings.xml":
            f'<sst xmlns="{MAIN}" count="{len(HEADERS)}" uniqueCount="{len(HEADERS)}">'
            f'{shared}</sst>',
    }


def write_template(path, workbook_pr):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, xml in template_parts(workbook_pr).items():
            z.writestr(name, DECLARATION + xml)


class DatesInTheTemplatesDateSystem(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(ROUNDTRIP):
            raise unittest.SkipTest(f"{ROUNDTRIP} not built")
        cls.dir = tempfile.mkdtemp(prefix="kalvora-values-")
        out = os.path.join(cls.dir, "out")
        os.mkdir(out)
        cls.templates = {}
        for label, workbook_pr in TEMPLATES:
            path = os.path.join(cls.dir, f"dates-{label}.xlsx")
            write_template(path, workbook_pr)
            cls.templates[label] = path
        manifest = os.path.join(cls.dir, "manifest.json")
        cls.run_result = subprocess.run(
            [ROUNDTRIP, "--out", out, "--manifest", manifest]
            + [f"{p}@1" for p in cls.templates.values()],
            capture_output=True, text=True, timeout=300)
        cls.outputs = {}
        if os.path.exists(manifest):
            with open(manifest, encoding="utf-8") as f:
                for o in json.load(f)["outputs"]:
                    cls.outputs[o["template"]] = o["file"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def output(self, label):
        out = self.outputs.get(self.templates[label])
        self.assertIsNotNone(out, f"no output for the {label} template")
        return out

    def test_the_round_trip_reads_back_the_serial_of_the_templates_system(self):
        self.assertEqual(self.run_result.returncode, 0,
                         "workbook_roundtrip: " + self.run_result.stderr[-4000:])

    def test_structure_and_openpyxl_find_nothing_to_repair(self):
        for label, template in self.templates.items():
            with self.subTest(template=label):
                problems, _ = verify.verify([self.output(label)], template,
                                            use_libreoffice=False)
                self.assertEqual(problems, [])

    def test_openpyxl_reads_the_day_written(self):
        if not os.path.exists(SYSTEM_PYTHON):
            self.skipTest("no system Python with openpyxl")
        books = read_workbooks([self.output(label) for label, _ in TEMPLATES])
        for label, _ in TEMPLATES:
            with self.subTest(template=label):
                rows = books[self.output(label)]["worksheets"]["Dates"]["rows"]
                self.assertEqual(rows[1][5], {"date": f"{DAY_WRITTEN.isoformat()}T00:00:00"})

    def test_libreoffice_recalculates_the_day_written(self):
        if libreoffice.soffice_path() is None:
            self.skipTest("LibreOffice (soffice) is not installed")
        outputs = [self.output(label) for label, _ in TEMPLATES]
        converted = libreoffice.convert(outputs)
        expected = DAY_WRITTEN.year * 10000 + DAY_WRITTEN.month * 100 + DAY_WRITTEN.day
        for label, _ in TEMPLATES:
            with self.subTest(template=label):
                result = converted[self.output(label)]
                self.assertIsNone(result.error)
                rows = result.sheets.get("Dates", [])
                self.assertGreater(len(rows), 1)
                self.assertEqual(float(rows[1][6]), expected)


# --- over-long texts in the Excel-only mode ----------------------------------

LIMIT = 32767
FACE = "\U0001F600"  # one character, two UTF-16 units
# Centre A's name: 32,766 units, then a pair that would end on unit 32,768.
LONG_NAME = "n" * (LIMIT - 1) + FACE + "tail"
# Centre B's name: a list, written as its JSON text ["xxx..."].
LONG_LIST = ["x" * 40000]
ORGANIZATIONS = [
    {"id": "o1", "name": LONG_NAME, "Center_Name": "A", "patients_count": 3,
     "preincluded_count": 1, "included_count": 2, "prematurely_terminated_count": 0},
    {"id": "o2", "name": LONG_LIST, "Center_Name": "B", "patients_count": 2,
     "preincluded_count": 0, "included_count": 2, "prematurely_terminated_count": 0},
]
# Workbook id and output of every dashboard the delivered configuration fills
# with the centres.
OUTPUTS = {"dashboard_latest": "Kalvora_Dashboard_Latest.xlsx", "centres": "Kalvora_Centres.xlsx"}


class OverLongTextsInTheDashboards(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(SYSTEM_PYTHON):
            raise unittest.SkipTest("python3-openpyxl needs /usr/bin/python3")

    def test_texts_are_cut_to_a_cells_limit_with_one_warning_per_cell(self):
        work = self.workdir()
        work.write("kalvora_inclusions.json", "[]")
        work.write("kalvora_organizations.json", json.dumps(ORGANIZATIONS, ensure_ascii=False))
        result = run_piped(work, [""], args=["--excel-only"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_log_format(work)
        outputs = {wid: work.file(name) for wid, name in OUTPUTS.items()}
        dated = [n for n in os.listdir(work.path) if re.fullmatch(r"Kalvora_Dashboard_\d{8}_\d{4}\.xlsx", n)]
        self.assertEqual(len(dated), 1, os.listdir(work.path))
        outputs["dashboard"] = work.file(dated[0])
        books = read_workbooks(list(outputs.values()))

        cut_warnings = [line for line in work.log_lines() if " cut to " in line]
        expected_warnings = []
        for wid, path in sorted(outputs.items()):
            with self.subTest(workbook=wid):
                self.assertEqual(structure.check(path, expect_recalc=True, strict=True), [])
                book = books[path]
                self.assertEqual(book["warnings"], [])
                sheet = next(ws for ws in book["worksheets"].values() if "Centres" in ws["tables"])
                ref = sheet["tables"]["Centres"]["ref"]
                first = int(re.match(r"[A-Z]+(\d+)", ref).group(1)) + 1  # below the header
                # The name column is offset 1 of the layout (see Organizations_Mapping).
                start = re.match(r"([A-Z]+)", ref).group(1)
                column = chr(ord(start) + 1)
                rows = sheet["rows"]
                col = ord(column) - ord("A")
                name_a, name_b = rows[first - 1][col], rows[first][col]
                self.assertEqual(name_a, "n" * (LIMIT - 1))
                self.assertEqual(utf16_units(name_a), LIMIT - 1)
                self.assertEqual(name_b, '["' + "x" * (LIMIT - 2))
                context = f"{wid} ({os.path.basename(path)})"
                expected_warnings += [
                    f"Text of {utf16_units(LONG_NAME)} characters cut to {LIMIT - 1} (Excel's "
                    f"limit for a cell is {LIMIT}) in {context}, target 'Centres', "
                    f"row {first}, column {column}",
                    f"Text of {len(json.dumps(LONG_LIST))} characters cut to {LIMIT} (Excel's "
                    f"limit for a cell is {LIMIT}) in {context}, target 'Centres', "
                    f"row {first + 1}, column {column}",
                ]
        logged = sorted(line.split(" - WARNING - ", 1)[1] for line in cut_warnings)
        self.assertEqual(logged, sorted(expected_warnings))

        if libreoffice.soffice_path() is not None:
            converted = libreoffice.convert(list(outputs.values()))
            for wid, path in outputs.items():
                with self.subTest(workbook=wid, reader="LibreOffice"):
                    self.assertIsNone(converted[path].error)


if __name__ == "__main__":
    unittest.main()
