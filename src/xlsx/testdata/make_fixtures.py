#!/usr/bin/python3
"""Writes openpyxl.xlsx, the fixture of workbooks written by openpyxl.

Run once from this folder; the result is committed. libreoffice.xlsx is the
same workbook opened and saved again by LibreOffice:
    cp openpyxl.xlsx lo_source.xlsx
    soffice --headless --convert-to xlsx:"Calc MS Excel 2007 XML" --outdir lo lo_source.xlsx
    mv lo/lo_source.xlsx libreoffice.xlsx
"""
import datetime

from openpyxl import Workbook
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.table import Table

wb = Workbook()
ws = wb.active
ws.title = "Inclusions_Mapping"
ws.append(["field_name", "field_path", "count", "ratio", "flag", "when"])
ws.append(["Age (years)", '["age"]', 3, 3.0, True, datetime.datetime(2024, 1, 15, 12, 0)])
ws.append(["Weight", '["vitals", "weight"]', -12, 2.5, False, None])
ws.append(["Score", None, 1000000000000, 1e-3, None, None])
ws["C5"] = "=C2+C3"
ws["D5"] = "=SUM(D2:D4)"
ws.add_table(Table(displayName="Fields", ref="A1:F4"))

other = wb.create_sheet("Monthly Report")
other["A1"] = "Centre"
other["B1"] = "Patients"
other["A5"] = "été"
other["F5"] = 7

wb.defined_names.append(DefinedName("Target", attr_text="'Monthly Report'!$A$5:$F$5"))
wb.defined_names.append(DefinedName("Local", localSheetId=1, attr_text="'Monthly Report'!$B$1"))
wb.save("openpyxl.xlsx")
