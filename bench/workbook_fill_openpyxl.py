"""The openpyxl contender of workbook_engine_bench: the same fill of the same
template, done as a Python program would do it with openpyxl.

Usage: workbook_fill_openpyxl.py TEMPLATE OUT ROWS

Loads the template, gives every row of the "Inclusions" table a copy of the
template row (styles, and formulas moved to the row), writes ROWS rows of the
25 mapped columns (dates as date values, parsed from the "15/01/2025" texts),
resizes the table, fills the three small targets of the "Summary" sheet and
saves. The values are the ones the C++ side writes (same formulas of the row
index). Prints one line of phase times; the caller measures the whole process.
"""
import datetime
import sys
import time
from copy import copy

from openpyxl import load_workbook
from openpyxl.formula.translate import Translator
from openpyxl.utils import get_column_letter

COLUMNS = 30
HEADER_ROW = 4
TEMPLATE_ROW = 5
WORDS = ["Hôpital Nord", "Incluse", "Pré-incluse", "undefined", "N/A",
         "Oui", "Non", " douleur modérée ", "A&B <x>", "Lyon Sud"]
ID, WORD, WHOLE, DATE, FRACTION, FORMULA = range(6)


def date_text(i, offset):
    return "%02d/%02d/%04d" % (1 + (i + offset) % 28, 1 + (i // 28 + offset) % 12,
                               2020 + (i // 336) % 6)


def parse_date(text):
    day, month, year = text.split("/")
    return datetime.datetime(int(year), int(month), int(day))


def value_at(i, offset):
    kind = offset % 6
    if kind == ID:
        return "PAT-%d" % (1000000 + i) if offset == 0 else "R%d-%d" % (i, offset)
    if kind == WORD:
        return WORDS[(i * 7 + offset) % 10]
    if kind == WHOLE:
        return (i * 37 + offset * 11) % 100
    if kind == DATE:
        return parse_date(date_text(i, offset))
    return (i % 1000) / 8.0 + offset


def copy_row(ws, first_column, last_column, template_row, last_row):
    """Every row of the block gets the template row's styles, values and
    formulas, the formulas moved to the row."""
    template = []
    for column in range(first_column, last_column + 1):
        cell = ws.cell(template_row, column)
        value = cell.value
        letter = get_column_letter(column)
        translator = None
        if isinstance(value, str) and value.startswith("="):
            translator = Translator(value, origin="%s%d" % (letter, template_row))
        template.append((column, letter, cell._style, value, translator))
    for row in range(template_row, last_row + 1):
        for column, letter, style, value, translator in template:
            cell = ws.cell(row, column)
            cell._style = copy(style)
            cell.value = translator.translate_formula("%s%d" % (letter, row)) if translator else value


def main():
    template_path, out, rows = sys.argv[1], sys.argv[2], int(sys.argv[3])
    start = time.perf_counter()
    wb = load_workbook(template_path)
    load_s = time.perf_counter() - start

    start = time.perf_counter()
    ws = wb["Inclusions"]
    last_row = TEMPLATE_ROW + rows - 1
    table = ws.tables["Inclusions"]
    table.ref = "A%d:%s%d" % (HEADER_ROW, get_column_letter(COLUMNS), last_row)
    if table.autoFilter is not None:
        table.autoFilter.ref = table.ref
    copy_row(ws, 1, COLUMNS, TEMPLATE_ROW, last_row)
    mapped = [offset for offset in range(COLUMNS) if offset % 6 != FORMULA]
    for i in range(rows):
        row = TEMPLATE_ROW + i
        for offset in mapped:
            ws.cell(row, offset + 1).value = value_at(i, offset)

    summary = wb["Summary"]
    summary["B2"] = "Étude Kalvora 2025"
    centres = summary.tables["Centres"]
    centres.ref = "D4:H14"
    if centres.autoFilter is not None:
        centres.autoFilter.ref = centres.ref
    copy_row(summary, 4, 8, 5, 14)
    for i in range(10):
        for offset, value in enumerate([WORDS[i], "France", 10 * i + 3,
                                        parse_date(date_text(i, 3)), i / 4.0]):
            summary.cell(5 + i, 4 + offset).value = value
    for name in wb.defined_names.definedName:
        if name.name == "Monthly":
            name.attr_text = "Summary!$J$5:$L$16"
    copy_row(summary, 10, 12, 5, 16)
    for m in range(12):
        summary.cell(5 + m, 10).value = "2025-%02d" % (m + 1)
        summary.cell(5 + m, 11).value = 40 + m
    fill_s = time.perf_counter() - start

    start = time.perf_counter()
    wb.save(out)
    save_s = time.perf_counter() - start
    print("openpyxl steps: load %.3f, fill %.3f, save %.3f s" % (load_s, fill_s, save_s))


if __name__ == "__main__":
    main()
