#pragma once
// The corpus round trip of the file engine: each template is filled through
// the automation interface the way the export fills a workbook (resize, one
// copy of the template row pasted over the block, one bulk write per
// contiguous column group, view state), saved, reopened with the xlsx reader
// and compared with what was written. The manifest tells outside checkers
// (LibreOffice, openpyxl, the structural checker) what each output holds.

#include <filesystem>
#include <string>
#include <vector>

#include "foundations/json.h"

namespace kalvora::workbook_automation {

struct RoundTripTemplate {
  std::filesystem::path path;
  std::vector<int> row_counts;  // one output per count, every target filled with that many rows
};

struct RoundTripResult {
  foundations::Json manifest;
  std::vector<std::string> problems;  // "<output>: <what differs>"; empty when all read back
};

// Writes "<stem>-<rows>.xlsx" per template and row count into `output_dir`.
// A template the engine cannot open or fill is a problem, never an exception.
RoundTripResult run_roundtrip(const std::vector<RoundTripTemplate>& templates,
                              const std::filesystem::path& output_dir);

// Generated fill value for row `row` (from 0) and column `column` (from 0) of
// a target: identifiers that look like numbers or dates, accents, blanks,
// XML-unsafe characters, numbers, booleans, date text, nulls and JSON arrays.
foundations::Json roundtrip_value(int row, int column);

}  // namespace kalvora::workbook_automation
