#!/usr/bin/python3
"""Builds the delivered dashboard templates from their readable source.

Usage: build_templates.py [--source DIR] [--mapping DIR] [--out DIR] [--check]

Each DIR/*.toml of --source (default config/source/templates) describes one
template: its sheets, cells, tables and their columns, conditional formats,
charts, defined names and view state. The template is written to --out
(default config) under the name its `file` gives. The table columns that
receive record fields are checked against the layout columns of the mapping
sources in --mapping (default config/source): a template and the layout it is
filled with cannot drift apart.

The output is the same bytes on every run (fixed document dates, fixed zip
entry times and order), so a committed template changes only with its
source. --check builds into memory and exits 1 when a committed template
holds other parts than its source gives.
"""

import argparse
import csv
import datetime
import io
import os
import re
import sys
import tomllib
import zipfile

from openpyxl import Workbook
from openpyxl.chart import BarChart, Reference
from openpyxl.chart.data_source import AxDataSource, StrRef
from openpyxl.formatting.rule import Rule
from openpyxl.styles import Alignment, Font, PatternFill
from openpyxl.styles.differential import DifferentialStyle
from openpyxl.utils.cell import (column_index_from_string, coordinate_from_string,
                                  get_column_letter)
from openpyxl.workbook.defined_name import DefinedName
from openpyxl.worksheet.filters import AutoFilter
from openpyxl.worksheet.table import Table, TableColumn, TableFormula, TableStyleInfo
from openpyxl.worksheet.views import Pane, Selection

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The document dates every template carries, and the time of every zip entry.
FIXED_DATE = datetime.datetime(2025, 1, 1, 0, 0, 0)
ZIP_TIME = (2025, 1, 1, 0, 0, 0)
CREATOR = "Kalvora Dashboard"

# Mapping sources and how their layout columns name a field.
MAPPING_SOURCES = ("Inclusions_Mapping.tsv", "Organizations_Mapping.tsv")
# 'Inclusion_Date (dd/mm/yyyy)' names the field Inclusion_Date.
TRAILING_REMARK = re.compile(r"\s*\([^)]*\)$")


class SourceError(Exception):
    """A fault of a template source, named with its file."""


# --- Layouts ----------------------------------------------------------------

def read_layouts(mapping_dir):
    """{layout column: {column number from 1: field path}} from the mapping sources.

    Inclusions fields are "<field_group>.<field_name>" (the name without a
    trailing remark in parentheses, as the mapping loader stores it),
    organization fields their field_name, as the export reads them."""
    layouts = {}
    for name in MAPPING_SOURCES:
        path = os.path.join(mapping_dir, name)
        with open(path, encoding="utf-8", newline="") as f:
            rows = list(csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
        header, data = rows[0], rows[1:]
        grouped = "field_group" in header
        for column, title in enumerate(header):
            if not title.startswith("Dashboard_"):
                continue
            placed = layouts.setdefault(title, {})
            for row in data:
                cell = row[column].strip() if column < len(row) else ""
                field = row[header.index("field_name")] if row else ""
                if not cell or not field:
                    continue
                if grouped:
                    field = TRAILING_REMARK.sub("", field).strip()
                if grouped and row[header.index("field_group")]:
                    field = row[header.index("field_group")] + "." + field
                placed[int(cell)] = field
    return layouts


# --- Formulas -----------------------------------------------------------------

THIS_ROW_BRACKETED = re.compile(r"\[@\[([^\[\]]+)\]\]")
THIS_ROW_PLAIN = re.compile(r"\[@([^\[\]]+)\]")
# Table[Column], Table[[#This Row],[Column]]
TABLE_COLUMN = re.compile(r"([A-Za-z_][A-Za-z0-9_.]*)\[(?:\[#This Row\],)?\[?([^\[\]]+)\]?\]")


def this_row_refs(formula):
    """Column names of the [@Column] / [@[Column]] references of `formula`."""
    return THIS_ROW_BRACKETED.findall(formula) + THIS_ROW_PLAIN.findall(
        THIS_ROW_BRACKETED.sub("", formula))


def table_formula(formula, table):
    """[@Column] written as the file stores it: Table[[#This Row],[Column]]."""
    def this_row(m):
        return f"{table}[[#This Row],[{m.group(1)}]]"
    return THIS_ROW_PLAIN.sub(this_row, THIS_ROW_BRACKETED.sub(this_row, formula))


def cell_formula(formula, cells):
    """[@Column] as the template row's cell of that column ($G2): conditional
    formats cannot hold structured references."""
    def cell(m):
        return cells[m.group(1)]
    return THIS_ROW_PLAIN.sub(cell, THIS_ROW_BRACKETED.sub(cell, formula))


def check_table_refs(where, formula, tables):
    """Every Table[Column] of `formula` names a column the table has."""
    for m in TABLE_COLUMN.finditer(formula):
        table, column = m.group(1), m.group(2)
        if table not in tables:
            raise SourceError(f"{where}: no table {table} in this template")
        if column not in tables[table]:
            raise SourceError(f"{where}: table {table} has no column '{column}'")


# --- Styles -------------------------------------------------------------------

def font_of(style):
    return Font(bold=style.get("bold"), italic=style.get("italic"), size=style.get("size"),
                color=style.get("color"))


def fill_of(style):
    colour = style.get("fill")
    if not colour:
        return None
    return PatternFill(fill_type="solid", start_color=colour, end_color=colour)


def apply_style(cell, style):
    if any(k in style for k in ("bold", "italic", "size", "color")):
        cell.font = font_of(style)
    fill = fill_of(style)
    if fill:
        cell.fill = fill
    if "number_format" in style:
        cell.number_format = style["number_format"]
    if any(k in style for k in ("horizontal", "indent", "wrap")):
        cell.alignment = Alignment(horizontal=style.get("horizontal"),
                                   indent=style.get("indent", 0),
                                   wrap_text=style.get("wrap"))


def differential_style(style):
    # A conditional format's fill gives its colour as the background.
    fill = None
    if style.get("fill"):
        fill = PatternFill(bgColor=style["fill"])
    return DifferentialStyle(font=font_of(style), fill=fill)


def style_named(spec, name, where):
    styles = spec.get("styles", {})
    if name not in styles:
        raise SourceError(f"{where}: no style '{name}'")
    return styles[name]


# --- Building -----------------------------------------------------------------

def parse_cell(text):
    letters, row = coordinate_from_string(text)
    return row, column_index_from_string(letters)


def table_layout(spec):
    """{table: {column header: (sheet name, column number, header row)}} of every table."""
    out = {}
    for sheet in spec["sheets"]:
        table = sheet.get("table")
        if not table:
            continue
        row, first = parse_cell(table["at"])
        out[table["name"]] = {c["header"]: (sheet["name"], first + i, row)
                              for i, c in enumerate(table["columns"])}
    return out


def check_layout(path, table, layouts):
    """The columns that receive fields are where the layout column puts them."""
    layout_name = table.get("layout")
    wanted = layouts.get(layout_name) if layout_name else None
    if layout_name and wanted is None:
        raise SourceError(f"{path}: table {table['name']}: no layout column '{layout_name}' in "
                          f"the mapping sources")
    columns = table["columns"]
    headers = [c["header"] for c in columns]
    if len(set(headers)) != len(headers):
        raise SourceError(f"{path}: table {table['name']}: two columns share a header")
    for number, column in enumerate(columns, start=1):
        if "field" in column and "formula" in column:
            raise SourceError(f"{path}: column '{column['header']}' has both a field and a formula")
        field = column.get("field")
        if field is None:
            continue
        if wanted is None:
            raise SourceError(f"{path}: column '{column['header']}' has a field but its table no "
                              f"layout")
        if wanted.get(number) != field:
            raise SourceError(
                f"{path}: column {number} '{column['header']}' holds {field}, but layout "
                f"{layout_name} puts {wanted.get(number, 'nothing')} there")
    for number, field in sorted((wanted or {}).items()):
        if number > len(columns):
            raise SourceError(f"{path}: layout {layout_name} puts {field} in column {number}, "
                              f"beyond the {len(columns)} columns of table {table['name']}")
        if columns[number - 1].get("field") != field:
            raise SourceError(f"{path}: layout {layout_name} puts {field} in column {number}, "
                              f"which the template does not give it")


def build_table(path, spec, ws, table, tables, layouts):
    check_layout(path, table, layouts)
    row, first = parse_cell(table["at"])
    columns = table["columns"]
    last = first + len(columns) - 1
    name = table["name"]
    cells = {}
    for i, column in enumerate(columns):
        letter = get_column_letter(first + i)
        cells[column["header"]] = f"${letter}{row + 1}"
        ws.cell(row=row, column=first + i, value=column["header"])
        if "width" in column:
            ws.column_dimensions[letter].width = column["width"]
    table_columns = []
    for i, column in enumerate(columns):
        where = f"{path}: {name}[{column['header']}]"
        template_cell = ws.cell(row=row + 1, column=first + i)
        if "number_format" in column:
            template_cell.number_format = column["number_format"]
        if "style" in column:
            apply_style(template_cell, style_named(spec, column["style"], where))
        tc = TableColumn(id=i + 1, name=column["header"])
        if "formula" in column:
            formula = column["formula"]
            if not formula.startswith("="):
                raise SourceError(f"{where}: a formula starts with '='")
            for ref in this_row_refs(formula):
                if ref not in cells:
                    raise SourceError(f"{where}: no column '{ref}' in table {name}")
            stored = table_formula(formula, name)
            check_table_refs(where, stored, tables)
            template_cell.value = stored
            # Excel's own mark of a column that computes the same on every row.
            tc.calculatedColumnFormula = TableFormula(attr_text=stored[1:])
        table_columns.append(tc)
    ref = f"{get_column_letter(first)}{row}:{get_column_letter(last)}{row + 1}"
    t = Table(displayName=name, name=name, ref=ref, tableColumns=table_columns,
              tableStyleInfo=TableStyleInfo(name=table.get("style", "TableStyleMedium2"),
                                            showRowStripes=True, showColumnStripes=False,
                                            showFirstColumn=False, showLastColumn=False))
    t.autoFilter = AutoFilter(ref=ref)
    ws.add_table(t)
    for cf in table.get("conditional", []):
        where = f"{path}: conditional format of {name}[{cf.get('column')}]"
        if cf.get("column") not in cells:
            raise SourceError(f"{where}: no such column")
        for ref_name in this_row_refs(cf["formula"]):
            if ref_name not in cells:
                raise SourceError(f"{where}: no column '{ref_name}' in table {name}")
        target = cells[cf["column"]].replace("$", "")
        dxf = differential_style(style_named(spec, cf["style"], where))
        rule = Rule(type="expression", dxf=dxf, formula=[cell_formula(cf["formula"], cells)],
                    stopIfTrue=cf.get("stop"))
        ws.conditional_formatting.add(target, rule)


def build_chart(path, chart_spec, tables, sheets):
    where = f"{path}: chart '{chart_spec.get('title', '')}'"
    table = tables.get(chart_spec["table"])
    if table is None:
        raise SourceError(f"{where}: no table {chart_spec['table']}")
    chart = BarChart()
    chart.type = chart_spec.get("kind", "col")
    chart.grouping = chart_spec.get("grouping", "clustered")
    if chart.grouping in ("stacked", "percentStacked"):
        chart.overlap = 100
    chart.title = chart_spec.get("title")
    chart.width = chart_spec.get("width_cm", 15)
    chart.height = chart_spec.get("height_cm", 7.5)
    for header in chart_spec["series"]:
        if header not in table:
            raise SourceError(f"{where}: table {chart_spec['table']} has no column '{header}'")
        sheet, column, row = table[header]
        # Series name from the header cell, values over the template row: the
        # engine extends a series that covers exactly a grown target's rows.
        chart.add_data(Reference(sheets[sheet], min_col=column, min_row=row, max_row=row + 1),
                       titles_from_data=True)
    if chart_spec.get("categories"):
        if chart_spec["categories"] not in table:
            raise SourceError(f"{where}: table {chart_spec['table']} has no column "
                              f"'{chart_spec['categories']}'")
        sheet, column, row = table[chart_spec["categories"]]
        # Categories are texts (centre names): a string reference, so that
        # every program shows them as labels.
        ref = Reference(sheets[sheet], min_col=column, min_row=row + 1, max_row=row + 1)
        for series in chart.series:
            series.cat = AxDataSource(strRef=StrRef(f=str(ref)))
    return chart


def set_view(ws, sheet, active):
    view = ws.sheet_view
    view.tabSelected = active
    selection = sheet.get("selection", "A1")
    scroll = sheet.get("scroll", "A1")
    sel_row, sel_col = parse_cell(selection.split(":")[0])
    freeze = sheet.get("freeze")
    if not freeze:
        view.topLeftCell = scroll if scroll != "A1" else None
        view.selection = [Selection(activeCell=selection.split(":")[0], sqref=selection)]
        return
    split_row, split_col = parse_cell(freeze)
    y, x = split_row - 1, split_col - 1
    # The pane names, and which of them holds the selection.
    if x and y:
        panes = ["topRight", "bottomLeft", "bottomRight"]
        holder = ("bottom" if sel_row > y else "top") + ("Right" if sel_col > x else "Left")
        active_pane = "bottomRight"
    elif y:
        panes = ["bottomLeft"]
        holder = "bottomLeft" if sel_row > y else "topLeft"
        active_pane = "bottomLeft"
    else:
        panes = ["topRight"]
        holder = "topRight" if sel_col > x else "topLeft"
        active_pane = "topRight"
    if holder != "topLeft":
        active_pane = holder
    view.pane = Pane(xSplit=x or None, ySplit=y or None, topLeftCell=scroll,
                     activePane=active_pane, state="frozen")
    view.selection = [
        Selection(pane=p, activeCell=selection.split(":")[0] if p == active_pane else None,
                  sqref=selection if p == active_pane else None)
        for p in panes]


def build(path, spec, layouts):
    """The template described by `spec`, as an openpyxl workbook."""
    wb = Workbook()
    wb.remove(wb.active)
    tables = table_layout(spec)
    sheets = {}
    for sheet in spec["sheets"]:
        sheets[sheet["name"]] = wb.create_sheet(sheet["name"])
    names = set()
    for sheet in spec["sheets"]:
        ws = sheets[sheet["name"]]
        for letter, width in sheet.get("widths", {}).items():
            ws.column_dimensions[letter].width = width
        page = sheet.get("page")
        if page:
            # How the sheet prints (and renders to PDF): a summary is read
            # whole, on one landscape page.
            ws.page_setup.orientation = page.get("orientation", "portrait")
            if "fit_width" in page or "fit_height" in page:
                ws.sheet_properties.pageSetUpPr.fitToPage = True
                ws.page_setup.fitToWidth = page.get("fit_width", 1)
                ws.page_setup.fitToHeight = page.get("fit_height", 1)
        for cell in sheet.get("cells", []):
            where = f"{path}: {sheet['name']}!{cell['at']}"
            c = ws[cell["at"]]
            if "formula" in cell:
                check_table_refs(where, cell["formula"], tables)
                c.value = cell["formula"]
            elif "value" in cell:
                c.value = cell["value"]
            if "style" in cell:
                apply_style(c, style_named(spec, cell["style"], where))
            if "name" in cell:
                if cell["name"] in names or cell["name"] in tables:
                    raise SourceError(f"{where}: the name {cell['name']} is taken")
                names.add(cell["name"])
                row, column = parse_cell(cell["at"])
                quoted = "'" + sheet["name"].replace("'", "''") + "'"
                wb.defined_names.append(DefinedName(
                    cell["name"], attr_text=f"{quoted}!${get_column_letter(column)}${row}"))
        if sheet.get("table"):
            build_table(path, spec, ws, sheet["table"], tables, layouts)
        for cf in sheet.get("conditional", []):
            where = f"{path}: {sheet['name']} conditional format {cf['range']}"
            rule = Rule(type="expression",
                        dxf=differential_style(style_named(spec, cf["style"], where)),
                        formula=[cf["formula"]], stopIfTrue=cf.get("stop"))
            ws.conditional_formatting.add(cf["range"], rule)
        for chart in sheet.get("charts", []):
            ws.add_chart(build_chart(path, chart, tables, sheets), chart["anchor"])
    active = spec.get("active_sheet", spec["sheets"][0]["name"])
    if active not in sheets:
        raise SourceError(f"{path}: active_sheet '{active}' is not one of its sheets")
    for sheet in spec["sheets"]:
        set_view(sheets[sheet["name"]], sheet, sheet["name"] == active)
    wb.active = list(sheets).index(active)
    # Formulas carry no results: the spreadsheet computes them on opening.
    wb.calculation.fullCalcOnLoad = True
    props = wb.properties
    props.creator = props.lastModifiedBy = CREATOR
    props.title = spec.get("title")
    props.created = props.modified = FIXED_DATE
    return wb


def stable_zip(data):
    """The package rewritten with fixed entry times and a fixed entry order:
    [Content_Types].xml first, then the package relationships, then by name."""
    with zipfile.ZipFile(io.BytesIO(data)) as zin:
        entries = {i.filename: zin.read(i) for i in zin.infolist()}
    first = ["[Content_Types].xml", "_rels/.rels"]
    order = [n for n in first if n in entries] + sorted(n for n in entries if n not in first)
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as zout:
        for name in order:
            info = zipfile.ZipInfo(name, date_time=ZIP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o600 << 16
            info.create_system = 0
            zout.writestr(info, entries[name], compresslevel=9)
    return out.getvalue()


def package_contents(file):
    """The entries of a package in order, uncompressed: what --check compares,
    so that another zlib build compressing the same parts differently does
    not count as a change."""
    with zipfile.ZipFile(file) as z:
        return [(i.filename, z.read(i)) for i in z.infolist()]


def template_bytes(path, layouts):
    with open(path, "rb") as f:
        try:
            spec = tomllib.load(f)
        except tomllib.TOMLDecodeError as e:
            raise SourceError(f"{path}: {e}") from None
    wb = build(path, spec, layouts)
    buffer = io.BytesIO()
    wb.save(buffer)
    return spec["file"], stable_zip(buffer.getvalue())


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--source", default=os.path.join(ROOT, "config", "source", "templates"))
    ap.add_argument("--mapping", default=os.path.join(ROOT, "config", "source"))
    ap.add_argument("--out", default=os.path.join(ROOT, "config"))
    ap.add_argument("--check", action="store_true",
                    help="compare with the templates in --out instead of writing them")
    args = ap.parse_args(argv)
    try:
        layouts = read_layouts(args.mapping)
        sources = sorted(f for f in os.listdir(args.source) if f.endswith(".toml"))
        if not sources:
            raise SourceError(f"{args.source}: no template source (*.toml)")
        # Every source is built before anything is written: a fault in one
        # leaves all templates as they were.
        built = [(source,) + template_bytes(os.path.join(args.source, source), layouts)
                 for source in sources]
        stale = []
        for source, name, data in built:
            target = os.path.join(args.out, name)
            if args.check:
                try:
                    same = package_contents(target) == package_contents(io.BytesIO(data))
                except (FileNotFoundError, zipfile.BadZipFile):
                    same = False
                if not same:
                    stale.append(target)
                continue
            tmp = target + ".tmp"
            with open(tmp, "wb") as f:
                f.write(data)
            os.replace(tmp, target)
            print(f"{os.path.relpath(target)} built from {source}")
    except SourceError as e:
        print(f"build_templates: {e}", file=sys.stderr)
        return 2
    for target in stale:
        print(f"{target} is out of date with its source: run scripts/build-config", file=sys.stderr)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
