#include "calc/functions/aggregate.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "calc/coercion.h"

namespace kalvora::calc {
namespace {

// A cell of a range or an element of an array: what it adds to the list.
std::optional<ErrorCode> read_element(const Value& v, NumberReading reading,
                                      std::vector<double>& out) {
  if (v.is_number()) {
    out.push_back(v.number());
  } else if (v.is_error()) {
    return v.error();
  } else if (reading == NumberReading::kAll) {
    if (v.is_boolean()) out.push_back(v.boolean() ? 1.0 : 0.0);
    else if (v.is_text()) out.push_back(0.0);
  }
  return std::nullopt;
}

}  // namespace

std::optional<ErrorCode> gather_numbers(std::span<const Arg> args, const CallContext& context,
                                        NumberReading reading, std::vector<double>& out) {
  for (const Arg& arg : args) {
    switch (arg.kind) {
      case Arg::Kind::kRange: {
        std::optional<ErrorCode> error;
        arg.range->for_each_nonblank([&](int, int, int, const Value& cell) {
          error = read_element(cell, reading, out);
          return !error;
        });
        if (error) return error;
        break;
      }
      case Arg::Kind::kArray:
        for (const Value& element : arg.array->values) {
          if (auto error = read_element(element, reading, out)) return error;
        }
        break;
      case Arg::Kind::kValue:
      case Arg::Kind::kMissing: {
        const Value n = to_number(arg.is_missing() ? Value() : arg.value, context.date1904);
        if (n.is_error()) return n.error();
        out.push_back(n.number());
        break;
      }
    }
  }
  return std::nullopt;
}

bool skipped_row(const Range& range, SkippedRows skipped, int area, int row) {
  return skipped == SkippedRows::kHidden ? range.row_hidden(area, row)
                                         : range.row_filtered(area, row);
}

std::optional<ErrorCode> gather_subtotal_numbers(const Range& range, SkippedRows skipped,
                                                 std::vector<double>& out) {
  std::optional<ErrorCode> error;
  range.for_each_nonblank([&](int area, int row, int column, const Value& cell) {
    if (range.holds_subtotal(area, row, column)) return true;
    if (skipped_row(range, skipped, area, row)) return true;
    error = read_element(cell, NumberReading::kNumbersOnly, out);
    return !error;
  });
  return error;
}

Value finite_or_num(double x) {
  if (!std::isfinite(x)) return ErrorCode::kNum;
  return x;
}

Value sum_of(const std::vector<double>& numbers) {
  // Added in order, as the spreadsheet adds, so that the last bits agree.
  double sum = 0;
  for (double x : numbers) sum += x;
  return finite_or_num(sum);
}

Value product_of(const std::vector<double>& numbers) {
  if (numbers.empty()) return 0.0;
  double product = 1;
  for (double x : numbers) product *= x;
  return finite_or_num(product);
}

Value average_of(const std::vector<double>& numbers) {
  if (numbers.empty()) return ErrorCode::kDiv0;
  const Value sum = sum_of(numbers);
  if (sum.is_error()) return sum;
  return finite_or_num(sum.number() / static_cast<double>(numbers.size()));
}

Value minimum_of(const std::vector<double>& numbers) {
  if (numbers.empty()) return 0.0;
  return *std::min_element(numbers.begin(), numbers.end());
}

Value maximum_of(const std::vector<double>& numbers) {
  if (numbers.empty()) return 0.0;
  return *std::max_element(numbers.begin(), numbers.end());
}

Value median_of(std::vector<double> numbers) {
  if (numbers.empty()) return ErrorCode::kNum;
  const std::size_t middle = numbers.size() / 2;
  std::nth_element(numbers.begin(), numbers.begin() + middle, numbers.end());
  const double upper = numbers[middle];
  if (numbers.size() % 2 == 1) return upper;
  const double lower = *std::max_element(numbers.begin(), numbers.begin() + middle);
  return finite_or_num(lower + (upper - lower) / 2);
}

Value mode_of(const std::vector<double>& numbers) {
  std::map<double, int> counts;
  for (double x : numbers) ++counts[x];
  // Ties go to the number met first.
  int best_count = 1;
  std::optional<double> best;
  for (double x : numbers) {
    const int count = counts[x];
    if (count > best_count) {
      best_count = count;
      best = x;
    }
  }
  if (!best) return ErrorCode::kNA;
  return *best;
}

Value variance_of(const std::vector<double>& numbers, bool sample) {
  const std::size_t n = numbers.size();
  if (n == 0 || (sample && n < 2)) return ErrorCode::kDiv0;
  // Two passes: the mean first, then the squares of the deviations, which
  // keeps the precision for large values close together (dates, ids).
  const Value mean = average_of(numbers);
  if (mean.is_error()) return mean;
  double squares = 0;
  for (double x : numbers) {
    const double d = x - mean.number();
    squares += d * d;
  }
  return finite_or_num(squares / static_cast<double>(sample ? n - 1 : n));
}

Value deviation_of(const std::vector<double>& numbers, bool sample) {
  const Value variance = variance_of(numbers, sample);
  if (variance.is_error()) return variance;
  return std::sqrt(variance.number());
}

}  // namespace kalvora::calc
