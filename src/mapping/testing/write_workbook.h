#pragma once
// Test helper: writes an xlsx workbook from rows of JSON cells.
//   null            -> no cell
//   text, number    -> a text or number cell (numbers are stored as doubles,
//                      so 3 reads back as the whole number 3)
//   true / false    -> a boolean cell
//   {"formula": "=A1+1", "value": 4}
//                   -> a formula with its last computed value (text or number)

#include <string>
#include <utility>
#include <vector>

#include "foundations/json.h"

namespace kalvora::mapping::testing {

struct SheetRows {
  std::string name;
  foundations::Json rows;  // array of arrays of cells, row 1 first
};

// Throws std::runtime_error when the workbook cannot be written.
void write_workbook(const std::string& path, const std::vector<SheetRows>& sheets);

}  // namespace kalvora::mapping::testing
