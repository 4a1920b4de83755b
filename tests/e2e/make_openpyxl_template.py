#!/usr/bin/python3
"""Writes the openpyxl-made fill template of the workbook engine round trip.

"Data": table People A1:E2 (id, label, day as a date, double =A2*2,
running =SUM($A$2:A2)); "Report": name Block -> Report!$B$4:$D$4 with
C4 =B4+Data!A2 (a reference to another sheet, moved with the row).
Usage: make_openpyxl_template.py OUTPUT
"""

import datetime
import sys

from openpyxl import Workbook
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.table import Table


def main(path):
    wb = Workbook()
    data = wb.active
    data.title = "Data"
    data.append(["id", "label", "day", "double", "running"])
    data.append([1, "x", datetime.date(2024, 12, 31), "=A2*2", "=SUM($A$2:A2)"])
    data["C2"].number_format = "dd/mm/yyyy"
    data.add_table(Table(displayName="People", ref="A1:E2"))
    data.freeze_panes = "A2"
    report = wb.create_sheet("Report")
    report["B3"] = "Block"
    report["B4"] = 1
    report["C4"] = "=B4+Data!A2"
    report["D4"] = "d"
    block = DefinedName("Block", attr_text="Report!$B$4:$D$4")
    if hasattr(wb.defined_names, "add"):  # openpyxl 3.1
        wb.defined_names.add(block)
    else:
        wb.defined_names.append(block)
    wb.save(path)


if __name__ == "__main__":
    main(sys.argv[1])
