#pragma once
// How the aggregating functions (SUM, AVERAGE, MIN, STDEV, SUBTOTAL...) read
// their arguments, and the statistics they compute, shared by the math and
// statistical families.

#include <optional>
#include <span>
#include <vector>

#include "calc/function.h"
#include "calc/value.h"

namespace kalvora::calc {

enum class NumberReading {
  // SUM, AVERAGE, MIN...: ranges and arrays give their numbers only (texts,
  // booleans and blanks skipped); a value given directly is coerced ("3"
  // and TRUE count, "abc" is #VALUE!).
  kNumbersOnly,
  // AVERAGEA, MINA...: ranges and arrays also give their texts as 0 and
  // booleans as 1 or 0; blanks are skipped.
  kAll,
};

// Appends the numbers of `args` in order (ranges row by row). The first
// error met, in a range or given directly, stops the reading and is
// answered.
std::optional<ErrorCode> gather_numbers(std::span<const Arg> args, const CallContext& context,
                                        NumberReading reading, std::vector<double>& out);

// The rows SUBTOTAL leaves out: 1-11 those hidden by a filter only (a row
// hidden by hand counts), 101-111 every hidden row.
enum class SkippedRows { kFiltered, kHidden };
bool skipped_row(const Range& range, SkippedRows skipped, int area, int row);

// The same for one range, leaving out the cells that hold a SUBTOTAL and
// the cells of the rows `skipped` names (SUBTOTAL's reading).
std::optional<ErrorCode> gather_subtotal_numbers(const Range& range, SkippedRows skipped,
                                                 std::vector<double>& out);

// The results as functions answer them (a number or an error).
Value sum_of(const std::vector<double>& numbers);
Value product_of(const std::vector<double>& numbers);    // nothing: 0
Value average_of(const std::vector<double>& numbers);    // nothing: #DIV/0!
Value minimum_of(const std::vector<double>& numbers);    // nothing: 0
Value maximum_of(const std::vector<double>& numbers);    // nothing: 0
Value median_of(std::vector<double> numbers);            // nothing: #NUM!
Value mode_of(const std::vector<double>& numbers);       // no repeated number: #N/A
// Sample (n - 1) or population (n) variance; too few numbers: #DIV/0!.
Value variance_of(const std::vector<double>& numbers, bool sample);
Value deviation_of(const std::vector<double>& numbers, bool sample);

// A finite number as it is; an infinity or NaN as #NUM!.
Value finite_or_num(double x);

}  // namespace kalvora::calc
