// SUM and its conditional forms, SUMPRODUCT, the rounding functions,
// arithmetic (MOD, POWER, SQRT, logarithms...) and SUBTOTAL.
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "calc/coercion.h"
#include "calc/function.h"
#include "calc/functions/aggregate.h"
#include "calc/functions/conditional.h"

namespace kalvora::calc {
namespace {

Arg result(Value v) { return Arg::of(std::move(v)); }

// The number of a scalar argument, or the error it gives.
Value number_arg(const Arg& arg, const CallContext& context) {
  return to_number(scalar(arg, context), context.date1904);
}

// A spreadsheet keeps 15 significant digits: 2.675 * 100 is 267.5 to it,
// not 267.49999999999997, and rounds up as a user expects.
double to_15_digits(double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  return std::strtod(fmt::format("{:.15g}", x).c_str(), nullptr);
}

// A number within a few bits of a whole number, as a division that should
// come out whole gives (0.3 / 0.1 is 2.9999999999999996).
bool near_whole(double x) {
  const double nearest = std::round(x);
  return std::fabs(x - nearest) <= std::fabs(x) * 0x1p-48;
}

// Rounds `x` to `digits` decimals (negative: tens, hundreds...) with the
// given rounding of the scaled value.
template <typename Rounding>
Value round_with(double x, double digits_in, Rounding rounding) {
  const int digits = static_cast<int>(std::trunc(std::clamp(digits_in, -400.0, 400.0)));
  const double scale = std::pow(10.0, std::abs(digits));
  if (!std::isfinite(scale) || scale == 0) return digits > 0 ? x : 0.0;
  const double scaled = digits >= 0 ? x * scale : x / scale;
  if (!std::isfinite(scaled)) return x;  // beyond 15 digits already: nothing to round
  const double rounded = rounding(to_15_digits(scaled));
  const double back = digits >= 0 ? rounded / scale : rounded * scale;
  return finite_or_num(back == 0 ? 0.0 : back);
}

double half_away(double y) { return std::round(y); }
double away(double y) { return y < 0 ? -std::ceil(-y) : std::ceil(y); }
double toward(double y) { return std::trunc(y); }

template <double (*Rounding)(double)>
Arg round_function(std::span<const Arg> args, CallContext& context) {
  const Value x = number_arg(args[0], context);
  if (x.is_error()) return result(x);
  Value digits = 0.0;
  if (args.size() > 1 && !args[1].is_missing()) digits = number_arg(args[1], context);
  if (digits.is_error()) return result(digits);
  return result(round_with(x.number(), digits.number(), Rounding));
}

// One number in, one number out; `f` answers an error for arguments out of
// its domain.
template <Value (*F)(double)>
Arg unary(std::span<const Arg> args, CallContext& context) {
  const Value x = number_arg(args[0], context);
  if (x.is_error()) return result(x);
  return result(F(x.number()));
}

Value int_of(double x) {
  if (near_whole(x)) return std::round(x);
  return std::floor(x);
}
Value abs_of(double x) { return std::fabs(x); }
Value sign_of(double x) { return x > 0 ? 1.0 : x < 0 ? -1.0 : 0.0; }
Value sqrt_of(double x) { return x < 0 ? Value(ErrorCode::kNum) : Value(std::sqrt(x)); }
Value exp_of(double x) { return finite_or_num(std::exp(x)); }
Value ln_of(double x) { return x <= 0 ? Value(ErrorCode::kNum) : Value(std::log(x)); }
Value log10_of(double x) { return x <= 0 ? Value(ErrorCode::kNum) : Value(std::log10(x)); }

// Two numbers in (the second may have a default).
struct Pair {
  Value a, b;
  std::optional<ErrorCode> error() const {
    if (a.is_error()) return a.error();
    if (b.is_error()) return b.error();
    return std::nullopt;
  }
};
Pair two_numbers(std::span<const Arg> args, const CallContext& context, double b_default) {
  Pair p{number_arg(args[0], context), b_default};
  if (args.size() > 1 && !args[1].is_missing()) p.b = number_arg(args[1], context);
  return p;
}

Arg fn_trunc(std::span<const Arg> args, CallContext& context) {
  return round_function<toward>(args, context);
}

Arg fn_mod(std::span<const Arg> args, CallContext& context) {
  const Pair p = two_numbers(args, context, 0);
  if (auto e = p.error()) return result(*e);
  const double n = p.a.number(), d = p.b.number();
  if (d == 0) return result(ErrorCode::kDiv0);
  // The result takes the divisor's sign: MOD(-3, 2) is 1.
  const double quotient = n / d;
  // Past 2^50 the quotient has no bits left for the remainder.
  if (std::fabs(quotient) >= 0x1p50) return result(ErrorCode::kNum);
  // A quotient a bit off a whole number is that number and leaves nothing:
  // MOD(0.3, 0.1) and MOD(-0.3, 0.1) are 0.
  if (near_whole(quotient)) return result(0.0);
  double m = n - d * std::floor(quotient);
  if (m != 0 && (m < 0) != (d < 0)) m = 0;
  return result(finite_or_num(m));
}

Arg fn_power(std::span<const Arg> args, CallContext& context) {
  const Pair p = two_numbers(args, context, 0);
  if (auto e = p.error()) return result(*e);
  const double base = p.a.number(), exponent = p.b.number();
  if (base == 0 && exponent == 0) return result(ErrorCode::kNum);
  if (base == 0 && exponent < 0) return result(ErrorCode::kDiv0);
  if (base < 0 && exponent != std::trunc(exponent)) return result(ErrorCode::kNum);
  return result(finite_or_num(std::pow(base, exponent)));
}

Arg fn_log(std::span<const Arg> args, CallContext& context) {
  const Pair p = two_numbers(args, context, 10);
  if (auto e = p.error()) return result(*e);
  const double x = p.a.number(), base = p.b.number();
  if (x <= 0 || base <= 0) return result(ErrorCode::kNum);
  if (base == 1) return result(ErrorCode::kDiv0);
  return result(finite_or_num(std::log(x) / std::log(base)));
}

Arg fn_pi(std::span<const Arg>, CallContext&) { return result(std::numbers::pi); }

// x rounded to a multiple of `step` by `rounding` of the quotient, the
// quotient taken to 15 digits first (FLOOR(0.3, 0.1) is 0.3, not 0.2).
Value to_multiple(double x, double step, double (*rounding)(double)) {
  if (step == 0 || x == 0) return 0.0;
  const double quotient = rounding(to_15_digits(x / step));
  return finite_or_num(to_15_digits(quotient * step));
}
double floor_of(double y) { return std::floor(y); }
double ceil_of(double y) { return std::ceil(y); }

Arg fn_ceiling(std::span<const Arg> args, CallContext& context) {
  const Pair p = two_numbers(args, context, 1);
  if (auto e = p.error()) return result(*e);
  const double x = p.a.number(), step = p.b.number();
  if (x > 0 && step < 0) return result(ErrorCode::kNum);
  // A negative step rounds a negative number away from zero, a positive step
  // towards zero: both are the ceiling of the quotient.
  return result(to_multiple(x, step, ceil_of));
}

Arg fn_floor(std::span<const Arg> args, CallContext& context) {
  const Pair p = two_numbers(args, context, 1);
  if (auto e = p.error()) return result(*e);
  const double x = p.a.number(), step = p.b.number();
  if (x > 0 && step < 0) return result(ErrorCode::kNum);
  if (step == 0) return result(x == 0 ? Value(0.0) : Value(ErrorCode::kDiv0));
  return result(to_multiple(x, step, floor_of));
}

// CEILING.MATH and FLOOR.MATH: the step's sign does not matter; a mode
// other than 0 turns the rounding of negative numbers around.
Arg math_rounding(std::span<const Arg> args, CallContext& context, bool up) {
  const Pair p = two_numbers(args, context, 1);
  if (auto e = p.error()) return result(*e);
  Value mode = 0.0;
  if (args.size() > 2 && !args[2].is_missing()) mode = number_arg(args[2], context);
  if (mode.is_error()) return result(mode);
  const double x = p.a.number(), step = std::fabs(p.b.number());
  bool ceiling = up;
  if (x < 0 && mode.number() != 0) ceiling = !up;
  return result(to_multiple(x, step, ceiling ? ceil_of : floor_of));
}
Arg fn_ceiling_math(std::span<const Arg> args, CallContext& context) {
  return math_rounding(args, context, true);
}
Arg fn_floor_math(std::span<const Arg> args, CallContext& context) {
  return math_rounding(args, context, false);
}

Arg fn_sum(std::span<const Arg> args, CallContext& context) {
  std::vector<double> numbers;
  if (auto e = gather_numbers(args, context, NumberReading::kNumbersOnly, numbers)) {
    return result(*e);
  }
  return result(sum_of(numbers));
}

Arg fn_product(std::span<const Arg> args, CallContext& context) {
  std::vector<double> numbers;
  if (auto e = gather_numbers(args, context, NumberReading::kNumbersOnly, numbers)) {
    return result(*e);
  }
  return result(product_of(numbers));
}

// A SUMPRODUCT argument read cell by cell: a range (blank past what it
// holds), an array, or a single value as a 1 x 1 array.
struct Grid {
  const Range* range = nullptr;
  const Array* array = nullptr;
  Value single;
  int rows = 1, columns = 1;                // the shape it declares
  int held_rows = 1, held_columns = 1;      // the part that may hold values

  Value at(int r, int c) const {
    if (r >= held_rows || c >= held_columns) return Value();
    if (range != nullptr) return range->at(r, c);
    if (array != nullptr) return array->at(r, c);
    return single;
  }
};

Arg fn_sumproduct(std::span<const Arg> args, CallContext&) {
  std::vector<Grid> grids;
  for (const Arg& arg : args) {
    Grid g;
    if (arg.is_range()) {
      if (arg.range->areas().size() != 1) return result(ErrorCode::kValue);
      const Area& area = arg.range->areas().front();
      g.range = arg.range.get();
      g.rows = area.rows();
      g.columns = area.columns();
      g.held_rows = std::min(g.rows, arg.range->rows());
      g.held_columns = std::min(g.columns, arg.range->columns());
    } else if (arg.is_array()) {
      g.array = arg.array.get();
      g.rows = g.held_rows = arg.array->rows;
      g.columns = g.held_columns = arg.array->columns;
    } else {
      g.single = arg.is_missing() ? Value() : arg.value;
      if (g.single.is_error()) return result(g.single);
    }
    if (!grids.empty() && (g.rows != grids[0].rows || g.columns != grids[0].columns)) {
      return result(ErrorCode::kValue);
    }
    grids.push_back(g);
  }
  int rows = 0, columns = 0;
  for (const Grid& g : grids) {
    rows = std::max(rows, g.held_rows);
    columns = std::max(columns, g.held_columns);
  }
  double sum = 0;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      double product = 1;
      for (const Grid& g : grids) {
        const Value cell = g.at(r, c);
        if (cell.is_error()) return result(cell);
        // Texts, booleans and blanks count as 0.
        product *= cell.is_number() ? cell.number() : 0.0;
      }
      sum += product;
    }
  }
  return result(finite_or_num(sum));
}

Arg fn_sumif(std::span<const Arg> args, CallContext& context) {
  const Arg* target = args.size() > 2 && !args[2].is_missing() ? &args[2] : &args[0];
  return evaluate_conditional(
      {ConditionalAggregate::kSum, target, true, args.subspan(0, 2)}, context);
}

Arg fn_sumifs(std::span<const Arg> args, CallContext& context) {
  return evaluate_conditional(
      {ConditionalAggregate::kSum, &args[0], false, args.subspan(1)}, context);
}

Arg fn_subtotal(std::span<const Arg> args, CallContext& context) {
  const Value code_value = number_arg(args[0], context);
  if (code_value.is_error()) return result(code_value);
  int code = static_cast<int>(std::trunc(code_value.number()));
  const SkippedRows skipped = code > 100 ? SkippedRows::kHidden : SkippedRows::kFiltered;
  if (code > 100) code -= 100;
  if (code < 1 || code > 11) return result(ErrorCode::kValue);

  std::vector<double> numbers;
  double nonblank = 0;
  for (const Arg& arg : args.subspan(1)) {
    if (!arg.is_range()) return result(ErrorCode::kValue);
    const Range& range = *arg.range;
    if (code == 3) {
      range.for_each_nonblank([&](int area, int row, int column, const Value&) {
        if (range.holds_subtotal(area, row, column)) return true;
        if (skipped_row(range, skipped, area, row)) return true;
        ++nonblank;
        return true;
      });
      continue;
    }
    if (code == 2) {
      // COUNT passes over errors instead of answering them.
      range.for_each_nonblank([&](int area, int row, int column, const Value& cell) {
        if (range.holds_subtotal(area, row, column)) return true;
        if (skipped_row(range, skipped, area, row)) return true;
        if (cell.is_number()) numbers.push_back(cell.number());
        return true;
      });
      continue;
    }
    if (auto e = gather_subtotal_numbers(range, skipped, numbers)) return result(*e);
  }
  switch (code) {
    case 1: return result(average_of(numbers));
    case 2: return result(static_cast<double>(numbers.size()));
    case 3: return result(nonblank);
    case 4: return result(maximum_of(numbers));
    case 5: return result(minimum_of(numbers));
    case 6: return result(product_of(numbers));
    case 7: return result(deviation_of(numbers, true));
    case 8: return result(deviation_of(numbers, false));
    case 9: return result(sum_of(numbers));
    case 10: return result(variance_of(numbers, true));
    case 11: return result(variance_of(numbers, false));
  }
  return result(ErrorCode::kValue);
}

}  // namespace

void register_math_functions(FunctionRegistry& registry) {
  registry.add({"SUM", 1, -1}, fn_sum);
  registry.add({"PRODUCT", 1, -1}, fn_product);
  registry.add({"SUMIF", 2, 3}, fn_sumif);
  registry.add({"SUMIFS", 3, -1}, fn_sumifs);
  registry.add({"SUMPRODUCT", 1, -1}, fn_sumproduct);
  registry.add({"ROUND", 2, 2}, round_function<half_away>);
  registry.add({"ROUNDUP", 2, 2}, round_function<away>);
  registry.add({"ROUNDDOWN", 2, 2}, round_function<toward>);
  registry.add({"TRUNC", 1, 2}, fn_trunc);
  registry.add({"INT", 1, 1}, unary<int_of>);
  registry.add({"ABS", 1, 1}, unary<abs_of>);
  registry.add({"SIGN", 1, 1}, unary<sign_of>);
  registry.add({"SQRT", 1, 1}, unary<sqrt_of>);
  registry.add({"EXP", 1, 1}, unary<exp_of>);
  registry.add({"LN", 1, 1}, unary<ln_of>);
  registry.add({"LOG10", 1, 1}, unary<log10_of>);
  registry.add({"LOG", 1, 2}, fn_log);
  registry.add({"MOD", 2, 2}, fn_mod);
  registry.add({"POWER", 2, 2}, fn_power);
  registry.add({"PI", 0, 0}, fn_pi);
  registry.add({"CEILING", 2, 2}, fn_ceiling);
  registry.add({"FLOOR", 2, 2}, fn_floor);
  registry.add({"CEILING.MATH", 1, 3}, fn_ceiling_math);
  registry.add({"FLOOR.MATH", 1, 3}, fn_floor_math);
  registry.add({"SUBTOTAL", 2, -1}, fn_subtotal);
}

}  // namespace kalvora::calc
