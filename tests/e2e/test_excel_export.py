"""The dashboards at the end of a normal run and in the Excel-only mode:
the three delivered workbooks read back with openpyxl (rows in the configured
filter and sort order, values of the layout, formulas on every row, tables
and names grown, view state of the template) and recalculated by LibreOffice;
the output policies on a second Excel-only run; data files that cannot be
loaded; critical configuration errors declined in both modes."""

import csv
import datetime
import functools
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from zoneinfo import ZoneInfo

from harness import (ANSI, CONFIG_DIR, LOG_LINE, SIMULATOR, SOURCE_DIR, E2ETestCase, PtyRun,
                     Simulator, WorkDir, base_env, generate_study, run_piped)
from workbook_readback import SYSTEM_PYTHON, edit_workbook, read_workbooks, stored_values

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "xlsx_check"))
import computed  # noqa: E402
import libreoffice  # noqa: E402

ANSWERS = ["", "", "", ""]  # user, password, threads, final Enter
EXCLUDED = {"e18e7487-60d5-4110-b465-b4156fe0e7f3", "5582bd75-12fd-4d8e-bfd6-d63c43667a99",
            "e053512f-d989-4564-8a73-b3d2d1b38fec"}
PARIS = ZoneInfo("Europe/Paris")
SOURCE = os.path.join(CONFIG_DIR, "source")
TEMPLATES = {"dashboard": os.path.join(CONFIG_DIR, "Kalvora_Dashboard_Template.xlsx"),
             "centres": os.path.join(CONFIG_DIR, "Kalvora_Centres_Template.xlsx")}
LATEST, CENTRES = "Kalvora_Dashboard_Latest.xlsx", "Kalvora_Centres.xlsx"
INCLUSIONS_JSON, ORGANIZATIONS_JSON = "kalvora_inclusions.json", "kalvora_organizations.json"
RULE = "─" * 36
SECONDS = r"\(\d+\.\d\ds\)"
# The collection's own warnings; any other warning or error of a clean run
# would come from the export.
COLLECTION_WARNING = re.compile(r" - WARNING - No '[^']+' data source found for Patient ")


# --- the configuration, read from its readable source -----------------------


def read_tsv(name):
    with open(os.path.join(SOURCE, name), encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f, delimiter="\t"))


def layout(mapping_tsv, column, grouped):
    """{0-based table column: field path} of a layout column."""
    out = {}
    for row in read_tsv(mapping_tsv):
        cell = (row.get(column) or "").strip()
        if row["field_name"] and cell:
            path = row["field_name"]
            if grouped:
                # The record drops a trailing remark: 'Inclusion_Date (dd/mm/yyyy)'.
                path = re.sub(r"\s*\([^)]*\)$", "", path).strip()
            if grouped and row.get("field_group"):
                path = row["field_group"] + "." + path
            out[int(cell) - 1] = path
    return out


def sheet_config(workbook_id, target):
    for row in read_tsv("Excel_Sheets.tsv"):
        if row["workbook_id"] == workbook_id and row["target_name"] == target:
            return {k: (json.loads(row[k]) if row[k] else None)
                    for k in ("filter_condition", "sort_keys", "value_replacement")}
    raise KeyError((workbook_id, target))


def excel_sheets_row(workbook_id, target):
    """The sheet row of a configuration row (row 1 holds the column names)."""
    for i, row in enumerate(read_tsv("Excel_Sheets.tsv")):
        if row["workbook_id"] == workbook_id and row["target_name"] == target:
            return i + 2
    raise KeyError((workbook_id, target))


# --- filter, sort and replacement as the configuration defines them ---------


def field(record, path):
    value = record
    for key in path.split("."):
        if not isinstance(value, dict) or key not in value:
            return None
        value = value[key]
    return value


def text_form(value):
    if isinstance(value, bool):
        return "True" if value else "False"
    if value is None:
        return "None"
    return str(value)


def is_empty(value):
    return value is None or (isinstance(value, str) and value in ("", "undefined"))


def natural_key(value):
    return [int(p) if p.isdigit() else p.lower() for p in re.findall(r"\d+|\D+", text_form(value))]


def order(a, b):
    """-1, 0 or 1; TypeError for values without an order."""
    number = (int, float)
    if isinstance(a, number) and isinstance(b, number) or \
            isinstance(a, str) and isinstance(b, str) or \
            isinstance(a, datetime.datetime) and isinstance(b, datetime.datetime):
        return (a > b) - (a < b)
    if isinstance(a, list) and isinstance(b, list):
        for x, y in zip(a, b):
            c = order(x, y)
            if c:
                return c
        return (len(a) > len(b)) - (len(a) < len(b))
    raise TypeError(f"no order between {a!r} and {b!r}")


def compare_records(keys, a, b):
    for key in keys:
        path = key[0]
        descending = len(key) > 1 and str(key[1]).lower() == "desc"
        option = key[2] if len(key) > 2 and key[2] else ""
        va, vb = field(a, path), field(b, path)
        if is_empty(va) and is_empty(vb):
            continue
        if is_empty(va):
            return 1
        if is_empty(vb):
            return -1
        if option == "*natsort":
            va, vb = natural_key(va), natural_key(vb)
        elif option:
            def parse(v):
                try:
                    return datetime.datetime.strptime(text_form(v), option)
                except ValueError:
                    return None
            pa, pb = parse(va), parse(vb)
            if pa is None and pb is None:
                continue
            if pa is None:
                return 1
            if pb is None:
                return -1
            va, vb = pa, pb
        if isinstance(va, str) and isinstance(vb, str):
            c = order(va.lower(), vb.lower()) or order(va, vb)
        else:
            c = order(va, vb)
        if c:
            return -c if descending else c
    return 0


def passes(record, conditions):
    for path, operator, expected in conditions or []:
        value = field(record, path)
        if value is None:
            return False
        if operator == "==" and value != expected or operator == "<>" and value == expected:
            return False
        if operator not in ("==", "<>"):
            raise NotImplementedError(operator)
    return True


def replaced(value, pairs):
    for before, after in pairs or []:
        # Python's == is the value equality wanted here: true equals 1, "1" does not.
        if before == value:
            return after
    return value


def shaped(records, config):
    rows = [r for r in records if passes(r, config["filter_condition"])]
    return sorted(rows, key=functools.cmp_to_key(
        lambda a, b: compare_records(config["sort_keys"] or [], a, b)))


DATE_TEXT = [re.compile(r"(?P<d>\d{1,2})(?P<s>[/.-])(?P<m>\d{1,2})(?P=s)(?P<y>\d{4})"),
             re.compile(r"(?P<y>\d{4})(?P<s>[/.-])(?P<m>\d{1,2})(?P=s)(?P<d>\d{1,2})")]


def date_of(text):
    for pattern in DATE_TEXT:
        m = pattern.fullmatch(text)
        if m:
            try:
                return datetime.datetime(int(m["y"]), int(m["m"]), int(m["d"]))
            except ValueError:
                return None
    return None


def as_cell(value, date_column):
    """What openpyxl reads back from a cell written with this value."""
    if isinstance(value, str) and date_column:
        day = date_of(value)
        if day is not None:
            return {"date": day.isoformat()}
    return value


def is_date_format(number_format):
    return any(part in number_format.lower() for part in ("dd", "yy"))


def paris(path):
    return datetime.datetime.fromtimestamp(os.stat(path).st_mtime_ns // 10**9, PARIS)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def snapshot(folder, skip=("dashboard.log",)):
    """{name: (bytes hash, mtime)} of a folder's files."""
    paths = {name: os.path.join(folder, name) for name in sorted(os.listdir(folder))
             if name not in skip}
    return {name: (sha256(path), os.stat(path).st_mtime_ns) for name, path in paths.items()}


def xlsx_files(folder):
    return sorted(n for n in os.listdir(folder) if n.endswith(".xlsx"))


def screen(result):
    return ANSI.sub("", result.stdout)


def number(text):
    """A recalculated CSV cell as a number (a percentage as its fraction)."""
    text = text.strip()
    scale = 1
    if text.endswith("%"):
        text, scale = text[:-1], 100
    try:
        return float(text) / scale
    except ValueError:
        return None


def category(status):
    """A patient's category as the coherence check classifies the status: the
    exact " - AP" suffix (a premature termination) first, then the start of the
    lower-cased status."""
    if not isinstance(status, str):
        return ""
    if status.endswith(" - AP"):
        return "Sortie prématurée"
    status = status.lower()
    if status.startswith("pré-incluse"):
        return "Pré-inclus"
    return "Inclus" if status.startswith("incluse") else ""


COHERENCE_TOTAL = re.compile(r"^✓ TOTAL - Stats\((\d+)/(\d+)/(\d+)/(\d+)\) "
                             r"vs Detail\((\d+)/(\d+)/(\d+)/(\d+)\)$", re.M)
# The summary's counts, in the order of the coherence check's Detail figures.
DETAIL_LABELS = ("Patients listés", "Pré-inclus", "Inclus", "Sorties prématurées")


def csv_table(rows):
    header = rows[0]
    return [dict(zip(header, r)) for r in rows[1:] if any(c.strip() for c in r)]


def prepare_study(path):
    """A small study with what the sort and the filter must handle: a centre
    without patients, two patients whose pseudos only a natural sort orders
    (same centre, same day), a date the sort pattern cannot parse and a
    patient without inclusion date."""
    study = generate_study(path, "--seed", "7", "--organizations", "8", "--patients", "200")
    kept = [o for o in study["organizations"] if o["id"] not in EXCLUDED]
    by_size = sorted(kept, key=lambda o: len(study["inclusions"].get(o["id"], [])))
    empty, big = by_size[0]["id"], by_size[-1]["id"]
    study["inclusions"][empty] = []
    study["statistics"][empty] = {"totalInclusions": 0, "preIncluded": 0, "included": 0,
                                  "prematurelyTerminated": 0}
    items = study["inclusions"][big]
    items[0].update(pseudo="KV-NAT-10", inclusionDate="15/06/2022")
    items[1].update(pseudo="KV-NAT-9", inclusionDate="15/06/2022")
    items[2]["inclusionDate"] = "2022-06-14"
    items[3].pop("inclusionDate", None)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(study, f, ensure_ascii=False)
    return study


def config_copy(test, edits):
    """A copy of the configuration folder whose configuration workbook has these edits."""
    folder = tempfile.mkdtemp(prefix="kalvora-e2e-config-")
    test.addCleanup(shutil.rmtree, folder, True)
    shutil.copytree(CONFIG_DIR, folder, dirs_exist_ok=True)
    changed = edit_workbook(os.path.join(folder, "Kalvora_Dashboard_Config.xlsx"), edits)
    test.assertEqual(changed, len(edits), "every edit matched one configuration row")
    return folder


class ExcelExportTest(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(SYSTEM_PYTHON):
            raise unittest.SkipTest("python3-openpyxl needs /usr/bin/python3")
        cls.dir = tempfile.mkdtemp(prefix="kalvora-e2e-excel-")
        cls.addClassCleanup(shutil.rmtree, cls.dir, True)
        cls.study_path = os.path.join(cls.dir, "study.json")
        cls.study = prepare_study(cls.study_path)
        cls.templates_before = {k: sha256(p) for k, p in TEMPLATES.items()}

        # One normal run with the study's centre mapping.
        with Simulator(cls.study_path) as simulator:
            cls.normal = cls.folder(WorkDir(simulator))
            subprocess.run([SIMULATOR, "--fixture", cls.study_path, "--center-mapping",
                            cls.normal.file("kv_org_center_mapping.xlsx")], check=True,
                           stdout=subprocess.DEVNULL)
            cls.normal_result = run_piped(cls.normal, ANSWERS)
        cls.stamp = paris(cls.normal.file(INCLUSIONS_JSON))
        cls.dated = f"Kalvora_Dashboard_{cls.stamp:%Y%m%d_%H%M}.xlsx"
        with open(cls.normal.file(INCLUSIONS_JSON), encoding="utf-8") as f:
            cls.inclusions = json.load(f)
        with open(cls.normal.file(ORGANIZATIONS_JSON), encoding="utf-8") as f:
            cls.organizations = json.load(f)

        # The Excel-only mode on copies of that run's files (times kept), twice.
        cls.only = cls.folder(WorkDir())
        for name in (INCLUSIONS_JSON, ORGANIZATIONS_JSON):
            shutil.copy2(cls.normal.file(name), cls.only.file(name))
        cls.only_result = run_piped(cls.only, [""], args=["--excel-only"])
        cls.only_first = snapshot(cls.only.path)
        cls.only_first_log = cls.only.log_lines()
        cls.centres_mtime_ns = 1_600_000_000_123_456_000
        os.utime(cls.only.file(CENTRES), ns=(cls.centres_mtime_ns, cls.centres_mtime_ns))
        cls.centres_bytes = sha256(cls.only.file(CENTRES))
        with open(cls.only.file(LATEST), "wb") as f:
            f.write(b"not the dashboard any more")
        cls.only_again = run_piped(cls.only, [""], args=["--excel-only"])
        cls.templates_after = {k: sha256(p) for k, p in TEMPLATES.items()}

        paths = [cls.normal.file(n) for n in xlsx_files(cls.normal.path)]
        paths += [cls.only.file(n) for n in xlsx_files(cls.only.path)
                  if not n.startswith("Kalvora_Centres_backup")]
        paths += list(TEMPLATES.values())
        cls.books = read_workbooks(paths)
        cls.converted = None

    @classmethod
    def folder(cls, workdir):
        cls.addClassCleanup(workdir.cleanup)
        return workdir

    @classmethod
    def recalculated(cls):
        """The normal run's outputs through one LibreOffice call."""
        if libreoffice.soffice_path() is None:
            raise unittest.SkipTest("LibreOffice (soffice) is not installed")
        if cls.converted is None:
            cls.converted = libreoffice.convert(
                [cls.normal.file(n) for n in (cls.dated, LATEST, CENTRES)])
        return cls.converted

    # --- helpers -------------------------------------------------------------

    def book(self, workdir, name):
        path = workdir.file(name)
        self.assertIn(path, self.books, f"{name} was not written")
        self.assertEqual(self.books[path]["warnings"], [], f"openpyxl warnings on {name}")
        return self.books[path]

    def template(self, kind):
        return self.books[TEMPLATES[kind]]

    def expected_rows(self, records, workbook_id, target, mapping_tsv, layout_column, grouped,
                      template_sheet):
        config = sheet_config(workbook_id, target)
        columns = layout(mapping_tsv, layout_column, grouped)
        formats = template_sheet["formats"][1]
        rows = []
        for record in shaped(records, config):
            rows.append({i: as_cell(replaced(field(record, path), config["value_replacement"]),
                                    is_date_format(formats[i]))
                         for i, path in columns.items()})
        return rows

    def assert_table(self, book, template, sheet, table, expected):
        """The table grown to the rows, mapped columns as expected, the template
        row's formulas (and other unmapped cells) on every row."""
        ws, tws = book["worksheets"][sheet], template["worksheets"][sheet]
        template_ref = tws["tables"][table]["ref"]
        last_column = re.match(r"A1:([A-Z]+)2$", template_ref).group(1)
        n = len(expected)
        ref = f"A1:{last_column}{n + 1}"
        self.assertEqual(ws["tables"][table]["ref"], ref)
        self.assertEqual(ws["tables"][table]["autoFilter"], ref)
        self.assertEqual(ws["tables"][table]["columns"], tws["tables"][table]["columns"])
        self.assertEqual(len(ws["rows"]), n + 1, "no row beyond the table")
        self.assertEqual(ws["rows"][0], tws["rows"][0], "header row as in the template")
        template_row = tws["rows"][1]
        self.assertTrue(any(isinstance(c, dict) and "formula" in c for c in template_row))
        for r, want in enumerate(expected):
            row = ws["rows"][r + 1]
            for c, cell in enumerate(template_row):
                if c in want:
                    self.assertEqual(row[c], want[c], f"{sheet} row {r + 2} column {c + 1}")
                else:
                    self.assertEqual(row[c], cell, f"{sheet} row {r + 2} column {c + 1} "
                                                    "keeps the template row")
            self.assertEqual(ws["formats"][r + 1], tws["formats"][1],
                             f"{sheet} row {r + 2}: number formats of the template row")

    def expected_centres(self, workbook_id, kind):
        return self.expected_rows(self.organizations, workbook_id, "Centres",
                                  "Organizations_Mapping.tsv", "Dashboard_Centres", False,
                                  self.template(kind)["worksheets"]["Centres"])

    def expected_inclusions(self, workbook_id):
        return self.expected_rows(self.inclusions, workbook_id, "Inclusions",
                                  "Inclusions_Mapping.tsv", "Dashboard_Inclusions", True,
                                  self.template("dashboard")["worksheets"]["Inclusions"])

    # --- a normal run ----------------------------------------------------------

    def test_a_normal_run_ends_with_the_three_dashboards(self):
        out = screen(self.normal_result)
        self.assertEqual(xlsx_files(self.normal.path),
                         sorted([self.dated, LATEST, CENTRES, "kv_org_center_mapping.xlsx"]))
        lines = out.splitlines()
        banner = lines.index("═══ Excel Export ═══")
        self.assertEqual(lines[banner - 1], "")
        self.assertEqual(lines[banner + 1], "")
        export = lines[banner + 2:banner + 7]
        for line, name in zip(export, (self.dated, LATEST, CENTRES)):
            self.assertRegex(line, "^✓ Created: " + re.escape(name) + " " + SECONDS + "$")
        self.assertEqual(export[3], "")
        self.assertRegex(export[4], "^✓ Excel export completed successfully: 3/3 workbooks "
                                    "generated " + SECONDS + "$")
        self.assertLess(lines.index("✓ Data saved to JSON files"), banner)
        for line in self.normal.log_lines():
            if LOG_LINE.match(line):
                self.assertRegex(line, COLLECTION_WARNING, "no warning or error of the export")
        self.assert_log_format(self.normal)

    def test_the_inclusions_table_holds_every_record_in_the_configured_order(self):
        expected = self.expected_inclusions("dashboard")
        self.assertEqual(len(expected), len(self.inclusions))
        # The fixture's cases are there: natural order, unparsable and missing dates last.
        pseudos = [row[0] for row in expected]
        self.assertLess(pseudos.index("KV-NAT-9"), pseudos.index("KV-NAT-10"))
        self.assertIn({"date": "2022-06-14T00:00:00"}, [row[5] for row in expected])
        self.assertIn(None, [row[5] for row in expected])
        self.assertIn("Oui", [row[11] for row in expected])
        for workbook_id, name in (("dashboard", self.dated), ("dashboard_latest", LATEST)):
            with self.subTest(workbook=name):
                self.assert_table(self.book(self.normal, name), self.template("dashboard"),
                                  "Inclusions", "Inclusions", self.expected_inclusions(workbook_id))

    def test_values_are_written_as_the_layout_and_the_replacements_say(self):
        # Spot checks that do not go through the expectation code above.
        rows = self.book(self.normal, LATEST)["worksheets"]["Inclusions"]["rows"][1:]
        by_pseudo = {r[0]: r for r in rows}
        natural = by_pseudo["KV-NAT-9"]
        self.assertEqual(natural[5], {"date": "2022-06-15T00:00:00"}, "a date cell, not text")
        centres = [r[1] for r in rows]
        self.assertEqual(centres, sorted(centres, key=lambda c: (c.lower(), c)),
                         "rows by centre")
        self.assertNotIn("undefined", [c for r in rows for c in r])
        self.assertFalse(any(isinstance(c, bool) for r in rows for c in r))
        self.assertEqual({r[11] for r in rows}, {"Oui", "Non", None})
        record = next(r for r in self.inclusions
                      if r["Patient_Identification"]["Pseudo"] == "KV-NAT-9")
        self.assertEqual(natural[1], record["Patient_Identification"]["Center_Name"])
        self.assertEqual(natural[2], record["Patient_Identification"]["Organisation_Name"])
        self.assertEqual(natural[6], record["Inclusion"]["Inclusion_Status"])
        same_day = [r[0] for r in rows if r[5] == {"date": "2022-06-15T00:00:00"}
                    and r[1] == natural[1]]
        self.assertEqual(same_day[same_day.index("KV-NAT-9") + 1:][:1], ["KV-NAT-10"])
        # Within the centre, the undefined date comes after the unparsable one.
        mine = [r for r in rows if r[1] == natural[1]]
        self.assertEqual(mine[-1][5], None)
        self.assertEqual(mine[-2][5], {"date": "2022-06-14T00:00:00"})

    def test_the_centres_tables_hold_the_organizations(self):
        expected = self.expected_centres("dashboard", "dashboard")
        self.assertEqual(len(expected), len(self.organizations))
        self.assertIn(0, [row[2] for row in expected], "a centre without patients")
        for workbook_id, name in (("dashboard", self.dated), ("dashboard_latest", LATEST)):
            with self.subTest(workbook=name):
                self.assert_table(self.book(self.normal, name), self.template("dashboard"),
                                  "Centres", "Centres",
                                  self.expected_centres(workbook_id, "dashboard"))
        filtered = self.expected_centres("centres", "centres")
        self.assertEqual(len(filtered), len(expected) - 1, "patients_count <> 0")
        self.assertNotIn(0, [row[2] for row in filtered])
        self.assert_table(self.book(self.normal, CENTRES), self.template("centres"), "Centres",
                          "Centres", filtered)

    def test_the_extraction_date_is_the_paris_time_of_the_inclusions_file(self):
        text = f"Extraction du {self.stamp:%d/%m/%Y à %H:%M}"
        for name in (self.dated, LATEST, CENTRES):
            with self.subTest(workbook=name):
                book = self.book(self.normal, name)
                self.assertEqual(book["names"]["ExtractionDate"], "'Synthèse'!$A$2")
                self.assertEqual(book["worksheets"]["Synthèse"]["rows"][1][0], text)

    def test_names_tables_and_views_are_those_of_the_template(self):
        n, m = len(self.inclusions), len(self.organizations)
        k = sum(1 for o in self.organizations if o["patients_count"] != 0)
        grown = {"dashboard": {"Inclusions": n + 1, "Centres": m + 1},
                 "centres": {"Centres": k + 1}}
        for name, kind in ((self.dated, "dashboard"), (LATEST, "dashboard"), (CENTRES, "centres")):
            book, template = self.book(self.normal, name), self.template(kind)
            with self.subTest(workbook=name):
                self.assertEqual(book["sheets"], template["sheets"])
                self.assertEqual(book["active"], template["active"])
                self.assertEqual(book["activeTab"], template["activeTab"])
                self.assertEqual(book["firstSheet"], template["firstSheet"])
                self.assertEqual(book["names"], template["names"])
                for sheet in template["sheets"]:
                    ws, tws = book["worksheets"][sheet], template["worksheets"][sheet]
                    view, tview = dict(ws["view"]), dict(tws["view"])
                    view.pop("xml"), tview.pop("xml")
                    self.assertEqual(view, tview, f"{sheet}: {ws['view']['xml']} against the "
                                                  f"template's {tws['view']['xml']}")
                    self.assertEqual(ws["freeze"], tws["freeze"], sheet)
                    last = grown[kind].get(sheet)
                    want = [re.sub(r"^([A-Z]+)2$", rf"\g<1>2:\g<1>{last}", r) if last else r
                            for r in tws["conditional"]]
                    self.assertEqual(ws["conditional"], sorted(want),
                                     f"{sheet}: conditional formats")
                    for table, rows in grown[kind].items():
                        if table in tws["tables"]:
                            self.assertTrue(ws["tables"][table]["ref"].endswith(str(rows)))

    def test_templates_are_left_as_they_were(self):
        self.assertEqual(self.templates_after, self.templates_before)

    # --- LibreOffice ------------------------------------------------------------

    def test_libreoffice_recalculates_every_formula(self):
        converted = self.recalculated()
        for name in (self.dated, LATEST, CENTRES):
            result = converted[self.normal.file(name)]
            self.assertIsNone(result.error, name)
            for sheet, rows in result.sheets.items():
                for r, row in enumerate(rows, start=1):
                    for c, value in enumerate(row, start=1):
                        self.assertFalse(value.startswith("#") or value.startswith("Err:"),
                                         f"{name} {sheet} row {r} column {c}: {value}")

    def test_recalculated_dashboard_figures_match_the_records(self):
        converted = self.recalculated()
        expected_rows = self.expected_inclusions("dashboard_latest")
        for name in (self.dated, LATEST):
            with self.subTest(workbook=name):
                sheets = converted[self.normal.file(name)].sheets
                patients = csv_table(sheets["Inclusions"])
                self.assertEqual(len(patients), len(expected_rows))
                for row, want in zip(patients, expected_rows):
                    day, consent, born = want[5], want[7], want[4]
                    day = date_of(day["date"][:10]) if isinstance(day, dict) else None
                    consent = date_of(consent["date"][:10]) if isinstance(consent, dict) else None
                    age = day.year - born if day and isinstance(born, int) else None
                    delay = (day - consent).days if day and consent else None
                    self.assertEqual(number(row["Âge à l’inclusion"]), age, row["Patient"])
                    self.assertEqual(number(row["Jours consentement → inclusion"]), delay,
                                     row["Patient"])
                    if day:
                        self.assertEqual(row["Date d’inclusion"], f"{day:%m/%d/%Y}")
                centres = csv_table(sheets["Centres"])
                self.assertEqual(len(centres), len(self.organizations))
                for row in centres:
                    listed = [p for p in patients if p["Centre"] == row["Centre"]]
                    included = [p for p in listed if category(p["Statut"]) == "Inclus"]
                    self.assertEqual(number(row["Patients listés"]), len(listed), row["Centre"])
                    self.assertEqual(number(row["Inclus listés"]), len(included), row["Centre"])
                    self.assertEqual(number(row["Écart"]), number(row["Patients"]) - len(listed))
                    rate = number(row["Inclus"]) / number(row["Patients"]) \
                        if number(row["Patients"]) else None
                    self.assertAlmostEqual(number(row["Taux d’inclusion"]), rate, places=9)
                summary = {r[0]: number(r[1]) for r in sheets["Synthèse"] if len(r) > 1 and r[1]}
                categories = [category(r["Inclusion"]["Inclusion_Status"])
                              for r in self.inclusions]
                want = {
                    "Patients listés": len(self.inclusions),
                    "Pré-inclus": categories.count("Pré-inclus"),
                    "Inclus": categories.count("Inclus"),
                    "Sorties prématurées": categories.count("Sortie prématurée"),
                    "Visite M6 réalisée": sum(r["Derived"]["Six_Month_Visit_Done"] == "Oui"
                                              for r in self.inclusions),
                    "Centres": len(self.organizations),
                    "Patients selon la plateforme": sum(o["patients_count"]
                                                        for o in self.organizations),
                }
                want["Écart plateforme − liste"] = (want["Patients selon la plateforme"]
                                                    - want["Patients listés"])
                self.assertEqual(summary, want)

    def coherence_totals(self):
        """The Stats and Detail figures of the normal run's one green total line."""
        found = COHERENCE_TOTAL.findall(screen(self.normal_result))
        self.assertEqual(len(found), 1, "one green total line")
        return [int(n) for n in found[0][:4]], [int(n) for n in found[0][4:]]

    def test_recalculated_counts_agree_with_the_coherence_check(self):
        # The console's total line is green: the platform's counters and the
        # patient list agree, so both workbooks must show those figures.
        stats, detail = self.coherence_totals()
        self.assertEqual(stats, detail)
        statuses = [r["Inclusion"]["Inclusion_Status"] for r in self.inclusions]
        # The study has what tells the two ways of counting apart.
        for kind in ("Incluse - AP", "Pré-incluse - AP"):
            self.assertIn(kind, statuses)
        converted = self.recalculated()
        for name in (self.dated, LATEST):
            with self.subTest(workbook=name):
                sheets = converted[self.normal.file(name)].sheets
                summary = {r[0]: number(r[1]) for r in sheets["Synthèse"] if len(r) > 1}
                self.assertEqual([summary.get(label) for label in DETAIL_LABELS], detail)
                patients = csv_table(sheets["Inclusions"])
                self.assertEqual([p["Catégorie"] for p in patients],
                                 [category(p["Statut"]) for p in patients])
                # Each centre's listed columns against the inclusions file.
                for row in csv_table(sheets["Centres"]):
                    mine = [category(r["Inclusion"]["Inclusion_Status"]) for r in self.inclusions
                            if r["Patient_Identification"].get("Center_Name") == row["Centre"]]
                    self.assertEqual(number(row["Patients listés"]), len(mine), row["Centre"])
                    self.assertEqual(number(row["Inclus listés"]), mine.count("Inclus"),
                                     row["Centre"])
                    self.assertEqual(number(row["Inclus"]), mine.count("Inclus"), row["Centre"])
        sheets = converted[self.normal.file(CENTRES)].sheets
        summary = {r[0]: number(r[1]) for r in sheets["Synthèse"] if len(r) > 1}
        self.assertEqual([summary.get(label) for label in ("Patients", "Pré-inclus", "Inclus",
                                                           "Sorties prématurées")], stats)

    def test_every_formula_of_the_dashboards_carries_libreoffices_value(self):
        # The dashboards use only functions the engine computes: every
        # formula cell holds a value, and LibreOffice recalculating agrees.
        converted = self.recalculated()
        for name in (self.dated, LATEST, CENTRES):
            with self.subTest(workbook=name):
                path = self.normal.file(name)
                self.assertEqual(computed.formulas_without_value(path), [])
                self.assertGreater(sum(len(c) for c in computed.computed_cells(path).values()), 0)
                problems = computed.differences(path, converted[path])
                self.assertFalse(problems, "\n" + "\n".join(problems))

    def test_charts_carry_the_points_a_preview_draws(self):
        converted = self.recalculated()
        checked = 0
        for name in (self.dated, LATEST, CENTRES):
            with self.subTest(workbook=name):
                path = self.normal.file(name)
                problems, points = computed.chart_cache_differences(path, converted[path])
                problems += computed.chart_format_differences(path)[0]
                self.assertFalse(problems, "\n" + "\n".join(problems))
                checked += points
        self.assertGreater(checked, 0, "no chart point checked")

    def test_a_reader_of_stored_values_sees_the_coherence_totals(self):
        # What a mail preview or pandas shows: the cached results alone.
        _stats, detail = self.coherence_totals()
        rows = stored_values(self.normal.file(LATEST), "Synthèse")
        summary = {r[0]: r[1] for r in rows if len(r) > 1 and isinstance(r[0], str)}
        self.assertEqual([summary.get(label) for label in DETAIL_LABELS], detail)

    def test_recalculated_centres_report_matches_the_records(self):
        sheets = self.recalculated()[self.normal.file(CENTRES)].sheets
        centres = csv_table(sheets["Centres"])
        kept = [o for o in self.organizations if o["patients_count"] != 0]
        self.assertEqual(sorted(r["Centre"] for r in centres),
                         sorted(o["Center_Name"] for o in kept))
        for row in centres:
            patients, included = number(row["Patients"]), number(row["Inclus"])
            self.assertAlmostEqual(number(row["Taux d’inclusion"]), included / patients, places=9)
            if included:
                self.assertAlmostEqual(number(row["Taux de sortie"]),
                                       number(row["Sorties prématurées"]) / included, places=9)
            else:
                self.assertEqual(row["Taux de sortie"], "")
        summary = {r[0]: number(r[1]) for r in sheets["Synthèse"] if len(r) > 1 and r[1]}
        sums = {"Centres": len(kept)}
        for label, key in (("Patients", "patients_count"), ("Pré-inclus", "preincluded_count"),
                           ("Inclus", "included_count"),
                           ("Sorties prématurées", "prematurely_terminated_count")):
            sums[label] = sum(o[key] for o in kept)
        rate = summary.pop("Taux d’inclusion")
        self.assertEqual(summary, sums)
        self.assertAlmostEqual(rate, sums["Inclus"] / sums["Patients"], places=9)

    # --- the Excel-only mode ----------------------------------------------------

    def test_excel_only_regenerates_the_same_dashboards(self):
        out = screen(self.only_result)
        lines = out.splitlines()
        only = lines.index("═══ EXCEL ONLY MODE ═══")
        export = lines.index("═══ Excel Export ═══")
        self.assertLess(only, export)
        created = [line for line in lines if line.startswith("✓ Created: ")]
        self.assertEqual(len(created), 3, out)
        for line, name in zip(created, (self.dated, LATEST, CENTRES)):
            self.assertRegex(line, "^✓ Created: " + re.escape(name) + " " + SECONDS + "$")
        self.assertRegex(out, "\n✓ Excel export completed successfully: 3/3 workbooks generated "
                              + SECONDS + "\n")
        self.assertEqual(sorted(self.only_first),
                         sorted([INCLUSIONS_JSON, ORGANIZATIONS_JSON, self.dated, LATEST, CENTRES]))
        self.assertEqual([line for line in self.only_first_log if LOG_LINE.match(line)], [],
                         "no warning or error")
        # The dated dashboard is the first Excel-only run's (the second one
        # leaves it); the other two are the second run's.
        for name, first in ((self.dated, self.dated), (LATEST, LATEST), (CENTRES, CENTRES)):
            with self.subTest(workbook=name):
                normal = self.book(self.normal, first)
                again = self.book(self.only, name)
                for sheet in normal["sheets"]:
                    self.assertEqual(again["worksheets"][sheet]["rows"],
                                     normal["worksheets"][sheet]["rows"], sheet)
                    self.assertEqual(again["worksheets"][sheet]["tables"],
                                     normal["worksheets"][sheet]["tables"], sheet)

    def test_a_second_excel_only_run_applies_the_output_policies(self):
        incremented = self.dated[:-5] + "_1.xlsx"
        backup = "Kalvora_Centres_backup_1.xlsx"
        after = snapshot(self.only.path)
        self.assertEqual(sorted(after), sorted([INCLUSIONS_JSON, ORGANIZATIONS_JSON, self.dated,
                                                incremented, LATEST, CENTRES, backup]))
        # Increment: a new file beside the untouched one.
        self.assertEqual(after[self.dated], self.only_first[self.dated])
        # Backup: the former file copied with its time, then replaced.
        self.assertEqual(after[backup], (self.centres_bytes, self.centres_mtime_ns))
        # Overwrite: the stale file replaced by a workbook.
        dated = self.book(self.only, self.dated)
        for name in (incremented, LATEST, CENTRES):
            with self.subTest(workbook=name):
                book = self.book(self.only, name)
                reference = dated if name != CENTRES else self.book(self.normal, CENTRES)
                for sheet in reference["sheets"]:
                    self.assertEqual(book["worksheets"][sheet]["rows"],
                                     reference["worksheets"][sheet]["rows"], sheet)
        out = screen(self.only_again)
        created = [line for line in out.splitlines() if line.startswith("✓ Created: ")]
        self.assertEqual([line.rsplit(" (", 1)[0] for line in created],
                         ["✓ Created: " + n for n in (incremented, LATEST, CENTRES)],
                         "the names of the files written")
        self.assertIn("✓ Excel export completed successfully: 3/3 workbooks generated", out)

    def test_excel_only_stops_when_a_data_file_cannot_be_loaded(self):
        cases = [("missing", None, "WARNING - JSON file not found: kalvora_inclusions.json"),
                 ("null", "null", None),
                 ("malformed", "[{\"Patient_Identification\": ", "ERROR - Error loading "
                                                                  "kalvora_inclusions.json: "),
                 ("not a list of records", "{\"records\": []}",
                  "ERROR - Error loading kalvora_inclusions.json: not a list of records")]
        for case, content, logged in cases:
            with self.subTest(case=case):
                work = self.workdir()
                shutil.copy2(self.normal.file(ORGANIZATIONS_JSON), work.file(ORGANIZATIONS_JSON))
                if content is not None:
                    work.write(INCLUSIONS_JSON, content)
                before = snapshot(work.path)
                result = run_piped(work, [""], args=["--excel-only"])
                out = screen(result)
                self.assertIn("═══ EXCEL ONLY MODE ═══", out)
                self.assertIn("\n✗ Error: Could not load data files for Excel export\n", out)
                self.assertNotIn("═══ Excel Export ═══", out)
                self.assertNotIn("✓ Created", out)
                self.assertEqual(snapshot(work.path), before, "no workbook, nothing touched")
                log = work.read("dashboard.log")
                self.assertIn("ERROR - EXCEL ONLY MODE: Data file loading failed", log)
                if logged:
                    self.assertIn(logged, log)
                self.assert_log_format(work)

    # --- critical configuration errors ------------------------------------------

    def missing_target_config(self):
        return config_copy(self, [{"sheet": "Excel_Sheets",
                                   "where": {"workbook_id": "dashboard", "target_name": "Centres"},
                                   "set": {"target_name": "Centres_Absents"}}])

    def bad_source_type_config(self):
        return config_copy(self, [{"sheet": "Excel_Sheets",
                                   "where": {"workbook_id": "centres", "target_name": "Centres"},
                                   "set": {"source_type": "Organisations"}}])

    def excel_only_folder(self):
        work = self.workdir()
        for name in (INCLUSIONS_JSON, ORGANIZATIONS_JSON, CENTRES):
            shutil.copy2(self.normal.file(name), work.file(name))
        return work

    def assert_error_list(self, out, messages):
        lines = out.splitlines()
        head = lines.index("⚠ CRITICAL CONFIGURATION ERROR(S) DETECTED")
        self.assertEqual(lines[head - 1], "")
        listed = [f"Error {i}: {m}" for i, m in enumerate(messages, start=1)]
        self.assertEqual(lines[head + 1:head + 3 + len(messages)], [RULE] + listed + [RULE])
        self.assertEqual(lines[head + 3 + len(messages)], "")
        self.assertTrue(lines[head + 4 + len(messages)].startswith("⚠ Continue anyway?"), out)

    def test_excel_only_with_critical_errors_declined_touches_nothing(self):
        config = self.missing_target_config()
        message = ("Named range 'Centres_Absents' (template: Kalvora_Dashboard_Template.xlsx, "
                   "workbook_id: dashboard) not found in template")
        for case, lines in (("no", ["n", ""]), ("end of input", None)):
            with self.subTest(answer=case):
                work = self.excel_only_folder()
                before = snapshot(work.path)
                result = run_piped(work, lines, args=["--excel-only"],
                                   env=base_env(KALVORA_CONFIG_DIR=config))
                out = screen(result)
                self.assertIn("✗ Critical validation errors found", out)
                self.assert_error_list(out, [message])
                self.assertIn("Aborted by user\n", out)
                self.assertNotIn("═══ Excel Export ═══", out)
                self.assertEqual(snapshot(work.path), before)
                self.assertIn("WARNING - EXCEL ONLY MODE: Aborted by user due to critical errors",
                              work.read("dashboard.log"))
                self.assert_log_format(work)

    def test_excel_only_with_critical_errors_declined_on_a_terminal(self):
        config = self.bad_source_type_config()
        row = excel_sheets_row("centres", "Centres")
        work = self.excel_only_folder()
        before = snapshot(work.path)
        run = PtyRun(work, args=["--excel-only"], env=base_env(KALVORA_CONFIG_DIR=config))
        try:
            run.expect("Continue anyway?")
            run.send("n\r")
            run.expect("Aborted by user")
            run.expect("Press Enter to exit...")
            run.send("\r")
        finally:
            run.finish()
        text = run.text().replace("\r\n", "\n")
        self.assertIn("\x1b[1;31mAborted by user\x1b[0m", run.output.decode("utf-8"))
        self.assertIn("✗ Critical errors in Excel Export Config", text)
        self.assertIn("\n".join([RULE, "Error 1: Critical errors in Excel Export Config",
                                 f"Error 2: Row {row}: 'source_type' must be one of "
                                 "['Inclusions', 'Organizations', 'Variable']", RULE]), text)
        self.assertEqual(snapshot(work.path), before)

    def test_excel_only_with_a_missing_target_accepted_still_saves_every_workbook(self):
        config = self.missing_target_config()
        work = self.excel_only_folder()
        os.remove(work.file(CENTRES))
        run = PtyRun(work, args=["--excel-only"], env=base_env(KALVORA_CONFIG_DIR=config))
        try:
            run.expect("Continue anyway?")
            run.send("y\r")
            run.expect("Press Enter to exit...")
            run.send("\r")
        finally:
            run.finish()
        raw = run.output.decode("utf-8", errors="replace")
        dated = f"Kalvora_Dashboard_{paris(work.file(INCLUSIONS_JSON)):%Y%m%d_%H%M}.xlsx"
        for name in (dated, LATEST, CENTRES):
            # The spinner's bold cyan text, then the green line in its place.
            self.assertRegex(raw, re.escape("\x1b[1;36m") + ". " + re.escape(
                f"Exporting {name}...\x1b[0m") + r"[^\n]*\r\x1b\[J" + re.escape(
                f"\x1b[32m✓ Created: {name} (") + r"\d+\.\d\ds\)")
        self.assertIn("✓ Excel export completed successfully: 3/3 workbooks generated",
                      run.text())
        self.assertEqual(xlsx_files(work.path), sorted([dated, LATEST, CENTRES]))
        self.assertIn("WARNING - Target 'Centres_Absents' not found (neither table nor named "
                      "range)", work.read("dashboard.log"))
        books = read_workbooks([work.file(dated), work.file(LATEST)])
        # The target left as in the template in the dated dashboard; filled in the others.
        centres = books[work.file(dated)]["worksheets"]["Centres"]
        self.assertEqual(centres["tables"]["Centres"]["ref"], "A1:J2")
        self.assertEqual(centres["rows"],
                         self.template("dashboard")["worksheets"]["Centres"]["rows"])
        self.assertEqual(books[work.file(LATEST)]["worksheets"]["Centres"]["rows"],
                         self.book(self.normal, LATEST)["worksheets"]["Centres"]["rows"])
        self.assert_log_format(work)

    def test_a_normal_run_with_critical_errors_declined_collects_nothing(self):
        config = self.missing_target_config()
        with Simulator(self.study_path) as simulator:
            work = self.workdir(simulator)
            result = run_piped(work, ["", "", "", "n", ""], env=base_env(KALVORA_CONFIG_DIR=config))
            paths = [r["path"] for r in simulator.requests()]
        out = screen(result)
        self.assertIn("✗ Critical validation errors found", out)
        self.assertIn("⚠ Critical configuration errors detected. Continue anyway?", out)
        self.assertIn("Aborted by user\n", out)
        self.assertNotIn("Error 1:", out, "the messages are listed by the Excel-only mode only")
        self.assertFalse([p for p in paths if p.startswith("/api/inclusions")], paths)
        self.assertEqual(sorted(os.listdir(work.path)), ["dashboard.log", "dashboard.toml"])
        self.assert_log_format(work)

    def test_a_normal_run_with_critical_errors_accepted_writes_no_workbook(self):
        config = self.missing_target_config()
        with Simulator(self.study_path) as simulator:
            work = self.workdir(simulator)
            result = run_piped(work, ["", "", "", "y", ""], env=base_env(KALVORA_CONFIG_DIR=config))
        out = screen(result)
        self.assertIn("✓ Data saved to JSON files", out)
        self.assertNotIn("═══ Excel Export ═══", out)
        self.assertTrue(work.exists(INCLUSIONS_JSON) and work.exists(ORGANIZATIONS_JSON))
        self.assertEqual(xlsx_files(work.path), [])


if __name__ == "__main__":
    unittest.main()
