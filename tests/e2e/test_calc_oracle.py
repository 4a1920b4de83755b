"""Our formula results against LibreOffice's, on the hand-written cases of
every function family (calc_cases.py): kalvora-calc-check evaluates each
workbook, one LibreOffice call recalculates them all, and every cell we
computed must hold LibreOffice's value: numbers to 1e-9 relative, texts,
booleans and error kinds exactly. test_workbook_engine.py holds the same
cases, through the file engine, against LibreOffice the same way
(calc_cases.judge).

Where Excel and LibreOffice are documented to differ, we follow Excel; those
cells are listed in calc_cases.DIFFERENCES (each entry is checked: both
results must still be the ones listed) and not compared otherwise.
LibreOffice's own error codes (Err:502 and the like) name no Excel error
kind: such a cell only has to hold an error of ours, and counts among the
differences.

XLOOKUP and XMATCH, which LibreOffice 7.4 does not know, are held against
LibreOffice's value of an equivalent of older functions beside them.

Cells left to the spreadsheet are counted, not compared; one that is not a
case marked to be left (volatile functions, results that spill, functions we
lack, circular references and their dependents) fails the test. kalvora-calc-check reads no hidden rows: the cases whose result
depends on one are compared only through the file engine.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

import calc_cases
from workbook_readback import SYSTEM_PYTHON

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.path.join(HERE, "..", ".."))
BUILD_DIR = os.environ.get("KALVORA_BUILD_DIR_ABS", os.path.join(SOURCE_DIR, "build"))
CALC_CHECK = os.path.join(BUILD_DIR, "tools", "calc_check", "kalvora-calc-check")

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "xlsx_check"))
import libreoffice  # noqa: E402


class FormulaResultsMatchLibreOffice(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.exists(SYSTEM_PYTHON):
            raise unittest.SkipTest("python3-openpyxl needs /usr/bin/python3")
        if libreoffice.soffice_path() is None:
            raise unittest.SkipTest("LibreOffice is not installed")
        cls.work = tempfile.TemporaryDirectory(prefix="kalvora-calc-oracle-")
        built = subprocess.run([SYSTEM_PYTHON, os.path.join(HERE, "calc_cases.py"), cls.work.name],
                               capture_output=True, text=True, timeout=120)
        if built.returncode != 0:
            raise AssertionError("calc_cases.py failed: " + built.stderr)
        cls.cases = json.loads(built.stdout)
        paths = list(cls.cases)
        ours = subprocess.run([CALC_CHECK, *paths], capture_output=True, text=True, timeout=120)
        cls.ours_status, cls.ours_stderr = ours.returncode, ours.stderr
        cls.ours = {entry["file"]: entry for entry in json.loads(ours.stdout)} \
            if ours.stdout.strip() else {}
        cls.theirs = libreoffice.convert(paths)

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def test_every_computed_cell_holds_libreoffices_value(self):
        self.assertEqual(self.ours_status, 0, self.ours_stderr)
        verdict = calc_cases.Verdict()
        for path, described in self.cases.items():
            name = os.path.basename(path)
            converted = self.theirs[path]
            self.assertIsNone(converted.error, name)
            ours = self.ours[path]
            self.assertNotIn("error", ours, name)
            calc_cases.judge(verdict, name, described, ours["sheets"], converted.sheets,
                             hidden_rows_known=False)
        print("\ncalc oracle: " + verdict.summary(), file=sys.stderr)
        self.assertFalse(verdict.disagreements, "\n" + "\n".join(verdict.disagreements))
        self.assertFalse(verdict.unexpected_left, "\n" + "\n".join(verdict.unexpected_left))
        self.assertFalse(verdict.stale,
                         "a listed difference no longer holds:\n" + "\n".join(verdict.stale))
        unused = verdict.unused_differences()
        self.assertFalse(unused, f"a listed difference matches no case: {unused}")


if __name__ == "__main__":
    unittest.main()
