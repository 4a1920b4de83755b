// kalvora-calc-check FILE.xlsx...: evaluates every formula cell of each
// workbook as the workbook engine does and prints, as one JSON document, per
// file, per sheet, per cell, the computed value or why the cell is left to
// the spreadsheet. Used to hold our results against another program's.
//
// [{"file": "a.xlsx", "date1904": false,
//   "sheets": {"Math": {"B2": {"number": 3}, "B3": {"text": "x"},
//                       "B4": {"boolean": true}, "B5": {"error": "#N/A"},
//                       "B6": {"left": "volatile function"}}}}]
// A file that cannot be read gets {"file": ..., "error": message}; the exit
// status is then 1.

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "calc/evaluator.h"
#include "foundations/json.h"
#include "workbook_model.h"
#include "xlsx/workbook.h"
#include "xlsx/workbook_editor.h"

namespace {

using kalvora::foundations::Json;
namespace calc = kalvora::calc;

Json value_json(const calc::Value& value) {
  Json out = Json::object();
  if (value.is_number()) {
    out["number"] = value.number();
  } else if (value.is_text()) {
    out["text"] = value.text();
  } else if (value.is_boolean()) {
    out["boolean"] = value.boolean();
  } else if (value.is_error()) {
    out["error"] = std::string(calc::error_text(value.error()));
  } else {
    out["number"] = 0.0;  // an empty result shows 0
  }
  return out;
}

Json check_file(const std::string& path) {
  Json out = Json::object();
  out["file"] = path;
  const auto workbook = kalvora::xlsx::Workbook::open(path);
  const kalvora::calc_check::WorkbookModel model(workbook);
  const calc::EvaluationResults results = calc::evaluate_workbook(model);
  out["date1904"] = model.date1904();
  Json sheets = Json::object();
  for (int s = 0; s < model.sheet_count(); ++s) sheets[model.sheet_name(s)] = Json::object();
  for (const calc::FormulaResult& result : results.all()) {
    Json cell = result.value ? value_json(*result.value) : Json::object();
    if (!result.value) cell["left"] = std::string(calc::left_reason_text(result.left));
    const std::string address = kalvora::xlsx::rect_address(
        {result.row, result.column, result.row, result.column});
    sheets[model.sheet_name(result.sheet)][address] = std::move(cell);
  }
  out["sheets"] = std::move(sheets);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: kalvora-calc-check FILE.xlsx...\n";
    return 2;
  }
  Json files = Json::array();
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    try {
      files.push_back(check_file(argv[i]));
    } catch (const std::exception& e) {
      Json failed = Json::object();
      failed["file"] = argv[i];
      failed["error"] = e.what();
      files.push_back(std::move(failed));
      status = 1;
    }
  }
  std::cout << files.dump(1, ' ', false, Json::error_handler_t::replace) << '\n';
  return status;
}
