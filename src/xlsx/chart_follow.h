#pragma once
// Charts and pivot tables that read a target the export grew. Internal to the
// xlsx library.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "xlsx/workbook_editor.h"

namespace kalvora::xlsx {

class Package;

// A table or defined name that grew: its data rows before (header excluded),
// and its new last row (same first row, same columns).
struct GrownRange {
  std::string sheet_name;
  std::string name;  // the table or defined name
  CellRect data_before;
  int new_last_row = 0;
};

// New bytes for every chart part and pivot-cache definition that must change:
// a series reference (values, categories, series name) covering exactly the
// data rows of one column of a grown range is extended to its new rows, its
// cached points dropped; a pivot cache whose source is a grown range (by
// reference or by name) is marked to refresh on load, its reference grown.
// Parts not listed stay as they are.
std::map<std::string, std::string> follow_grown_ranges(const Package& package,
                                                       const std::vector<GrownRange>& grown);

// What a cell shows a chart: nothing (empty, or a formula left without a
// result), a number or a text; `fresh` when it was written or computed for
// this save (a cell of an edited sheet, or one given a computed result);
// `boolean` when the number stands for TRUE (1) or FALSE (0), which no
// number format changes.
using ShownValue = std::variant<std::monostate, double, std::string>;
struct Shown {
  ShownValue value;
  bool fresh = false;
  bool boolean = false;
};
using ShownValueLookup = std::function<Shown(std::string_view sheet_name, int row, int column)>;
// The number-format code of a cell's format ("dd/mm/yyyy", "0%", "General");
// empty when unknown.
using NumberFormatLookup =
    std::function<std::string(std::string_view sheet_name, int row, int column)>;

// New bytes for every chart part whose cached points differ from what its
// cells show now: each series reference (values, categories, name) to a
// range of one sheet holding a fresh cell gets its numCache or strCache
// rebuilt from `shown`, so that a reader drawing from the caches alone (a
// preview) draws the chart. A reference over cells none of which is fresh
// keeps its cache as the producer wrote it (formatted dates and all). A
// rebuilt number cache carries the format of the range's first cell, as
// the spreadsheet writes it (so a preview shows dates, not serials), when
// `format` knows it; else the cache's former format, else "General". A
// rebuilt text cache holds a number cell's text as the cell shows it
// through its own format ("15/03/2024", "25%"), when `format` knows the
// format, it is not General and `number_text` can apply it; else the
// number's General text.
// `current` holds the parts' texts already changed (by follow_grown_ranges);
// the others are read from the package. Pivot charts follow their pivot
// table and are left alone; only changed parts are listed.
std::map<std::string, std::string> refresh_chart_caches(
    const Package& package, const std::map<std::string, std::string>& current,
    const ShownValueLookup& shown, const NumberFormatLookup& format = {},
    const NumberTextFormatter& number_text = {});

}  // namespace kalvora::xlsx
