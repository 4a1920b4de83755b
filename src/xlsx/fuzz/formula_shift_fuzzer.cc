// libFuzzer target for the formula mover. The first four bytes give the
// offsets (within the grid's size, as callers move by at most that), the rest
// is the formula. Moving never crashes or hangs, and a move that sent no
// reference off the sheet is undone by the opposite move, up to the spelling
// a move always normalises ("a01" is written "A1").

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xlsx/cell_ref.h"
#include "xlsx/formula_shift.h"

namespace {

std::size_t count_ref_errors(std::string_view text) {
  std::size_t n = 0;
  for (auto at = text.find("#REF!"); at != std::string_view::npos; at = text.find("#REF!", at + 1))
    ++n;
  return n;
}

[[noreturn]] void fail(const char* what, std::string_view formula, int dr, int dc,
                       const std::string& got, const std::string& want) {
  std::fprintf(
      stderr,
      "formula_shift_fuzzer: %s\n  formula \"%.*s\" by (%d, %d)\n  got  \"%s\"\n  want \"%s\"\n",
      what, static_cast<int>(formula.size()), formula.data(), dr, dc, got.c_str(), want.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvora::xlsx;
  if (size < 4) return 0;
  // Two bytes each, signed; an odd low byte scales the offset up to the
  // grid's size, so both near and far moves come up.
  auto offset = [](std::uint8_t hi, std::uint8_t lo, int bound) {
    int v = static_cast<std::int16_t>(static_cast<std::uint16_t>(hi << 8 | lo));
    if (lo & 1) v *= 32;
    return v % (bound + 1);
  };
  const int dr = offset(data[0], data[1], XLSX_MAX_ROW);
  const int dc = offset(data[2], data[3], XLSX_MAX_COLUMN);
  std::string_view formula(reinterpret_cast<const char*>(data + 4), size - 4);

  const std::string normal = shift_formula(formula, 0, 0);
  const std::string again = shift_formula(normal, 0, 0);
  if (again != normal) fail("a move by (0, 0) is not stable", formula, 0, 0, again, normal);

  const std::string moved = shift_formula(formula, dr, dc);
  if (count_ref_errors(moved) != count_ref_errors(formula)) return 0;  // a reference left the sheet
  const std::string back = shift_formula(moved, -dr, -dc);
  if (back != normal)
    fail("the opposite move does not undo the move", formula, dr, dc, back, normal);
  return 0;
}
