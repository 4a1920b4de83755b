"""Templates Excel opens cleanly must come out of the export as cleanly, with
the values right: one small hand-made template per fault found in a review of
the workbook engine against Excel (1904 dates, over-long texts, a table's
totals row, a table overwritten by a neighbour, a multi-area selection, an
active chart sheet, untouched sheets rewritten, packages Excel accepts), each
filled by its own --excel-only run, then read back by the structural checker
(strict), openpyxl and one LibreOffice conversion of every output. A plain
table and 1900 dates are the controls that show the harness itself works."""

import concurrent.futures
import datetime
import difflib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import types
import unittest
import xml.etree.ElementTree as ET
import zipfile

import fidelity_templates as ft
from harness import BUILD_DIR, CONFIG_DIR, DASHBOARD, SOURCE_DIR, base_env, run_piped

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "xlsx_check"))
from cell_text import utf16_units  # noqa: E402
import libreoffice  # noqa: E402
import structure  # noqa: E402

CONFIG_BUILDER = os.path.join(BUILD_DIR, "tools", "config_builder", "kalvora-config-builder")
CORPUS = os.environ.get("KALVORA_XLSX_CORPUS",
                        os.path.join(SOURCE_DIR, "..", "shared", "xlsx-corpus"))
ACCEPTS = os.path.join(CORPUS, "excel-accepts")
SYSTEM_PYTHON = "/usr/bin/python3"
OPENPYXL_LOAD = os.path.join(SOURCE_DIR, "tools", "xlsx_check", "openpyxl_load.py")
NS = {"m": ft.MAIN}
R_ID = "{%s}id" % ft.REL
LIMIT = 32767
FILLED = "Filled by the export"

# Layout columns added to Organizations_Mapping: field -> table column (from 1).
LAYOUTS = {
    "Fid_Dates": {"Center_Name": 1, "When": 2},
    "Fid_Long": {"Center_Name": 1, "Note": 2, "Tags": 3},
    "Fid_Two": {"Center_Name": 1, "Amount": 2},
}
DAYS = ["15/01/2025", "29/02/2024", "31/12/1999"]
PAIR_AT_LIMIT = "a" * (LIMIT - 1) + "\U0001F600" + "b" * 10
TAGS = [f"tag-{i:05d}" for i in range(4000)]


def records(case, *rows):
    return [dict(row, Case=case, Center_Name=row.get("Center_Name", f"{case}-{i + 1}"))
            for i, row in enumerate(rows)]


# case -> (template file name, builder or corpus file, [(source type, source, target)], records)
CASES = {
    "control": ("Plain_Template.xlsx", ft.plain_book,
                [("Organizations", "Fid_Two", "Plain")],
                records("control", {"Amount": 1}, {"Amount": 2}, {"Amount": 3})),
    "dates1900": ("Dates1900_Template.xlsx", lambda p: ft.dates_book(p, False, "Dates1900"),
                  [("Organizations", "Fid_Dates", "Dates1900")],
                  records("dates1900", *({"When": d} for d in DAYS))),
    "dates1904": ("Dates1904_Template.xlsx", lambda p: ft.dates_book(p, True, "Dates1904"),
                  [("Organizations", "Fid_Dates", "Dates1904")],
                  records("dates1904", *({"When": d} for d in DAYS))),
    "long": ("Long_Template.xlsx", ft.long_texts_book,
             [("Organizations", "Fid_Long", "LongTexts")],
             records("long", {"Note": "x" * 40000, "Tags": ["t"]}, {"Note": PAIR_AT_LIMIT, "Tags": []},
                     {"Note": "short", "Tags": TAGS})),
    "totals": ("Totals_Template.xlsx", ft.totals_book,
               [("Organizations", "Fid_Two", "Totals")],
               records("totals", *({"Amount": a} for a in (10, 20, 30, 40)))),
    "stacked": ("Stacked_Template.xlsx", ft.stacked_book,
                [("Organizations", "Fid_Two", "Upper")],
                records("stacked", {"Amount": 1}, {"Amount": 2}, {"Center_Name": "Dup", "Amount": "Dup"},
                        {"Amount": 4})),
    "selection": ("Selection_Template.xlsx", lambda p: ft.selection_book(p, "A1:B2 D4", "D4"),
                  [("Organizations", "Fid_Two", "Picked")],
                  records("selection", {"Amount": 1}, {"Amount": 2})),
    "chart_active": ("ChartActive_Template.xlsx", lambda p: ft.chart_sheet_book(p, False),
                     [("Organizations", "Fid_Two", "ChartData")],
                     records("chart_active", {"Amount": 1}, {"Amount": 2}, {"Amount": 3})),
    "chart_first": ("ChartFirst_Template.xlsx", lambda p: ft.chart_sheet_book(p, True),
                    [("Organizations", "Fid_Two", "ChartData")],
                    records("chart_first", {"Amount": 1}, {"Amount": 2}, {"Amount": 3})),
    "untouched": ("Untouched_Template.xlsx", ft.untouched_book,
                  [("Organizations", "Fid_Two", "Kept")],
                  records("untouched", {"Amount": 1}, {"Amount": 2})),
    "no_part": ("NoPart_Template.xlsx", ft.sheet_without_part_book,
                [("Organizations", "Fid_Two", "Legacy")],
                records("no_part", {"Amount": 1}, {"Amount": 2})),
    # Saved by Excel, from the corpus: zip headers that disagree with the
    # central directory in ways Excel accepts, and a listed sheet part missing.
    "zip_headers": ("InvalidPrintTitles2.xlsx", "InvalidPrintTitles2.xlsx",
                    [("Variable", FILLED, "PROGRAM_CYCLE")], []),
    "revisions": ("Revision_NameCommentChange.xlsx", "Revision_NameCommentChange.xlsx",
                  [("Variable", FILLED, "myName")], []),
    "missing_part": ("TestIssue459.xlsx", "TestIssue459.xlsx",
                     [("Variable", FILLED, "Anything")], []),
}
CORPUS_CASES = {"zip_headers", "revisions", "missing_part"}
REFUSED = {"missing_part"}  # no output expected


def write_tsv(path, header, rows):
    with open(path, "w", encoding="utf-8", newline="") as f:
        for row in [header] + rows:
            f.write("\t".join("" if v is None else str(v) for v in row) + "\n")


def organizations_mapping(path):
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    header = lines[0] + list(LAYOUTS)
    fields = [row[0] for row in lines[1:]]
    extra = sorted({f for layout in LAYOUTS.values() for f in layout} - set(fields))
    rows = [row + [""] * (len(lines[0]) - len(row)) for row in lines[1:]] + [[f, f] + [""] * (len(lines[0]) - 2)
                                                                           for f in extra]
    for row in rows:
        row.extend(LAYOUTS[name].get(row[0], "") for name in LAYOUTS)
    write_tsv(path, header, rows)


def cell_value(zf, sheet_part, ref, strings):
    """(type, text) of one cell as stored, None when absent."""
    root = ET.fromstring(zf.read(sheet_part))
    for c in root.iterfind(".//m:sheetData/m:row/m:c", NS):
        if c.get("r") == ref:
            kind = c.get("t", "n")
            v = c.find("m:v", NS)
            if kind == "s" and v is not None:
                return kind, strings[int(v.text)]
            if kind == "inlineStr":
                return kind, "".join(t.text or "" for t in c.iter("{%s}t" % ft.MAIN))
            return kind, None if v is None else v.text
    return None


def shared_strings(zf):
    if "xl/sharedStrings.xml" not in zf.namelist():
        return []
    root = ET.fromstring(zf.read("xl/sharedStrings.xml"))
    # No phonetic runs in these templates: every <t> of an item is its text.
    return ["".join(t.text or "" for t in si.iter("{%s}t" % ft.MAIN)) for si in root.iterfind("m:si", NS)]


def sheet_parts(zf):
    """{sheet name: part} from the workbook and its relationships."""
    wb = ET.fromstring(zf.read("xl/workbook.xml"))
    rels = ET.fromstring(zf.read("xl/_rels/workbook.xml.rels"))
    targets = {r.get("Id"): r.get("Target") for r in rels}
    out = {}
    for sheet in wb.iterfind("m:sheets/m:sheet", NS):
        target = targets.get(sheet.get(R_ID))
        out[sheet.get("name")] = None if target is None else "xl/" + target.lstrip("/").removeprefix("xl/")
    return out


def table_part(zf, name):
    for part in zf.namelist():
        if part.startswith("xl/tables/") and part.endswith(".xml"):
            root = ET.fromstring(zf.read(part))
            if root.get("name") == name:
                return root
    return None


def without_formula_results(xml_bytes):
    """The sheet with the cached results of formula cells left out (what a
    recalculating save drops), as a comparable tree text."""
    root = ET.fromstring(xml_bytes)
    for c in root.iterfind(".//m:c", NS):
        if c.find("m:f", NS) is not None:
            for v in c.findall("m:v", NS):
                c.remove(v)
            c.attrib.pop("t", None)
    return ET.tostring(root, encoding="unicode")


def xml_difference(before, after, limit=14):
    """The first differing tags of two XML texts, as diff lines, for a failure message."""
    def tags(data):
        return re.findall(r"<[^>]+>|[^<]+", data if isinstance(data, str) else data.decode("utf-8", "replace"))
    lines = [line for line in difflib.unified_diff(tags(before), tags(after), "template", "output", n=0,
                                                     lineterm="")
             if not line.startswith("@@")]
    return "\n".join(lines[:limit] + (["..."] if len(lines) > limit else []))


class TemplateFidelityTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in (DASHBOARD, CONFIG_BUILDER):
            if not os.path.exists(tool):
                raise unittest.SkipTest(f"{tool} not built")
        cls.dir = tempfile.mkdtemp(prefix="kalvora-fidelity-")
        cls.cases = {}
        jobs = []
        for case, (template, build, targets, recs) in CASES.items():
            if case in CORPUS_CASES and not os.path.exists(os.path.join(ACCEPTS, build)):
                continue
            jobs.append((case, template, build, targets, recs))
        with concurrent.futures.ThreadPoolExecutor(5) as pool:
            for case, result in zip([j[0] for j in jobs], pool.map(lambda j: cls.run_case(*j), jobs)):
                cls.cases[case] = result
        outputs = [c["output"] for c in cls.cases.values() if os.path.exists(c["output"])]
        cls.converted = None
        if libreoffice.soffice_path() is not None and outputs:
            cls.converted = libreoffice.convert(outputs)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def run_case(cls, case, template, build, targets, recs):
        root = os.path.join(cls.dir, case)
        config, source, work = (os.path.join(root, d) for d in ("config", "source", "work"))
        for d in (config, work):
            os.makedirs(d)
        shutil.copytree(os.path.join(CONFIG_DIR, "source"), source,
                        ignore=shutil.ignore_patterns("templates"))
        organizations_mapping(os.path.join(source, "Organizations_Mapping.tsv"))
        write_tsv(os.path.join(source, "Excel_Workbooks.tsv"),
                  ["workbook_id", "workbook_template_name", "output_file_name_template", "if_output_exists"],
                  [[case, template, f"{case}.xlsx", "Overwrite"]])
        write_tsv(os.path.join(source, "Excel_Sheets.tsv"),
                  ["workbook_id", "source_type", "source", "target_name", "filter_condition", "sort_keys",
                   "value_replacement"],
                  [[case, kind, src, target,
                    json.dumps([["Case", "==", case]]) if kind != "Variable" else "", "", ""]
                   for kind, src, target in targets])
        built = subprocess.run([CONFIG_BUILDER, source, os.path.join(config, "Kalvora_Dashboard_Config.xlsx")],
                               capture_output=True, text=True, timeout=120)
        template_path = os.path.join(config, template)
        if callable(build):
            build(template_path)
        else:
            shutil.copyfile(os.path.join(ACCEPTS, build), template_path)
        with open(os.path.join(work, "kalvora_inclusions.json"), "w", encoding="utf-8") as f:
            f.write("[]")
        with open(os.path.join(work, "kalvora_organizations.json"), "w", encoding="utf-8") as f:
            json.dump(recs, f, ensure_ascii=False)
        workdir = types.SimpleNamespace(path=work)
        result = None
        if built.returncode == 0:
            # "y": go on past the configuration check (a totals row counts as a second template row).
            result = run_piped(workdir, ["y", ""], args=["--excel-only"],
                               env=base_env(KALVORA_CONFIG_DIR=config, KALVORA_PAUSE_SCALE="0.001"))
        output = os.path.join(work, f"{case}.xlsx")
        openpyxl = None
        if os.path.exists(output) and os.path.exists(SYSTEM_PYTHON):
            openpyxl = subprocess.run([SYSTEM_PYTHON, OPENPYXL_LOAD, "--baseline", template_path, output],
                                      capture_output=True, text=True, timeout=300)
        log = os.path.join(work, "dashboard.log")
        lines = []
        if os.path.exists(log):
            with open(log, encoding="utf-8") as f:
                lines = f.read().splitlines()
        return {"template": template_path, "output": output, "build": built, "run": result,
                "log": lines, "openpyxl": openpyxl}

    # --- helpers -------------------------------------------------------------

    def case(self, name):
        if name not in self.cases:
            self.skipTest(f"corpus file for {name} not found under {ACCEPTS}")
        c = self.cases[name]
        self.assertEqual(c["build"].returncode, 0, "configuration builder: " + c["build"].stderr[-2000:])
        return c

    def output(self, name):
        c = self.case(name)
        if not os.path.exists(c["output"]):
            self.fail(f"{name}: no output written; log:\n" + "\n".join(c["log"][-15:]))
        return c, zipfile.ZipFile(c["output"])

    def warnings(self, c, level="WARNING"):
        return [line for line in c["log"] if f" - {level} - " in line]

    def sheet(self, name, csv_sheet):
        if self.converted is None:
            self.skipTest("LibreOffice (soffice) is not installed")
        converted = self.converted[self.cases[name]["output"]]
        self.assertIsNone(converted.error, f"{name}: LibreOffice: {converted.error}")
        return converted.sheets.get(csv_sheet, [])

    def structure_problems(self, c):
        """Problems of the output (strict) that the template itself does not show."""
        inherited = {p.split(": ", 1)[1] for p in structure.check(c["template"], strict=True)}
        return [p for p in structure.check(c["output"], expect_recalc=True, strict=True)
                if p.split(": ", 1)[1] not in inherited]

    # --- every output --------------------------------------------------------

    def test_every_output_reads_clean_in_the_three_readers(self):
        for name, c in self.cases.items():
            if name in REFUSED:
                continue
            with self.subTest(case=name):
                if not os.path.exists(c["output"]):
                    self.fail("no output written; log:\n" + "\n".join(c["log"][-15:]))
                self.assertEqual(self.structure_problems(c), [], "structural checker (strict)")
                if c["openpyxl"] is not None:
                    self.assertEqual(c["openpyxl"].returncode, 0, "openpyxl: " + c["openpyxl"].stdout[-2000:])
                if self.converted is not None:
                    self.assertIsNone(self.converted[c["output"]].error, "LibreOffice")

    def test_control_plain_table_is_filled(self):
        c, zf = self.output("control")
        with zf:
            table = table_part(zf, "Plain")
            self.assertEqual(table.get("ref"), "A1:B4")
        rows = self.sheet("control", "Data")
        self.assertEqual([r[:2] for r in rows[1:4]], [["control-1", "1"], ["control-2", "2"], ["control-3", "3"]])

    # --- 1: the 1904 date system --------------------------------------------

    def test_dates_are_written_in_the_workbooks_date_system(self):
        expected = [datetime.datetime.strptime(d, "%d/%m/%Y").strftime("%Y%m%d") for d in DAYS]
        for name, epoch in (("dates1900", datetime.date(1899, 12, 30)), ("dates1904", datetime.date(1904, 1, 1))):
            with self.subTest(case=name):
                c, zf = self.output(name)
                with zf:
                    strings = shared_strings(zf)
                    stored = [cell_value(zf, "xl/worksheets/sheet1.xml", f"B{r}", strings) for r in (2, 3, 4)]
                days = [r[2] for r in self.sheet(name, "Data")[1:4]]
                self.assertEqual(days, expected, f"{name}: LibreOffice's recalculated day (C = YYYYMMDD of B) "
                                                 f"of each written date {DAYS}")
            with self.subTest(case=name, what="serials"):
                serials = [str((datetime.datetime.strptime(d, "%d/%m/%Y").date() - epoch).days) for d in DAYS]
                self.assertEqual([s[1] if s else None for s in stored], serials,
                                 f"{name}: date serials in B2:B4 must count from {epoch} "
                                 f"(the workbook's date system)")

    # --- 2: texts over Excel's cell limit -----------------------------------

    def test_over_long_texts_are_cut_at_the_cell_limit_with_a_warning(self):
        c, zf = self.output("long")
        with zf:
            strings = shared_strings(zf)
            cells = {ref: cell_value(zf, "xl/worksheets/sheet1.xml", ref, strings) for ref in ("B2", "B3", "C4")}
        expected = {"B2": "x" * LIMIT, "B3": "a" * (LIMIT - 1),
                    "C4": json.dumps(TAGS, separators=(",", ":"))[:LIMIT]}
        for ref, want in expected.items():
            with self.subTest(cell=ref):
                got = cells[ref][1] if cells[ref] else None
                self.assertIsNotNone(got, f"{ref} is empty")
                self.assertLessEqual(utf16_units(got), LIMIT, f"{ref} holds {utf16_units(got)} UTF-16 units, "
                                                              f"over Excel's {LIMIT}")
                if ref == "C4":
                    self.assertEqual(utf16_units(got), LIMIT, "C4: the array's JSON text cut at the limit")
                    self.assertTrue(got.startswith('["tag-00000"'), got[:40])
                else:
                    self.assertEqual(got, want, f"{ref}: the first characters up to the limit, "
                                                f"no UTF-16 pair split")
        warned = [w for w in self.warnings(c) if "LongTexts" in w and ("long.xlsx" in w or "Long_Template" in w)]
        for row, letter, header in (("2", "B", "Note"), ("3", "B", "Note"), ("4", "C", "Tags")):
            with self.subTest(warning=f"{letter}{row}"):
                self.assertTrue(any(re.search(rf"\b{row}\b", w) and (re.search(rf"\b{letter}\b", w) or header in w)
                                    for w in warned),
                                f"no warning naming the workbook, the target LongTexts, row {row} and column "
                                f"{letter} ({header}); warnings: {self.warnings(c)}")

    # --- 3: a table's totals row --------------------------------------------

    def test_totals_row_moves_below_the_data(self):
        c, zf = self.output("totals")
        with zf:
            table = table_part(zf, "Totals")
            strings = shared_strings(zf)
            sheet = ET.fromstring(zf.read("xl/worksheets/sheet1.xml"))
            label = cell_value(zf, "xl/worksheets/sheet1.xml", "A6", strings)
        formulas = {c.get("r"): c.findtext("m:f", namespaces=NS) for c in sheet.iterfind(".//m:c", NS)
                    if c.find("m:f", NS) is not None}
        rows = self.sheet("totals", "Data")
        checks = [
            ("table", (table.get("ref"), table.get("totalsRowCount")), ("A1:B6", "1"),
             "the table: header, 4 data rows, then its totals row"),
            ("autoFilter", table.find("m:autoFilter", NS).get("ref"), "A1:B5",
             "the autoFilter covers header and data rows, not the totals row"),
            ("label", label, ("s", "Total"), "A6 keeps the totals row's label"),
            ("function", formulas.get("B6"), "SUBTOTAL(109,Totals[Amount])",
             f"B6 keeps the SUBTOTAL naming the column; formulas: {formulas}"),
            ("records", [r[:2] for r in rows[1:5]],
             [[f"totals-{i}", str(a)] for i, a in zip(range(1, 5), (10, 20, 30, 40))],
             "every record in the data rows, none in the totals row (LibreOffice's values)"),
            ("recalculated", rows[5][:2] if len(rows) > 5 else None, ["Total", "100"],
             "the totals row, recalculated by LibreOffice over the data rows"),
        ]
        for what, got, want, message in checks:
            with self.subTest(what=what):
                self.assertEqual(got, want, message)

    # --- 4: a table overwritten by a grown neighbour ------------------------

    def test_overwritten_header_cells_rename_the_tables_columns(self):
        c, zf = self.output("stacked")
        with zf:
            lower = table_part(zf, "Lower")
            strings = shared_strings(zf)
            headers = [cell_value(zf, "xl/worksheets/sheet1.xml", ref, strings) for ref in ("A4", "B4")]
        names = [col.get("name") for col in lower.iterfind("m:tableColumns/m:tableColumn", NS)]
        # Record 3 went over Lower's header row with "Dup" twice: as in Excel,
        # the second column becomes "Dup2", in its cell as in its name.
        self.assertEqual([h[1] if h else None for h in headers], ["Dup", "Dup2"],
                         "record 3 written over Lower's header row, made unique as Excel does")
        with self.subTest(what="column names"):
            self.assertEqual(names, ["Dup", "Dup2"], "Lower's column names follow its header cells")
        with self.subTest(what="warning"):
            both = [w for w in self.warnings(c) if "Upper" in w and "Lower" in w and "Resize skipped" not in w]
            self.assertTrue(both, f"no warning naming both tables (besides the skipped resize); "
                                  f"warnings: {self.warnings(c)}")

    # --- 5: a multi-area selection ------------------------------------------

    def test_multi_area_selection_is_restored(self):
        c, zf = self.output("selection")
        with zf:
            sheet = ET.fromstring(zf.read("xl/worksheets/sheet1.xml"))
        selection = sheet.find("m:sheetViews/m:sheetView/m:selection", NS)
        with self.subTest(what="log"):
            self.assertEqual(self.warnings(c, "ERROR"), [], "no ERROR while restoring the selection")
        self.assertIsNotNone(selection, "the selection is gone")
        # Selecting "$A$1:$B$2,$D$4" makes the first area's first cell the
        # active one, in Excel as here: the capture has only the address.
        self.assertEqual((selection.get("sqref"), selection.get("activeCell")), ("A1:B2 D4", "A1"),
                         "the template's selection, both areas")

    # --- 6: an active chart sheet -------------------------------------------

    def test_active_chart_sheet_stays_active_and_visible(self):
        for name, chart_index in (("chart_active", 1), ("chart_first", 0)):
            with self.subTest(case=name):
                c, zf = self.output(name)
                with zf:
                    wb = ET.fromstring(zf.read("xl/workbook.xml"))
                    view = wb.find("m:bookViews/m:workbookView", NS)
                    parts = sheet_parts(zf)
                    selected = {}
                    for sheet, part in parts.items():
                        root = ET.fromstring(zf.read(part))
                        sv = root.find("m:sheetViews/m:sheetView", NS)
                        selected[sheet] = sv is not None and sv.get("tabSelected") in ("1", "true")
            with self.subTest(case=name, what="active"):
                self.assertEqual(int(view.get("activeTab", "0")), chart_index,
                                 f"{name}: activeTab must be the chart sheet's ({chart_index})")
            with self.subTest(case=name, what="tab bar"):
                self.assertLessEqual(int(view.get("firstSheet", "0")), chart_index,
                                     f"{name}: firstSheet={view.get('firstSheet')} scrolls the chart sheet "
                                     "out of the tab bar")
            with self.subTest(case=name, what="selected tabs"):
                self.assertEqual([s for s, on in selected.items() if on], ["Chart1"],
                                 f"{name}: only the chart sheet's tab selected")

    # --- 6b: sheets with nothing (or only results) to change ----------------

    def test_untouched_sheets_keep_what_was_stored(self):
        c, out = self.output("untouched")
        with out, zipfile.ZipFile(c["template"]) as tpl:
            tparts, oparts = sheet_parts(tpl), sheet_parts(out)
            plain_t, plain_o = tpl.read(tparts["Plain"]), out.read(oparts["Plain"])
            calc_t, calc_o = tpl.read(tparts["Calc"]), out.read(oparts["Calc"])
        self.assertTrue(plain_o == plain_t, "the sheet Plain has nothing to change: copied as stored; "
                                            "differences:\n" + xml_difference(plain_t, plain_o))
        calc_text = calc_o.decode("utf-8")
        self.assertEqual(len(re.findall(r'<row [^>]*spans="1:3"', calc_text)), 2, "Calc's rows keep their spans")
        self.assertEqual(len(re.findall(r'<c [^>]*s="[02]"', calc_text)), 5, "Calc's cells keep s=\"0\"/s=\"2\"")
        self.assertTrue(without_formula_results(calc_o) == without_formula_results(calc_t),
                         "Calc: apart from the dropped formula results, every attribute and element as stored; "
                         "differences:\n" + xml_difference(without_formula_results(calc_t),
                                                           without_formula_results(calc_o)))

    # --- 7: packages Excel opens --------------------------------------------

    def test_packages_excel_accepts_are_filled(self):
        for name, sheet, refs in (("zip_headers", "variables", ("A2", "B3")), ("revisions", "Sheet3", ("A1",))):
            with self.subTest(case=name):
                if name not in self.cases:
                    self.skipTest(f"corpus file for {name} not found under {ACCEPTS}")
                c, zf = self.output(name)
                with zf:
                    strings = shared_strings(zf)
                    part = sheet_parts(zf)[sheet]
                    for ref in refs:
                        stored = cell_value(zf, part, ref, strings)
                        self.assertEqual(stored[1] if stored else None, FILLED, f"{name}: {sheet}!{ref}")
                    if name == "revisions":
                        with zipfile.ZipFile(c["template"]) as tpl:
                            for rev in [n for n in tpl.namelist() if n.startswith("xl/revisions/")]:
                                self.assertEqual(zf.read(rev), tpl.read(rev), f"{rev} kept as it is")

    def test_sheet_without_a_part_is_kept_untouched(self):
        c, zf = self.output("no_part")
        with zf:
            wb = ET.fromstring(zf.read("xl/workbook.xml"))
            names = [(s.get("name"), s.get(R_ID)) for s in wb.iterfind("m:sheets/m:sheet", NS)]
            table = table_part(zf, "Legacy")
        self.assertEqual(names, [("Data", "rId1"), ("Dialog1", "")], "the legacy sheet entry kept as it was")
        self.assertEqual(table.get("ref"), "A1:B3", "the table filled")

    def test_a_missing_sheet_part_is_still_refused(self):
        c = self.case("missing_part")
        self.assertFalse(os.path.exists(c["output"]), "no output for a workbook whose sheet part is missing")
        named = [line for line in c["log"] if "TestIssue459.xlsx" in line and "sheet2.xml" in line]
        self.assertTrue(named, "the log names the file and the missing part:\n" + "\n".join(c["log"][-10:]))


if __name__ == "__main__":
    unittest.main()
