// Builds the delivered configuration workbook from its readable source: one
// tab-separated file per sheet, so that every change to the configuration is
// a reviewable line in a diff.
//
//   kalvora-config-builder SOURCE_DIR OUTPUT.xlsx
//
// SOURCE_DIR/sheets.txt lists the sheets in workbook order, one name per line;
// SOURCE_DIR/<name>.tsv holds the sheet's rows, cells separated by tabs.
// A cell is written as a number when it reads as one, as a boolean for TRUE or
// FALSE, and as text otherwise; a leading apostrophe forces text ('1 is the
// text 1), as in a spreadsheet. An empty cell is left out. "\t" and "\n"
// inside a cell stand for a tab and a line break.
#include <xlsxwriter.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> cells;
  std::string cell;
  for (char c : line) {
    if (c == '\t') {
      cells.push_back(cell);
      cell.clear();
    } else {
      cell.push_back(c);
    }
  }
  cells.push_back(cell);
  return cells;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 't' || text[i + 1] == 'n')) {
      out.push_back(text[i + 1] == 't' ? '\t' : '\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

bool write_cell(lxw_worksheet* sheet, lxw_row_t row, lxw_col_t col, const std::string& raw) {
  static const std::regex number(R"(^-?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?$)");
  if (raw.empty()) return true;
  lxw_error err;
  if (raw[0] == '\'') {
    err = worksheet_write_string(sheet, row, col, unescape(raw.substr(1)).c_str(), nullptr);
  } else if (raw == "TRUE" || raw == "FALSE") {
    err = worksheet_write_boolean(sheet, row, col, raw == "TRUE", nullptr);
  } else if (std::regex_match(raw, number)) {
    err = worksheet_write_number(sheet, row, col, std::stod(raw), nullptr);
  } else {
    err = worksheet_write_string(sheet, row, col, unescape(raw).c_str(), nullptr);
  }
  return err == LXW_NO_ERROR;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: kalvora-config-builder SOURCE_DIR OUTPUT.xlsx\n";
    return 2;
  }
  std::string source = argv[1];
  std::ifstream list(source + "/sheets.txt");
  if (!list) {
    std::cerr << "cannot read " << source << "/sheets.txt\n";
    return 1;
  }
  lxw_workbook* workbook = workbook_new(argv[2]);
  if (workbook == nullptr) {
    std::cerr << "cannot create " << argv[2] << "\n";
    return 1;
  }
  // A fixed creation date keeps the generated file the same from build to build.
  // This libxlsxwriter declares the fields as char*, though it only reads them.
  static char author[] = "Kalvora study data management";
  static char title[] = "Kalvora Dashboard configuration";
  lxw_doc_properties properties{};
  properties.author = author;
  properties.title = title;
  properties.created = 1765756800;  // 2025-12-15
  workbook_set_properties(workbook, &properties);

  std::string name;
  int failures = 0;
  while (std::getline(list, name)) {
    if (name.empty() || name[0] == '#') continue;
    std::ifstream rows(source + "/" + name + ".tsv");
    if (!rows) {
      std::cerr << "cannot read " << source << "/" << name << ".tsv\n";
      ++failures;
      continue;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, name.c_str());
    lxw_row_t row = 0;
    for (std::string line; std::getline(rows, line); ++row) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      auto cells = split_tabs(line);
      for (lxw_col_t col = 0; col < cells.size(); ++col) {
        if (!write_cell(sheet, row, col, cells[col])) {
          std::cerr << name << ".tsv line " << row + 1 << ": cannot write cell " << col + 1 << "\n";
          ++failures;
        }
      }
    }
  }
  if (workbook_close(workbook) != LXW_NO_ERROR) {
    std::cerr << "cannot write " << argv[2] << "\n";
    return 1;
  }
  return failures == 0 ? 0 : 1;
}
