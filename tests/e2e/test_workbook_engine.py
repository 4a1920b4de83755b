"""Corpus round trip of the workbook engine: templates from Excel, LibreOffice,
openpyxl and libxlsxwriter are filled with 1, 2 and 5,000 rows through the
automation interface (workbook_roundtrip, which also reads every output back
and compares it with what it wrote), then judged from outside: the structural
checker (strict, recalculation expected), openpyxl loading without a warning
of its own, untouched parts copied byte for byte, and one LibreOffice call
converting every output, whose recalculated values of moved formulas must be
right. The hand-written formula cases of calc_cases.py (the calc oracle's)
go through the same fill and SaveAs, and every one of their formula cells
must hold LibreOffice's value or be one of the cases left to the spreadsheet."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

import calc_cases

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD_DIR = os.environ.get("KALVORA_BUILD_DIR_ABS", os.path.join(SOURCE_DIR, "build"))
ROUNDTRIP = os.path.join(BUILD_DIR, "src", "workbook_automation", "workbook_roundtrip")
CORPUS = os.environ.get("KALVORA_XLSX_CORPUS",
                        os.path.join(SOURCE_DIR, "..", "shared", "xlsx-corpus"))
SYSTEM_PYTHON = "/usr/bin/python3"

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "xlsx_check"))
import computed  # noqa: E402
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
    ("WithChartSheet.xlsx", SMALL),
    # Saved by Excel with local zip headers that disagree with the central directory.
    ("excel-accepts/InvalidPrintTitles2.xlsx", SMALL),
    ("excel-accepts/Revision_NameCommentChange.xlsx", SMALL),
]
# Texts a spreadsheet program would guess into numbers or dates, or mangle.
CHECKED_TEXTS = {"007", "1-2", "Émile Zoë – ñ 東京", "  padded  ", "a<b>&\"c\" 'q'",
                 "bell\x07 and _x0041_"}


# Where Excel and LibreOffice are documented to differ, our results follow
# Excel, and the difference is left out of the comparison with LibreOffice.
# In the templates (the hand-written formula cases list theirs, case by case,
# in calc_cases.DIFFERENCES):
#
# | Case                          | Excel               | LibreOffice   | Why                        |
# |-------------------------------|---------------------|---------------|----------------------------|
# | \_Prime.1[...]                | the table's cells   | Err:507-509   | LibreOffice reads no table |
# |                               |                     |               | name starting with "\"     |
# | T[#All] as an argument        | the table's cells   | Err:504       | LibreOffice misreads the   |
# |                               |                     |               | item given alone           |
# | an error of LibreOffice's own | #VALUE!, #REF!...   | Err:5xx       | LibreOffice's codes have   |
# |                               |                     |               | no Excel error kind        |
# | SUM, SUBTOTAL, AVERAGE, a     | booleans skipped    | TRUE adds 1   | LibreOffice's booleans are |
# | totals row, over filled TRUEs |                     |               | numbers                    |
KNOWN_FORMULAS = [re.compile(r"\\_Prime"), re.compile(r"\[#All\]", re.I)]
AGGREGATES = re.compile(r"\b(SUM|SUBTOTAL|AVERAGE)\(|#Totals", re.I)


def documented_difference(holds_booleans):
    def skip(_sheet, _cell, ours, text):
        if any(p.search(ours.formula or "") for p in KNOWN_FORMULAS):
            return True
        if ours.kind == "e" and text.startswith("Err:"):
            return True
        # Both numbers: only the booleans counted or not tell them apart.
        return holds_booleans and ours.kind == "n" and re.fullmatch(r"-?[\d.]+(E[-+]?\d+)?%?", text) \
            is not None and bool(AGGREGATES.search(ours.formula or ""))
    return skip


def case_value(result):
    """A result the engine wrote, in the form calc_cases.judge takes."""
    return {"n": {"number": result.value}, "str": {"text": result.value},
            "b": {"boolean": result.value}, "e": {"error": result.value}}[result.kind]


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
        chart_sheet = os.path.join(cls.dir, "chart-sheet-first.xlsx")
        if subprocess.run([ROUNDTRIP, "--write-chart-sheet-template", chart_sheet]).returncode == 0:
            cls.own["chart_sheet"] = chart_sheet
        if os.path.exists(SYSTEM_PYTHON):
            made = os.path.join(cls.dir, "openpyxl-made.xlsx")
            subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "make_openpyxl_template.py"), made],
                           check=True)
            cls.own["openpyxl"] = made
            # The hand-written formula cases of every function family, the
            # ones test_calc_oracle.py gives the calc layer.
            built = subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "calc_cases.py"),
                                    os.path.join(cls.dir, "cases")],
                                   capture_output=True, text=True, check=True, timeout=120)
            cls.described = json.loads(built.stdout)
            cls.cases = list(cls.described)
        templates = [(p, ALL) for p in cls.own.values()]
        templates += [(p, "1") for p in getattr(cls, "cases", [])]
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
                self.assertEqual(problems, [])

    def test_a_chart_sheet_comes_back_active_with_its_tab_shown(self):
        # Both templates end their fill on their chart sheet, as a template
        # saved with it active; in ours it is the first tab.
        templates = [self.own.get("chart_sheet"), os.path.join(CORPUS, "WithChartSheet.xlsx")]
        outputs = [o for t in templates if t for o in self.outputs_of(t)]
        self.assertTrue(outputs, "no chart sheet template filled")
        chart_active = 0
        for output in outputs:
            with self.subTest(output=os.path.basename(output["file"])):
                with zipfile.ZipFile(output["file"]) as zf:
                    workbook = zf.read("xl/workbook.xml").decode("utf-8")
                    names = re.findall(r'<sheet [^>]*name="([^"]*)"', workbook)
                    chart_parts = [n for n in zf.namelist() if n.startswith("xl/chartsheets/")
                                   and n.endswith(".xml")]
                    sheet_parts = [n for n in zf.namelist() if n.startswith("xl/worksheets/")
                                   and n.endswith(".xml")]
                    # Only for a template saved with its chart sheet active
                    # (ours); WithChartSheet.xlsx keeps its worksheet active.
                    if output["active_sheet"].startswith("Chart"):
                        chart_active += 1
                        self.assertRegex(zf.read(chart_parts[0]).decode("utf-8"),
                                         r'tabSelected="1"')
                        for part in sheet_parts:
                            self.assertNotRegex(zf.read(part).decode("utf-8"),
                                                r'tabSelected="(1|true)"', part)
                active = int((re.search(r'activeTab="(\d+)"', workbook) or [0, "0"])[1])
                self.assertEqual(names[active], output["active_sheet"])
                first = int((re.search(r'firstSheet="(\d+)"', workbook) or [0, "0"])[1])
                self.assertEqual(first, 0, "the tab strip starts at the first tab")
                if os.path.exists(SYSTEM_PYTHON):
                    shown = subprocess.run(
                        [SYSTEM_PYTHON, "-c", "import sys, openpyxl; "
                         "print(openpyxl.load_workbook(sys.argv[1]).active.title)",
                         output["file"]], capture_output=True, text=True, timeout=120)
                    self.assertEqual(shown.stdout.strip(), output["active_sheet"], shown.stderr)
        self.assertGreater(chart_active, 0, "no output with its chart sheet active")

    def test_selections_of_several_areas_are_stored_as_excel_stores_them(self):
        found = 0
        for out in self.outputs:
            with zipfile.ZipFile(out) as zf:
                for part in zf.namelist():
                    if part.startswith("xl/worksheets/") and part.endswith(".xml"):
                        text = zf.read(part).decode("utf-8", "replace")
                        found += len(re.findall(r'<selection [^>]*sqref="B3:C4 E6"', text))
        self.assertGreater(found, 0)

    def test_untouched_worksheets_are_kept_as_stored(self):
        # Sheets holding no target, their views captured and put back as the
        # export does: copied as stored, or only their formulas' results changed.
        kept = stripped = 0
        for out in self.manifest["outputs"]:
            with self.subTest(output=os.path.basename(out["file"])):
                touched = set(out["target_sheets"])
                self.assertEqual(
                    verify.untouched_sheet_problems(out["template"], out["file"], touched), [])
                with zipfile.ZipFile(out["template"]) as zf:
                    for sheet, part in verify.worksheet_parts(out["template"]).items():
                        if sheet not in touched:
                            if verify.has_formulas(zf.read(part)):
                                stripped += 1
                            else:
                                kept += 1
        if not os.path.isdir(CORPUS):
            self.skipTest(f"both kinds of untouched sheet need the xlsx corpus, not found at {CORPUS}")
        self.assertGreater(kept, 0, "no untouched sheet without formula results in the corpus run")
        self.assertGreater(stripped, 0, "no untouched sheet with formulas in the corpus run")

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

    def test_charts_and_pivots_follow_grown_tables(self):
        # The libxlsxwriter chart plots Visits' id and twice columns (data rows
        # only); DataTableCities' pivot cache reads table BigCity.
        checked = 0
        for output in self.outputs_of(self.own.get("xlsxwriter")):
            last = 3 + output["rows"]
            with zipfile.ZipFile(output["file"]) as zf:
                chart = zf.read("xl/charts/chart1.xml").decode("utf-8")
            refs = re.findall(r"<c:f>([^<]*)</c:f>", chart)
            self.assertIn(f"Data!$A$4:$A${last}", refs, output["file"])
            self.assertIn(f"Data!$E$4:$E${last}", refs, output["file"])
            checked += 1
        for output in self.outputs_of(os.path.join(CORPUS, "DataTableCities.xlsx")):
            if output["rows"] <= 12:  # BigCity holds 12 data rows: not grown
                continue
            with zipfile.ZipFile(output["file"]) as zf:
                cache = zf.read("xl/pivotCache/pivotCacheDefinition1.xml").decode("utf-8")
            self.assertRegex(cache, r'<pivotCacheDefinition [^>]*refreshOnLoad="(1|true)"',
                             output["file"])
            checked += 1
        self.assertGreater(checked, 0)

    def test_openpyxl_reads_what_was_written(self):
        # openpyxl is a reader of its own: the first rows of every target of
        # our own templates' largest output must hold what the manifest says.
        # Their date-formatted column stores the date text as that date; it
        # stays text everywhere else.
        date_columns = {"xlsxwriter": ("Data", "D"), "openpyxl": ("Data", "C")}
        seen = set()
        for name, date_column in date_columns.items():
            if name not in self.own:
                continue
            output = max(self.outputs_of(self.own[name]), key=lambda o: o["rows"])
            dumps = []
            for target in output["targets"]:
                first, last = re.fullmatch(r"([A-Z]+\d+):?([A-Z]+\d+)?", target["rect"]).groups()
                first_row = int(re.sub(r"[A-Z]", "", first))
                last_letters = re.sub(r"\d", "", last or first)
                dumps.append(f"{target['sheet']}!{first}:{last_letters}{first_row + 12}")
            command = [SYSTEM_PYTHON, os.path.join(SOURCE_DIR, "tools", "xlsx_check",
                                                   "openpyxl_load.py")]
            for dump in dumps:
                command += ["--dump", dump]
            result = subprocess.run(command + [output["file"]], capture_output=True, text=True,
                                    timeout=300)
            lines = [json.loads(line) for line in result.stdout.splitlines() if line.startswith("{")]
            self.assertEqual(len(lines), len(dumps), result.stdout + result.stderr)
            for target, line in zip(output["targets"], lines):
                first = re.match(r"([A-Z]+)(\d+)", line["range"])
                first_col, first_row = column_index(first.group(1)), int(first.group(2))
                for listed in target["rows"]:
                    row = listed["row"] - first_row
                    if not 0 <= row < len(line["values"]):
                        continue
                    for letters, value in listed["cells"].items():
                        col = column_index(letters) - first_col
                        where = f"{output['file']}: {target['sheet']}!{letters}{listed['row']}"
                        if isinstance(value, dict):
                            self.assertEqual(line["formulas"][row][col], value["formula"], where)
                            continue
                        if (name, target["sheet"], letters) == ("xlsxwriter", "Monthly Report", "E"):
                            continue  # inside merged D:E, where openpyxl shows no value
                        if value is None and (name, target["sheet"], letters) == (
                                "xlsxwriter", "Monthly Report", "B"):
                            continue  # openpyxl shows a hyperlink's target in an empty cell
                        in_date_column = (target["sheet"], letters) == date_column
                        if in_date_column and isinstance(value, (int, float)) \
                                and not isinstance(value, bool):
                            continue  # openpyxl turns a formatted number into a date or time
                        if isinstance(value, str) and re.search(r"[\x00-\x08]", value):
                            # openpyxl 3.0 leaves "_x0007_" undecoded in shared
                            # strings; our reader and LibreOffice decode it.
                            continue
                        if isinstance(value, list):
                            value = json.dumps(value, separators=(",", ":"), ensure_ascii=False)
                        elif value == "15/01/2025":
                            seen.add((name, in_date_column))
                            if in_date_column:
                                value = "2025-01-15T00:00:00"
                        self.assertEqual(line["values"][row][col], value, where)
        for name in date_columns:
            if name in self.own:
                self.assertEqual({d for n, d in seen if n == name}, {True, False}, name)

    def assert_computed(self, output, sheet, cell, expected):
        converted = self.libreoffice_sheets()
        rows = converted[output["file"]].sheets.get(sheet, [])
        match = re.fullmatch(r"([A-Z]+)(\d+)", cell)
        row, col = int(match.group(2)) - 1, column_index(match.group(1))
        got = rows[row][col] if row < len(rows) and col < len(rows[row]) else None
        self.assertIsNotNone(got, f"{output['file']}: {sheet}!{cell} missing")
        self.assertAlmostEqual(float(got), expected, msg=f"{output['file']}: {sheet}!{cell}")

    def test_every_computed_value_equals_libreoffices(self):
        # The formula cases are held against LibreOffice with their own table
        # of differences (test_formula_cases_hold_libreoffices_values).
        converted = self.libreoffice_sheets()
        cases = {o["file"] for c in getattr(self, "cases", []) for o in self.outputs_of(c)}
        problems, cells = [], 0
        for out in self.outputs:
            if out in cases:
                continue
            cells += sum(len(c) for c in computed.computed_cells(out).values())
            skip = documented_difference(computed.boolean_values(out))
            problems += computed.differences(out, converted[out], skip)
        self.assertFalse(problems, "\n" + "\n".join(problems))
        self.assertGreater(cells, 0, "no computed value in any output")

    def test_formula_cases_hold_libreoffices_values(self):
        # Every formula cell of the filled case workbooks is a case: computed
        # through SaveAs and equal to LibreOffice's value, as the calc oracle
        # test holds kalvora-calc-check's, or marked to be left without value.
        outputs = [(o["file"], c) for c in getattr(self, "cases", []) for o in self.outputs_of(c)]
        if not outputs:
            self.skipTest("the formula cases need openpyxl under /usr/bin/python3")
        self.assertEqual(len(outputs), 3)
        converted = self.libreoffice_sheets()
        verdict = calc_cases.Verdict()
        undescribed = []
        for out, template in outputs:
            self.assertIsNone(converted[out].error, out)
            described = self.described[template]
            ours = {}
            for sheet, cells in computed.computed_cells(out).items():
                ours[sheet] = {computed.cell_name(r, c): case_value(v)
                               for (r, c), v in cells.items()}
            for text in computed.formulas_without_value(out):
                sheet, cell = text.split(" =", 1)[0].rsplit("!", 1)
                ours.setdefault(sheet, {})[cell] = {"left": "no value written"}
            undescribed += [f"{os.path.basename(out)} {sheet}!{cell}"
                            for sheet, cells in ours.items() for cell in cells
                            if cell not in described.get(sheet, {})]
            calc_cases.judge(verdict, os.path.basename(template), described, ours,
                             converted[out].sheets)
        print("\nformula cases: " + verdict.summary(), file=sys.stderr)
        self.assertFalse(undescribed, f"formula cells that are no case: {undescribed}")
        self.assertFalse(verdict.disagreements, "\n" + "\n".join(verdict.disagreements))
        self.assertFalse(verdict.unexpected_left, "\n" + "\n".join(verdict.unexpected_left))
        self.assertFalse(verdict.stale,
                         "a listed difference no longer holds:\n" + "\n".join(verdict.stale))
        self.assertEqual(verdict.unused_differences(), [])

    def test_chart_number_caches_carry_their_first_cells_format(self):
        # As Excel writes them: a preview shows the points as the cells do.
        problems, checked = [], 0
        for out in self.outputs:
            found, count = computed.chart_format_differences(out)
            problems += found
            checked += count
        self.assertFalse(problems, "\n" + "\n".join(problems))
        self.assertGreater(checked, 0, "no chart cache checked")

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
