// libFuzzer target for the A1 parsers: any text parses or gives nullopt,
// never anything else, and what parses is written back as text that parses
// to the same place.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xlsx/cell_ref.h"
#include "xlsx/workbook_editor.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "a1_fuzzer: %s for input \"%.*s\"\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

bool on_grid(int row, int column) {
  using namespace kalvora::xlsx;
  return row >= 1 && row <= XLSX_MAX_ROW && column >= 1 && column <= XLSX_MAX_COLUMN;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvora::xlsx;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto cell = parse_cell_reference(text)) {
    if (!on_grid(cell->row, cell->column)) fail("cell off the grid", text);
    auto again = parse_cell_reference(column_name(cell->column) + std::to_string(cell->row));
    if (!again || again->row != cell->row || again->column != cell->column) {
      fail("cell does not survive its own address", text);
    }
  }

  if (auto rect = parse_rect(text)) {
    if (!on_grid(rect->first_row, rect->first_column) ||
        !on_grid(rect->last_row, rect->last_column) || rect->first_row > rect->last_row ||
        rect->first_column > rect->last_column) {
      fail("rectangle off the grid or upside down", text);
    }
    for (bool absolute : {false, true}) {
      auto again = parse_rect(rect_address(*rect, absolute));
      if (!again || !(*again == *rect)) fail("rectangle does not survive its own address", text);
    }
  }
  return 0;
}
