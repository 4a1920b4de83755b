#pragma once
// Charts and pivot tables that read a target the export grew. Internal to the
// xlsx library.

#include <map>
#include <string>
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

}  // namespace kalvora::xlsx
