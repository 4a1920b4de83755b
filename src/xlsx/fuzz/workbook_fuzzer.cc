// libFuzzer target: any bytes given as a workbook must read or fail with
// XlsxError; nothing else may escape, crash or hang.

#include <cstddef>
#include <cstdint>
#include <string>

#include "xlsx/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvora::xlsx;
  try {
    Workbook wb = Workbook::open_bytes(std::string(reinterpret_cast<const char*>(data), size), "fuzz.xlsx");
    for (const std::string& name : wb.sheet_names()) {
      const Sheet* sheet = wb.sheet(name);
      // Sample the used range rather than walk it: a sheet may span the whole grid.
      for (int r = 1; r <= sheet->max_row() && r <= 64; ++r) {
        for (int c = 1; c <= sheet->max_column() && c <= 64; ++c) sheet->stored_value(r, c);
      }
      sheet->cell(sheet->max_row(), sheet->max_column());
    }
  } catch (const XlsxError&) {
  }
  return 0;
}
