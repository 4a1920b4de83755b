#!/usr/bin/python3
"""Opens xlsx files in headless LibreOffice Calc and reads back recalculated values.

Usage: libreoffice.py [--timeout S] [--json] [--keep DIR] FILE...

All files go through ONE soffice start (a start costs seconds). Each sheet of
each file is exported to its own CSV (sheet option -1, LibreOffice 7.2 and
later) with raw values, not as formatted. The private profile sets
"recalculation on file load" to always for OOXML and ODF, so every formula is
computed afresh whatever result the file caches. Prints "OK FILE" or
"FAIL FILE: reason" per file (with --json the sheets' rows as JSON lines) and
exits 1 if any file failed.

As a module: convert(paths, timeout=...) -> {path: Converted}, where
Converted.sheets maps sheet name -> list of CSV rows (lists of strings) in the
workbook's order, and Converted.error says why a file gave nothing.
"""

import argparse
import csv
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

CSV_FILTER = 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1'

# 0 = always recalculate on load, 1 = never (LibreOffice's default), 2 = ask.
PROFILE_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="OOXMLRecalcMode" oor:op="fuse"><value>0</value></prop></item>
<item oor:path="/org.openoffice.Office.Calc/Formula/Load"><prop oor:name="ODFRecalcMode" oor:op="fuse"><value>0</value></prop></item>
</oor:items>
"""

START_SECONDS = 60     # one soffice start on a busy 2-core machine
PER_FILE_SECONDS = 20  # loading, recalculating and exporting one workbook

_WRITING = re.compile(r"^Writing sheet (.*) -> (.*)$")


class Converted:
    def __init__(self):
        self.sheets = {}
        self.error = None

    def __repr__(self):
        return f"Converted(sheets={list(self.sheets)}, error={self.error!r})"


def soffice_path():
    return shutil.which("soffice") or shutil.which("libreoffice")


def version():
    """'7.4.7.2' or None when LibreOffice is not installed."""
    exe = soffice_path()
    if not exe:
        return None
    out = subprocess.run([exe, "--version"], capture_output=True, text=True, timeout=120).stdout
    m = re.search(r"(\d+\.\d+(?:\.\d+)*)", out)
    return m.group(1) if m else None


def _run(cmd, timeout):
    """Runs soffice in its own process group so a hang is ended with all its children."""
    env = dict(os.environ, SAL_USE_VCLPLUGIN="svp")
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=env, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=timeout)
        return proc.returncode, out, err, False
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        return proc.returncode, out, err, True


def convert(paths, timeout=None, keep_dir=None):
    """Converts every file in one soffice call; {path: Converted}."""
    exe = soffice_path()
    if not exe:
        raise FileNotFoundError("soffice not found (Debian package libreoffice-calc-nogui)")
    results = {path: Converted() for path in paths}
    if not paths:
        return results
    work = tempfile.mkdtemp(prefix="kalvora-lo-")
    try:
        profile = os.path.join(work, "profile")
        os.makedirs(os.path.join(profile, "user"))
        with open(os.path.join(profile, "user", "registrymodifications.xcu"), "w",
                  encoding="utf-8") as f:
            f.write(PROFILE_SETTINGS)
        inputs = os.path.join(work, "in")
        outdir = keep_dir or os.path.join(work, "out")
        os.makedirs(inputs)
        os.makedirs(outdir, exist_ok=True)
        # Fixed-width stems: no two inputs share an output name, and "f0001-"
        # never prefixes another file's sheets.
        stems = {}
        links = []
        for i, path in enumerate(paths):
            stem = f"f{i:04d}"
            stems[stem] = path
            link = os.path.join(inputs, stem + ".xlsx")
            os.symlink(os.path.abspath(path), link)
            links.append(link)
        cmd = [exe, f"-env:UserInstallation=file://{profile}", "--headless", "--norestore",
               "--nolockcheck", "--convert-to", CSV_FILTER, "--outdir", outdir] + links
        limit = timeout or START_SECONDS + PER_FILE_SECONDS * len(paths)
        _rc, out, err, timed_out = _run(cmd, limit)

        written = {}  # stem -> [(sheet, csv path)] in the order LibreOffice wrote them
        for line in out.splitlines():
            m = _WRITING.match(line.strip())
            if m:
                csv_path = m.group(2)
                stem = os.path.basename(csv_path)[:5]
                written.setdefault(stem, []).append((m.group(1), csv_path))
        for name in sorted(os.listdir(outdir)):
            stem = name[:5]
            if stem in stems and name.endswith(".csv") and \
                    not any(p.endswith("/" + name) for _s, p in written.get(stem, [])):
                written.setdefault(stem, []).append((name[6:-4], os.path.join(outdir, name)))
        for stem, path in stems.items():
            result = results[path]
            for sheet, csv_path in written.get(stem, []):
                if os.path.exists(csv_path):
                    with open(csv_path, newline="", encoding="utf-8") as f:
                        result.sheets[sheet] = list(csv.reader(f))
            if not result.sheets:
                if timed_out:
                    result.error = f"LibreOffice did not finish within {limit} s"
                else:
                    detail = " ".join(err.split())[-300:] or "no output"
                    result.error = f"LibreOffice could not convert it ({detail})"
    finally:
        shutil.rmtree(work, ignore_errors=True)  # with keep_dir the CSVs live outside it
    return results


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("files", nargs="+")
    ap.add_argument("--timeout", type=float, help="seconds for the whole call")
    ap.add_argument("--json", action="store_true", help="print each file's sheets as JSON")
    ap.add_argument("--keep", metavar="DIR", help="write the CSV files to DIR and keep them")
    args = ap.parse_args(argv)
    results = convert(args.files, args.timeout, args.keep)
    failed = False
    for path in args.files:
        result = results[path]
        if result.error:
            print(f"FAIL {path}: {result.error}")
            failed = True
            continue
        print(f"OK {path}")
        if args.json:
            print(json.dumps({"file": path, "sheets": result.sheets}, ensure_ascii=False))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
