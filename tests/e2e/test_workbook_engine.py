"""Corpus round trip of the workbook engine: templates from Excel, LibreOffice,
openpyxl and libxlsxwriter are filled with 1, 2 and 5,000 rows through the
automation interface (workbook_roundtrip, which also reads every output back
and compares it with what it wrote), then judged from outside: the structural
checker (strict, recalculation expected), openpyxl loading without a warning
of its own, untouched parts copied byte for byte, and one LibreOffice call
converting every output, whose recalculated values of moved formulas must be
right."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD_DIR = os.environ.get("KALVORA_BUILD_DIR_ABS", os.path.join(SOURCE_DIR, "build"))
ROUNDTRIP = os.path.join(BUILD_DIR, "src", "workbook_automation", "workbook_roundtrip")
CORPUS = os.environ.get("KALVORA_XLSX_CORPUS",
                        os.path.join(SOURCE_DIR, "..", "shared", "xlsx-corpus"))
SYSTEM_PYTHON = "/usr/bin/python3"

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "xlsx_check"))
import libreoffice  # noqa: E402
import structure  # noqa: E402
import verify  # noqa: E402

# Excel-made templates holding tables, names, charts, pivots, conditional
# formats, validations, merges and frozen panes, with the row counts to fill.
# 5,000 rows go only to a few, to keep the single LibreOffice call short.
SMALL, ALL = "1,2", "1,2,5000"
CORPUS_TEMPLATES = [
    ("ExcelTables.xlsx", SMALL), ("Tables.xlsx", SMALL), ("WithTable.xlsx", ALL),
    ("50867_with_table.xlsx", SMALL), ("table-sample.xlsx", SMALL),
    ("simple-table-named-range.xlsx", SMALL), ("DataTableCities.xlsx", ALL),
    ("WithChart.xlsx", SMALL), ("ExcelPivotTableSample.xlsx", SMALL),
    ("WithConditionalFormatting.xlsx", SMALL), ("DataValidations-49244.xlsx", SMALL),
    ("dataValidationTableRange.xlsx", SMALL), ("StructuredReferences.xlsx", SMALL),
    ("SingleCellTable.xlsx", SMALL), ("62629_toMerge.xlsx", SMALL), ("template.xlsx", SMALL),
    ("TablesWithDifferentHeaders.xlsx", SMALL), ("tableStyle.xlsx", SMALL),
    ("DataValidationEvaluations.xlsx", SMALL), ("WithThreeCharts.xlsx", SMALL),
]
# Texts a spreadsheet program would guess into numbers or dates, or mangle.
CHECKED_TEXTS = {"007", "1-2", "Émile Zoë – ñ 东京".replace("东", "東")}


RECOMPRESSED_TABLE = re.compile(r": xl/tables/[^/]+\.xml: same content compressed anew")


def column_index(letters):
    n = 0
    for ch in letters:
        n = n * 26 + ord(ch) - ord("A") + 1
    return n - 1


class WorkbookEngineRoundTrip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(ROUNDTRIP):
            raise unittest.SkipTest(f"{ROUNDTRIP} not built")
        cls.dir = tempfile.mkdtemp(prefix="kalvora-roundtrip-")
        out = os.path.join(cls.dir, "out")
        os.mkdir(out)
        cls.own = {}
        xlsxwriter = os.path.join(cls.dir, "xlsxwriter.xlsx")
        if subprocess.run([ROUNDTRIP, "--write-xlsxwriter-template", xlsxwriter]).returncode == 0:
            cls.own["xlsxwriter"] = xlsxwriter
        if os.path.exists(SYSTEM_PYTHON):
            made = os.path.join(cls.dir, "openpyxl-made.xlsx")
            subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "make_openpyxl_template.py"), made],
                           check=True)
            cls.own["openpyxl"] = made
        templates = [(p, ALL) for p in cls.own.values()]
        templates += [(os.path.join(SOURCE_DIR, "src", "xlsx", "testdata", name), ALL)
                      for name in ("libreoffice.xlsx", "openpyxl.xlsx")]
        templates += [(os.path.join(CORPUS, name), rows) for name, rows in CORPUS_TEMPLATES
                      if os.path.exists(os.path.join(CORPUS, name))]
        cls.templates = [p for p, _ in templates]
        manifest = os.path.join(cls.dir, "manifest.json")
        cls.run_result = subprocess.run(
            [ROUNDTRIP, "--out", out, "--manifest", manifest] + [f"{p}@{r}" for p, r in templates],
            capture_output=True, text=True, timeout=600)
        cls.manifest = {"outputs": []}
        if os.path.exists(manifest):
            with open(manifest, encoding="utf-8") as f:
                cls.manifest = json.load(f)
        cls.outputs = [o["file"] for o in cls.manifest["outputs"]]
        cls.converted = None

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def libreoffice_sheets(cls):
        """Every output through one LibreOffice call, recalculated."""
        if libreoffice.soffice_path() is None:
            raise unittest.SkipTest("LibreOffice (soffice) is not installed")
        if cls.converted is None:
            cls.converted = libreoffice.convert(cls.outputs)
        return cls.converted

    def outputs_of(self, template):
        return [o for o in self.manifest["outputs"] if o["template"] == template]

    def test_every_output_reads_back_as_written(self):
        self.assertEqual(self.run_result.returncode, 0,
                         "workbook_roundtrip: " + self.run_result.stderr[-4000:])
        for template in self.templates:
            with self.subTest(template=os.path.basename(template)):
                self.assertTrue(self.outputs_of(template), "no output written")
        for name in ("xlsxwriter", "openpyxl"):
            if name in self.own:
                filled = [t for o in self.outputs_of(self.own[name]) for t in o["targets"]]
                self.assertEqual(len(filled), 6, f"{name}: a table and a name in each of 3 outputs")

    def test_structure_openpyxl_and_untouched_parts(self):
        for template in self.templates:
            outputs = [o["file"] for o in self.outputs_of(template)]
            if not outputs:
                continue
            with self.subTest(template=os.path.basename(template)):
                # What the template itself shows under the strict check is not the engine's doing.
                inherited = set(structure.check(template, expect_recalc=False, strict=True))
                problems, _ = verify.verify(outputs, template, use_libreoffice=False)
                problems = [p for p in problems
                            if not any(p == b.replace(template, out, 1)
                                       for out in outputs for b in inherited)]
                self.assertEqual([p for p in problems if not RECOMPRESSED_TABLE.search(p)], [])

    @unittest.expectedFailure
    def test_table_resized_to_its_own_range_is_copied(self):
        # Known engine fault: a table resized to the range it already has is
        # written out again (same content, compressed anew) instead of copied.
        recompressed = []
        for template in self.templates:
            for output in self.outputs_of(template):
                recompressed += [p for p in verify.package_diff(template, output["file"])
                                 if RECOMPRESSED_TABLE.search(p)]
        self.assertEqual(recompressed, [])

    def test_libreoffice_loads_every_output(self):
        converted = self.libreoffice_sheets()
        for out in self.outputs:
            with self.subTest(output=os.path.basename(out)):
                self.assertIsNone(converted[out].error)

    def test_written_texts_survive_libreoffice(self):
        converted = self.libreoffice_sheets()
        for output in self.manifest["outputs"]:
            sheets = converted[output["file"]].sheets
            for target in output["targets"]:
                rows = sheets.get(target["sheet"], [])
                for listed in target["rows"]:
                    for letters, value in listed["cells"].items():
                        if not isinstance(value, str) or value not in CHECKED_TEXTS:
                            continue
                        row, col = listed["row"] - 1, column_index(letters)
                        got = rows[row][col] if row < len(rows) and col < len(rows[row]) else None
                        self.assertEqual(got, value, f"{output['file']} {target['sheet']}!"
                                                     f"{letters}{listed['row']}")

    def test_date_text_becomes_a_date_only_in_date_columns(self):
        # Our own templates format one table column as a date: the date text
        # written there must be stored as that date, and stay text elsewhere.
        seen = set()
        for name, dump, date_column in (("xlsxwriter", "Data!A4:F16", "D"),
                                        ("openpyxl", "Data!A2:E14", "C")):
            if name not in self.own:
                continue
            output = max(self.outputs_of(self.own[name]), key=lambda o: o["rows"])
            result = subprocess.run(
                [SYSTEM_PYTHON, os.path.join(SOURCE_DIR, "tools", "xlsx_check", "openpyxl_load.py"),
                 "--dump", dump, output["file"]], capture_output=True, text=True, timeout=300)
            lines = [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]
            self.assertEqual(len(lines), 1, result.stdout + result.stderr)
            first = re.match(r".*!([A-Z]+)(\d+):", dump)
            first_col, first_row = column_index(first.group(1)), int(first.group(2))
            values = lines[0]["values"]
            table = next(t for t in output["targets"] if t["sheet"] == "Data")
            for listed in table["rows"]:
                row = listed["row"] - first_row
                for letters, value in listed["cells"].items():
                    if value != "15/01/2025" or not 0 <= row < len(values):
                        continue
                    is_date = letters == date_column
                    seen.add((name, is_date))
                    self.assertEqual(values[row][column_index(letters) - first_col],
                                     "2025-01-15T00:00:00" if is_date else "15/01/2025",
                                     f"{output['file']}: Data!{letters}{listed['row']}")
        for name in self.own:
            self.assertEqual({d for n, d in seen if n == name}, {True, False}, name)

    def assert_computed(self, output, sheet, cell, expected):
        converted = self.libreoffice_sheets()
        rows = converted[output["file"]].sheets.get(sheet, [])
        match = re.fullmatch(r"([A-Z]+)(\d+)", cell)
        row, col = int(match.group(2)) - 1, column_index(match.group(1))
        got = rows[row][col] if row < len(rows) and col < len(rows[row]) else None
        self.assertIsNotNone(got, f"{output['file']}: {sheet}!{cell} missing")
        self.assertAlmostEqual(float(got), expected, msg=f"{output['file']}: {sheet}!{cell}")

    def test_moved_formulas_compute_in_libreoffice(self):
        # The first column of every target holds ids 1..n, so a moved formula's
        # result is known for row k (from 0).
        for name, checks in {
            "xlsxwriter": [  # Data: E =A4*2, F =A4+$H$1+Lookup!B4 (Lookup!B<r> = 10r);
                             # Monthly Report: C =SUM($A$5:A5)
                ("Data", "E", 4, lambda k: 2 * (k + 1)),
                ("Data", "F", 4, lambda k: (k + 1) + 100 + 10 * (4 + k)),
                ("Monthly Report", "C", 5, lambda k: (k + 1) * (k + 2) / 2),
            ],
            "openpyxl": [  # Data: D =A2*2, E =SUM($A$2:A2); Report: C =B4+Data!A2
                ("Data", "D", 2, lambda k: 2 * (k + 1)),
                ("Data", "E", 2, lambda k: (k + 1) * (k + 2) / 2),
                ("Report", "C", 4, lambda k: 2 * (k + 1)),
            ],
        }.items():
            if name not in self.own:
                continue
            for output in self.outputs_of(self.own[name]):
                n = output["rows"]
                for sheet, letters, first_row, value in checks:
                    for k in sorted({0, 1, n - 1} & set(range(n))):
                        with self.subTest(output=os.path.basename(output["file"]), k=k,
                                          cell=f"{sheet}!{letters}"):
                            self.assert_computed(output, sheet, f"{letters}{first_row + k}",
                                                 value(k))


if __name__ == "__main__":
    unittest.main()
