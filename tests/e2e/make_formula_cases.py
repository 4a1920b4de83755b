#!/usr/bin/python3
"""Writes the hand-written formula cases of the workbook engine round trip:
one workbook per date system, sheet "Data" holding numbers, blanks, texts,
an error value and a date serial (row 7 hidden), sheets "Filtered" and
"Buttons" rows hidden under an autoFilter and outside it, sheet "Cases" one
formula per row in column B, by function family (label in A). Rows whose label
starts with "left:" hold formulas the engine leaves to the spreadsheet.

Usage: make_formula_cases.py OUTPUT_1900 OUTPUT_1904
"""

import sys

from openpyxl import Workbook
from openpyxl.utils.datetime import CALENDAR_MAC_1904

D = "Data!"
CASES = [
    # maths and aggregates: texts and blanks in ranges skipped
    ("math", f"=SUM({D}A1:A8)"),
    ("math", f"=SUMIF({D}A1:A8,\">0\")"),
    ("math", f"=SUMIF({D}B1:B4,\"a*\",{D}A1:A4)"),
    ("math", f"=SUMIFS({D}A1:A8,{D}A1:A8,\">0\",{D}A1:A8,\"<5\")"),
    ("math", f"=SUMPRODUCT({D}A1:A3,{D}A6:A8)"),
    ("math", f"=SUMPRODUCT(({D}A1:A8>0)*{D}A1:A8)"),
    ("math", f"=SUBTOTAL(9,{D}A1:A8)"),
    ("math", f"=SUBTOTAL(109,{D}A1:A8)"),
    ("math", f"=SUBTOTAL(101,{D}A1:A8)"),
    ("math", "=ROUND(-2.5,0)"), ("math", "=ROUND(1234.5678,-2)"), ("math", "=ROUNDUP(3.2,0)"),
    ("math", "=ROUNDDOWN(-3.7,0)"), ("math", "=INT(-3.7)"), ("math", "=TRUNC(-3.7)"),
    ("math", "=MOD(-7,3)"), ("math", "=MOD(7,-3)"), ("math", "=ABS(-2)"),
    ("math", "=SIGN(-0.5)"), ("math", "=SQRT(16)"), ("math", "=SQRT(-1)"),
    ("math", "=POWER(2,10)"), ("math", "=EXP(1)"), ("math", "=LN(10)"), ("math", "=LOG(8,2)"),
    ("math", "=LOG10(1000)"), ("math", "=PI()*2"), ("math", "=CEILING(4.3,2)"),
    ("math", "=FLOOR(4.3,2)"), ("math", "=_xlfn.CEILING.MATH(-4.3)"),
    ("math", "=_xlfn.FLOOR.MATH(-4.3)"), ("math", "=1/0"), ("math", "=2^0.5*-1"),
    ("math", "=10%+1"), ("math", f"={D}A4+1"), ("math", f"={D}D1+1"),
    # statistics
    ("stat", f"=COUNT({D}C1:C5)"), ("stat", f"=COUNTA({D}C1:C5)"),
    ("stat", f"=COUNTBLANK({D}C1:C5)"), ("stat", f"=COUNTIF({D}B1:B4,\"a*\")"),
    ("stat", f"=COUNTIF({D}B1:B4,\"*AN*\")"), ("stat", f"=COUNTIF({D}B1:B4,\"a~*b\")"),
    ("stat", f"=COUNTIF({D}A1:A8,\">=1\")"), ("stat", f"=COUNTIF({D}A1:A8,\"<>0\")"),
    ("stat", f"=COUNTIFS({D}A1:A8,\">0\",{D}A1:A8,\"<3\")"),
    ("stat", f"=AVERAGE({D}A1:A8)"), ("stat", f"=AVERAGEIF({D}A1:A8,\">0\")"),
    ("stat", f"=AVERAGEIFS({D}A1:A8,{D}A1:A8,\">0\",{D}A1:A8,\"<5\")"),
    ("stat", f"=AVERAGEIF({D}A1:A8,\">100\")"),
    ("stat", f"=MIN({D}A1:A8)"), ("stat", f"=MAX({D}A1:A8)"),
    ("stat", f"=_xlfn.MINIFS({D}A1:A8,{D}A1:A8,\">0\")"),
    ("stat", f"=_xlfn.MAXIFS({D}A1:A8,{D}A1:A8,\"<5\")"),
    ("stat", f"=MEDIAN({D}A1:A8)"), ("stat", "=_xlfn.MODE.SNGL(1,2,2,3)"),
    ("stat", f"=_xlfn.STDEV.S({D}A1:A8)"), ("stat", f"=_xlfn.STDEV.P({D}A1:A8)"),
    # logic
    ("logic", f"=IF({D}A1>0,\"pos\",\"neg\")"), ("logic", "=IF(FALSE,1)"),
    ("logic", f"=_xlfn.IFS({D}A1>5,\"a\",{D}A1>0,\"b\")"), ("logic", "=IFERROR(1/0,\"err\")"),
    ("logic", "=_xlfn.IFNA(NA(),\"na\")"), ("logic", "=_xlfn.IFNA(1/0,\"x\")"),
    ("logic", "=AND(TRUE,1>0)"), ("logic", "=OR(FALSE,0)"), ("logic", "=NOT(1)"),
    ("logic", "=_xlfn.XOR(TRUE,TRUE)"), ("logic", "=TRUE()"), ("logic", "=FALSE()"),
    ("logic", "=_xlfn.SWITCH(2,1,\"one\",2,\"two\",\"other\")"),
    ("logic", "=CHOOSE(2,\"a\",\"b\",\"c\")"), ("logic", "=\"a\"<\"B\""), ("logic", "=2<\"1\""),
    ("logic", "=1=1.0"),
    # information
    ("info", f"=ISBLANK({D}A4)"), ("info", f"=ISNUMBER({D}C4)"), ("info", f"=ISTEXT({D}C4)"),
    ("info", f"=ISNONTEXT({D}A4)"), ("info", "=ISLOGICAL(TRUE)"), ("info", f"=ISERROR({D}D1)"),
    ("info", f"=ISERR({D}D1)"), ("info", f"=ISNA({D}D1)"), ("info", "=ISEVEN(4)"),
    ("info", "=ISODD(3.7)"), ("info", "=N(\"x\")"), ("info", f"=N({D}A2)"),
    ("info", f"=T({D}B1)"), ("info", "=T(1)"), ("info", "=NA()"),
    # text
    ("text", "=LEN(\"héllo\")"), ("text", "=LEFT(\"abcdef\",2)"), ("text", "=RIGHT(\"abcdef\",3)"),
    ("text", "=MID(\"abcdef\",2,3)"), ("text", "=UPPER(\"abc\")"), ("text", "=LOWER(\"ÀBC\")"),
    ("text", "=PROPER(\"hello wORLD\")"), ("text", "=TRIM(\"  a   b  \")"),
    ("text", "=CLEAN(\"a b\")"), ("text", "=_xlfn.CONCAT(\"a\",1,2.5)"),
    ("text", "=CONCATENATE(\"x\",\"y\")"), ("text", "=_xlfn.TEXTJOIN(\"-\",TRUE,\"a\",\"\",\"b\")"),
    ("text", "=SUBSTITUTE(\"a-b-c\",\"-\",\"+\")"), ("text", "=SUBSTITUTE(\"a-b-c\",\"-\",\"+\",2)"),
    ("text", "=REPLACE(\"abcdef\",2,3,\"X\")"), ("text", "=FIND(\"c\",\"abcabc\")"),
    ("text", "=FIND(\"C\",\"abc\")"), ("text", "=SEARCH(\"C\",\"abc\")"),
    ("text", "=EXACT(\"a\",\"A\")"), ("text", "=REPT(\"ab\",3)"), ("text", "=VALUE(\"12.5\")"),
    ("text", "=VALUE(\"abc\")"), ("text", "=TEXT(1234.567,\"0.00\")"),
    ("text", "=TEXT(0.25,\"0%\")"), ("text", "=TEXT(DATE(2024,3,5),\"yyyy-mm-dd\")"),
    ("text", "=\"a\"&1.5"), ("text", f"=\"<\"&{D}A4&\">\""), ("text", f"={D}B3"),
    # dates
    ("date", "=DATE(2024,2,29)"), ("date", "=YEAR(DATE(2024,2,29))"),
    ("date", "=MONTH(DATE(2024,13,1))"), ("date", "=DAY(DATE(2024,3,0))"),
    ("date", "=DATEVALUE(\"2024-03-05\")"), ("date", "=HOUR(0.75)"),
    ("date", "=MINUTE(0.5+1/1440)"), ("date", "=SECOND(30/86400)"),
    ("date", "=WEEKDAY(DATE(2024,3,5))"), ("date", "=WEEKDAY(DATE(2024,3,5),2)"),
    ("date", "=WEEKNUM(DATE(2024,3,5))"), ("date", "=_xlfn.ISOWEEKNUM(DATE(2024,1,1))"),
    ("date", "=EDATE(DATE(2024,1,31),1)"), ("date", "=EOMONTH(DATE(2024,1,15),1)"),
    ("date", "=DATEDIF(DATE(2020,1,15),DATE(2024,3,5),\"y\")"),
    ("date", "=DATEDIF(DATE(2020,1,15),DATE(2024,3,5),\"m\")"),
    ("date", "=_xlfn.DAYS(DATE(2024,3,5),DATE(2024,1,1))"),
    ("date", "=NETWORKDAYS(DATE(2024,3,1),DATE(2024,3,31))"),
    ("date", "=WORKDAY(DATE(2024,3,1),5)"), ("date", f"=YEAR({D}E1)"),
    ("date", f"=MONTH({D}E1)"), ("date", f"={D}E1+1"),
    # lookup and reference
    ("lookup", f"=VLOOKUP(\"b\",{D}F1:G4,2,FALSE)"), ("lookup", f"=VLOOKUP(\"z\",{D}F1:G4,2,FALSE)"),
    ("lookup", f"=VLOOKUP(2.5,{D}H1:I4,2,TRUE)"), ("lookup", f"=HLOOKUP(\"x\",{D}K1:M2,2,FALSE)"),
    ("lookup", f"=INDEX({D}F1:G4,3,2)"), ("lookup", f"=MATCH(\"c\",{D}F1:F4,0)"),
    ("lookup", f"=MATCH(2.5,{D}H1:H4,1)"), ("lookup", f"=LOOKUP(3.5,{D}H1:H4,{D}I1:I4)"),
    ("lookup", f"=_xlfn.XLOOKUP(\"c\",{D}F1:F4,{D}G1:G4)"),
    ("lookup", f"=_xlfn.XMATCH(\"d\",{D}F1:F4)"),
    ("lookup", f"=ROW({D}A3)"), ("lookup", "=ROW()"), ("lookup", f"=ROWS({D}A1:C5)"),
    ("lookup", f"=COLUMN({D}C1)"), ("lookup", f"=COLUMNS({D}A1:C5)"),
    ("lookup", f"=SUM({D}A:A)"), ("lookup", f"=SUM({D}1:2)"),
    ("lookup", "=B2+B3"),
    # rows hidden by a filter and by hand (sheets Filtered and Buttons)
    ("subtotal", "=SUBTOTAL(9,Filtered!A1:A9)"), ("subtotal", "=SUBTOTAL(109,Filtered!A1:A9)"),
    ("subtotal", "=SUBTOTAL(3,Filtered!A1:A9)"), ("subtotal", "=SUBTOTAL(103,Filtered!A1:A9)"),
    ("subtotal", "=SUBTOTAL(9,Buttons!A1:A9)"), ("subtotal", "=SUBTOTAL(109,Buttons!A1:A9)"),
    # left to the spreadsheet
    ("left: volatile", "=NOW()"), ("left: volatile", "=TODAY()+1"),
    ("left: volatile", "=RAND()"), ("left: dependent", "=B{now}+1"),
    ("left: unknown", "=CONVERT(1,\"m\",\"ft\")"),
    ("left: circular", "=B{circ2}+1"), ("left: circular", "=B{circ1}+1"),
]


def data_sheet(ws):
    numbers = [1, 2.5, -3, None, 0, 0.001, 10, 4]
    for row, value in enumerate(numbers, start=1):
        if value is not None:
            ws.cell(row, 1, value)
    for row, value in enumerate(["apple", "Banana", "cherry pie", "a*b"], start=1):
        ws.cell(row, 2, value)
    for row, value in enumerate([1, "text", None, "5", 3], start=1):
        if value is not None:
            ws.cell(row, 3, value)
    ws["D1"] = "#N/A"
    ws["E1"] = 45000
    for row, (key, value) in enumerate([("a", 10), ("b", 20), ("c", 30), ("d", 40)], start=1):
        ws.cell(row, 6, key)
        ws.cell(row, 7, value)
    for row, (key, value) in enumerate([(1, "one"), (2, "two"), (3, "three"), (4, "four")],
                                       start=1):
        ws.cell(row, 8, key)
        ws.cell(row, 9, value)
    for col, (key, value) in enumerate([("w", 1), ("x", 2), ("y", 3)], start=11):
        ws.cell(1, col, key)
        ws.cell(2, col, value)
    ws.row_dimensions[7].hidden = True


def filter_sheet(ws, criterion):
    """A1:A7 under an autoFilter (header "n", then 2 to 7) whose rows 3 and 5
    are hidden; 1000 in A8 just below it, 100 in A9 hidden outside it. With
    `criterion` the filter filters by its column, so rows 3 and 5 are the
    filter's; without, it only has its buttons and they are hidden by hand."""
    ws["A1"] = "n"
    for row in range(2, 8):
        ws.cell(row, 1, row)
    ws["A8"] = 1000
    ws["A9"] = 100
    ws.auto_filter.ref = "A1:A7"
    if criterion:
        ws.auto_filter.add_filter_column(0, ["2", "4", "6", "7"])
    for row in (3, 5, 9):
        ws.row_dimensions[row].hidden = True


def write(path, date1904):
    wb = Workbook()
    cases = wb.active
    cases.title = "Cases"
    # Saved with its tab selected, as the active sheet is: the fill leaves
    # both sheets as they were.
    cases.sheet_view.tabSelected = True
    if date1904:
        wb.epoch = CALENDAR_MAC_1904
    data_sheet(wb.create_sheet("Data"))
    filter_sheet(wb.create_sheet("Filtered"), True)
    filter_sheet(wb.create_sheet("Buttons"), False)
    rows = {}
    for i, (label, _formula) in enumerate(CASES, start=1):
        if _formula == "=NOW()":
            rows["now"] = i
        if label == "left: circular":
            rows.setdefault("circ1", i)
            rows["circ2"] = i
    for i, (label, formula) in enumerate(CASES, start=1):
        cases.cell(i, 1, label)
        cases.cell(i, 2, formula.format(**rows))
    wb.save(path)


if __name__ == "__main__":
    write(sys.argv[1], False)
    write(sys.argv[2], True)
