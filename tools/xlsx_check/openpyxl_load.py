#!/usr/bin/python3
"""Loads xlsx files with python3-openpyxl and fails on any warning.

Usage: openpyxl_load.py [--baseline TEMPLATE] [--dump 'SHEET!RANGE']... FILE...

Prints "OK FILE" or "FAIL FILE: problem" per file; exits 1 if any failed.
--baseline: warnings the given template itself raises are tolerated (openpyxl
    drops extensions it does not know and cannot read the Strict dialect; that
    is its gap, not a fault of a file derived from such a template).
--dump: prints, per file, one JSON line {"file", "sheet", "range", "formulas",
    "values"}: "formulas" as openpyxl reads the cells (formula text "=..." or
    the value), "values" the cached results (None where there is none).

As a module: load(path, baseline=None) -> problem text or None.
(Debian installs openpyxl for /usr/bin/python3, hence the interpreter above.)
"""

import argparse
import datetime
import json
import sys
import warnings

import openpyxl


def _warnings_of(path):
    """Loads the file recording every warning; returns (workbook, warnings)."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        workbook = openpyxl.load_workbook(path)
    return workbook, {(w.category.__name__, str(w.message)) for w in caught}


def load(path, baseline=None):
    """None when openpyxl loads the file without a warning (other than the
    baseline template's own), else the problem as text."""
    tolerated = set()
    if baseline:
        try:
            _wb, tolerated = _warnings_of(baseline)
        except Exception as exc:  # noqa: BLE001 - the baseline must load at least
            return f"baseline {baseline} does not load: {type(exc).__name__}: {exc}"
    try:
        with warnings.catch_warnings():
            if not tolerated:
                warnings.simplefilter("error")
                # openpyxl leaves its archive open when a warning aborts the load.
                warnings.simplefilter("ignore", ResourceWarning)
                openpyxl.load_workbook(path)
                return None
        _wb, found = _warnings_of(path)
    except Exception as exc:  # noqa: BLE001 - whatever openpyxl raises is the finding
        return f"{type(exc).__name__}: {exc}"
    extra = sorted(found - tolerated)
    if extra:
        return "; ".join(f"{category}: {message}" for category, message in extra)
    return None


def _json_value(value):
    if value is None or isinstance(value, (bool, int, float, str)):
        return value
    if isinstance(value, (datetime.datetime, datetime.date, datetime.time)):
        return value.isoformat()
    if isinstance(value, datetime.timedelta):
        return value.total_seconds()
    text = getattr(value, "text", None)  # array formulas in newer openpyxl
    return text if isinstance(text, str) else str(value)


def split_target(target):
    """"'My Sheet'!A1:C3" -> ("My Sheet", "A1:C3")."""
    sheet, _sep, rng = target.rpartition("!")
    if not sheet:
        raise ValueError(f"--dump wants SHEET!RANGE, got {target!r}")
    if len(sheet) >= 2 and sheet[0] == sheet[-1] == "'":
        sheet = sheet[1:-1].replace("''", "'")
    return sheet, rng


def dump(path, target):
    """Formulas and cached values of one range, as a dict ready for JSON."""
    sheet, rng = split_target(target)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # load() judges warnings; this only reads
        formulas_wb = openpyxl.load_workbook(path)
        values_wb = openpyxl.load_workbook(path, data_only=True)
    out = {"file": path, "sheet": sheet, "range": rng}
    for key, wb in (("formulas", formulas_wb), ("values", values_wb)):
        cells = wb[sheet][rng]
        if not isinstance(cells, tuple):
            cells = ((cells,),)
        elif cells and not isinstance(cells[0], tuple):
            cells = (cells,)
        out[key] = [[_json_value(c.value) for c in row] for row in cells]
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("files", nargs="+")
    ap.add_argument("--baseline", help="template whose own warnings are tolerated")
    ap.add_argument("--dump", action="append", default=[], metavar="SHEET!RANGE")
    args = ap.parse_args(argv)
    failed = False
    for path in args.files:
        problem = load(path, args.baseline)
        if problem:
            print(f"FAIL {path}: {problem}")
            failed = True
            continue
        print(f"OK {path}")
        for target in args.dump:
            try:
                print(json.dumps(dump(path, target), ensure_ascii=False))
            except (KeyError, ValueError) as exc:
                print(f"FAIL {path}: cannot dump {target}: {exc}")
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
