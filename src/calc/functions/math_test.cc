// Tests of the math functions.
//
// Where LibreOffice answers otherwise than Excel, these tests follow Excel:
//
// | Case                          | Excel    | LibreOffice | Why Excel's answer stands          |
// |-------------------------------|----------|-------------|------------------------------------|
// | SUM("3",TRUE)                 | 4        | #VALUE!     | typed texts and booleans coerce    |
// | SUM over a cell holding TRUE  | skipped  | adds 1      | LibreOffice's booleans are numbers |
// | POWER(0,0)                    | #NUM!    | 1           | Excel's reference for POWER        |
// | POWER(0,-1)                   | #DIV/0!  | #NUM!       | Excel's reference for POWER        |
// | POWER(-8,1/3)                 | #NUM!    | -2          | no odd roots of negatives in Excel |
// | LOG(x,1)                      | #DIV/0!  | #NUM!       | the logarithm of the base is 0     |
// | FLOOR(5,0)                    | #DIV/0!  | #NUM!       | Excel's reference for FLOOR        |
// | SUBTOTAL(12,...)              | #VALUE!  | #NUM!       | Excel's reference for SUBTOTAL     |
// | MOD(1E+20,3)                  | #NUM!    | 0           | no bits left for the remainder     |
// | SUMIFS ranges of two shapes   | #VALUE!  | #NUM!       | Excel's reference for SUMIFS       |
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "calc/testing/fake_range.h"
#include "calc/testing/function_cases.h"
#include "calc/testing/print_value.h"

namespace kalvora::calc {
namespace {

using testing::call_value;
using testing::column_arg;
using testing::describe_value;
using testing::FakeRange;
using testing::keyed;
using testing::range_arg;
using testing::same_value;
using testing::v;

constexpr ErrorCode kDiv0 = ErrorCode::kDiv0;
constexpr ErrorCode kNum = ErrorCode::kNum;
constexpr ErrorCode kValue = ErrorCode::kValue;
constexpr ErrorCode kNA = ErrorCode::kNA;

using Case = testing::FunctionCase;

void check(const std::vector<Case>& cases) {
  testing::check_function_cases(cases);
}

TEST(Sum, SkipsTextsAndBooleansInRangesAndCoercesTypedValues) {
  check({
      {"numbers", "SUM", {v(1.0), v(2.5), v(-0.5)}, 3.0},
      {"typed text and boolean", "SUM", {v("3"), v(true)}, 4.0},
      {"typed text that is no number", "SUM", {v(1.0), v("abc")}, kValue},
      {"range skips texts, booleans, blanks",
       "SUM", {column_arg({1.0, "5", true, Value(), 2.0})}, 3.0},
      {"one text cell", "SUM", {column_arg({"3"})}, 0.0},
      {"array skips texts and booleans", "SUM", {Arg::of(Array{1, 3, {1.0, "2", true}})}, 1.0},
      {"error in a range", "SUM", {column_arg({1.0, ErrorCode::kNA, kDiv0})}, kNA},
      {"typed error", "SUM", {v(1.0), v(kDiv0)}, kDiv0},
      {"missing argument", "SUM", {v(2.0), Arg::missing()}, 2.0},
      {"dates are numbers", "SUM", {v("1/1/2020"), v(1.0)}, 43832.0},
      {"empty range", "SUM", {column_arg({Value(), Value()})}, 0.0},
      {"product", "PRODUCT", {v(2.0), column_arg({3.0, "x", 4.0})}, 24.0},
      {"product of nothing", "PRODUCT", {column_arg({"x"})}, 0.0},
  });
}

TEST(Rounding, RoundsAsTheSpreadsheetShowsTheNumber) {
  check({
      {"half away from zero", "ROUND", {v(2.5), v(0.0)}, 3.0},
      {"negative half", "ROUND", {v(-2.5), v(0.0)}, -3.0},
      {"2.675 to cents", "ROUND", {v(2.675), v(2.0)}, 2.68},
      {"1.005 to cents", "ROUND", {v(1.005), v(2.0)}, 1.01},
      {"-1.005 to cents", "ROUND", {v(-1.005), v(2.0)}, -1.01},
      {"hundreds", "ROUND", {v(1234.5), v(-2.0)}, 1200.0},
      {"digits truncated", "ROUND", {v(1.25), v(1.9)}, 1.3},
      {"missing digits", "ROUND", {v(1.5), Arg::missing()}, 2.0},
      {"text number", "ROUND", {v("2.45"), v(1.0)}, 2.5},
      {"text", "ROUND", {v("x"), v(1.0)}, kValue},
      {"error digits", "ROUND", {v(1.0), v(kNA)}, kNA},
      {"up, away from zero", "ROUNDUP", {v(-2.1), v(0.0)}, -3.0},
      {"up keeps 0.1+0.2 at 0.3", "ROUNDUP", {v(0.1 + 0.2), v(1.0)}, 0.3},
      {"up tens", "ROUNDUP", {v(31.0), v(-1.0)}, 40.0},
      {"down, towards zero", "ROUNDDOWN", {v(-3.7), v(0.0)}, -3.0},
      {"down to a decimal", "ROUNDDOWN", {v(2.99), v(1.0)}, 2.9},
      {"trunc", "TRUNC", {v(-2.567), v(2.0)}, -2.56},
      {"trunc without digits", "TRUNC", {v(8.9)}, 8.0},
      {"trunc of a huge number", "TRUNC", {v(1e20), v(2.0)}, 1e20},
      {"int rounds down", "INT", {v(-2.5)}, -3.0},
      {"int of a positive", "INT", {v(8.9)}, 8.0},
      {"int of a quotient a bit short", "INT", {v(0.3 / 0.1)}, 3.0},
      {"int of TRUE", "INT", {v(true)}, 1.0},
  });
}

TEST(Multiples, CeilingAndFloorFollowTheSignsOfNumberAndStep) {
  check({
      {"ceiling", "CEILING", {v(4.2), v(0.5)}, 4.5},
      {"ceiling of 0.1+0.2", "CEILING", {v(0.1 + 0.2), v(0.1)}, 0.3},
      {"ceiling negative, positive step", "CEILING", {v(-2.5), v(2.0)}, -2.0},
      {"ceiling negative, negative step", "CEILING", {v(-2.5), v(-2.0)}, -4.0},
      {"ceiling positive, negative step", "CEILING", {v(2.5), v(-2.0)}, kNum},
      {"ceiling step 0", "CEILING", {v(5.0), v(0.0)}, 0.0},
      {"floor", "FLOOR", {v(0.3), v(0.1)}, 0.3},
      {"floor of 1 by 0.1", "FLOOR", {v(1.0), v(0.1)}, 1.0},
      {"floor negative, positive step", "FLOOR", {v(-2.5), v(2.0)}, -4.0},
      {"floor negative, negative step", "FLOOR", {v(-2.5), v(-2.0)}, -2.0},
      {"floor positive, negative step", "FLOOR", {v(2.5), v(-2.0)}, kNum},
      {"floor step 0", "FLOOR", {v(5.0), v(0.0)}, kDiv0},
      {"floor of 0 by 0", "FLOOR", {v(0.0), v(0.0)}, 0.0},
      {"ceiling.math default", "CEILING.MATH", {v(-2.5)}, -2.0},
      {"ceiling.math away from zero", "CEILING.MATH", {v(-2.5), v(2.0), v(1.0)}, -4.0},
      {"ceiling.math negative step", "CEILING.MATH", {v(2.5), v(-2.0)}, 4.0},
      {"ceiling.math step 0", "CEILING.MATH", {v(2.5), v(0.0)}, 0.0},
      {"ceiling.math as stored", "_xlfn.CEILING.MATH", {v(6.3)}, 7.0},
      {"floor.math default", "FLOOR.MATH", {v(-2.5)}, -3.0},
      {"floor.math towards zero", "FLOOR.MATH", {v(-2.5), v(2.0), v(1.0)}, -2.0},
      {"floor.math negative step", "FLOOR.MATH", {v(2.5), v(-2.0)}, 2.0},
      {"floor.math text", "FLOOR.MATH", {v("x")}, kValue},
  });
}

TEST(Arithmetic, AnswersExcelsErrorsOutsideEachDomain) {
  check({
      {"mod", "MOD", {v(10.0), v(3.0)}, 1.0},
      {"mod takes the divisor's sign", "MOD", {v(-3.0), v(2.0)}, 1.0},
      {"mod negative divisor", "MOD", {v(3.0), v(-2.0)}, -1.0},
      {"mod fraction", "MOD", {v(7.5), v(-2.0)}, -0.5},
      {"mod whole quotient a bit short", "MOD", {v(0.3), v(0.1)}, 0.0},
      {"mod whole negative quotient", "MOD", {v(-0.3), v(0.1)}, 0.0},
      {"mod by zero", "MOD", {v(5.0), v(0.0)}, kDiv0},
      {"mod of a huge quotient", "MOD", {v(1e20), v(3.0)}, kNum},
      {"abs", "ABS", {v(-3.0)}, 3.0},
      {"sign", "SIGN", {v(-2.0)}, -1.0},
      {"sign of 0", "SIGN", {v(0.0)}, 0.0},
      {"sign of blank", "SIGN", {v(Value())}, 0.0},
      {"sqrt", "SQRT", {v(16.0)}, 4.0},
      {"sqrt of a negative", "SQRT", {v(-1.0)}, kNum},
      {"power", "POWER", {v(2.0), v(-1.0)}, 0.5},
      {"power 0^0", "POWER", {v(0.0), v(0.0)}, kNum},
      {"power 0^-1", "POWER", {v(0.0), v(-1.0)}, kDiv0},
      {"power odd root of a negative", "POWER", {v(-8.0), v(1.0 / 3)}, kNum},
      {"power whole exponent of a negative", "POWER", {v(-2.0), v(3.0)}, -8.0},
      {"power overflow", "POWER", {v(10.0), v(400.0)}, kNum},
      {"exp", "EXP", {v(1.0)}, std::numbers::e},
      {"exp overflow", "EXP", {v(1000.0)}, kNum},
      {"ln", "LN", {v(std::numbers::e)}, 1.0},
      {"ln of 0", "LN", {v(0.0)}, kNum},
      {"log default base", "LOG", {v(100.0)}, 2.0},
      {"log base 2", "LOG", {v(8.0), v(2.0)}, 3.0},
      {"log base 1", "LOG", {v(1.0), v(1.0)}, kDiv0},
      {"log of a negative", "LOG", {v(-1.0), v(2.0)}, kNum},
      {"log10", "LOG10", {v(0.001)}, -3.0},
      {"log10 of 0", "LOG10", {v(0.0)}, kNum},
      {"pi", "PI", {}, std::numbers::pi},
      {"error passes", "ABS", {v(kNA)}, kNA},
      {"text is no number", "SQRT", {v("four")}, kValue},
      {"one cell read by intersection", "ABS", {column_arg({-4.0})}, 4.0},
  });
}

TEST(Sumproduct, MultipliesCellByCellWithNonNumbersAsZero) {
  check({
      {"two columns", "SUMPRODUCT", {column_arg({5.0, "5", 6.0}), column_arg({5.0, "5", 6.0})}, 61.0},
      {"arrays", "SUMPRODUCT", {Arg::of(Array{1, 2, {1.0, 2.0}}), Arg::of(Array{1, 2, {3.0, "x"}})}, 3.0},
      {"booleans and blanks count 0",
       "SUMPRODUCT", {column_arg({true, Value(), 2.0}), column_arg({1.0, 1.0, 1.0})}, 2.0},
      {"one array sums", "SUMPRODUCT", {Arg::of(Array{2, 1, {1.0, 1.0}})}, 2.0},
      {"shapes differ", "SUMPRODUCT", {column_arg({1.0, 2.0, 3.0}), column_arg({1.0, 2.0})}, kValue},
      {"row against column",
       "SUMPRODUCT", {range_arg({{1.0, 2.0}}), column_arg({1.0, 2.0})}, kValue},
      {"error in a cell", "SUMPRODUCT", {column_arg({1.0, kDiv0}), column_arg({1.0, 2.0})}, kDiv0},
      {"single value", "SUMPRODUCT", {v(5.0)}, 5.0},
  });
}

// A column A of centres and B of amounts, C of statuses.
std::vector<Arg> sumif_args(Value criterion, bool with_sum_range = true) {
  std::vector<Arg> args = {keyed({{5.0}, {"5"}, {6.0}, {"abc"}, {Value()}}, "A"), v(criterion)};
  if (with_sum_range) args.push_back(keyed({{1.0}, {kDiv0}, {3.0}, {"x"}, {5.0}}, "B"));
  return args;
}

TEST(Sumif, AddsTheSumRangeWhereTheCriterionMatches) {
  check({
      {"greater than", "SUMIF", sumif_args(">4"), 4.0},
      {"an error among the matched cells", "SUMIF", sumif_args("5"), kDiv0},
      {"text matched, text summed as nothing", "SUMIF", sumif_args("abc"), 0.0},
      {"blank criteria cells", "SUMIF", sumif_args(""), 5.0},
      {"no sum range: the criteria range", "SUMIF", sumif_args(">4", false), 11.0},
      {"missing sum range",
       "SUMIF", {keyed({{1.0}, {2.0}}, "A"), v("<2"), Arg::missing()}, 1.0},
      {"criterion is an error", "SUMIF", sumif_args(kNA), kNA},
      {"range that is no reference", "SUMIF", {v(1.0), v(1.0)}, kValue},
      {"date criterion",
       "SUMIF", {keyed({{43831.0}, {43832.0}}, "D"), v(">=1/1/2020"), keyed({{1.0}, {2.0}}, "E")}, 3.0},
  });
}

TEST(Sumifs, NeedsEveryCriterionAndRangesOfOneShape) {
  const Arg amounts = keyed({{1.0}, {2.0}, {4.0}, {8.0}}, "amounts");
  const Arg centres = keyed({{"Lyon"}, {"lyon"}, {"Nantes"}, {"Lyon"}}, "centres");
  const Arg status = keyed({{"in"}, {"out"}, {"in"}, {"in"}}, "status");
  const Arg short_status = keyed({{"in"}, {"out"}}, "short");
  check({
      {"two criteria", "SUMIFS", {amounts, centres, v("LYON"), status, v("in")}, 9.0},
      {"one criterion", "SUMIFS", {amounts, centres, v("L*")}, 11.0},
      {"a criterion on the summed range", "SUMIFS", {amounts, amounts, v(">=2"), amounts, v("<8")}, 6.0},
      {"nothing matches", "SUMIFS", {amounts, centres, v("Paris")}, 0.0},
      {"shapes differ", "SUMIFS", {amounts, short_status, v("in")}, kValue},
      {"a criterion without its range", "SUMIFS", {amounts, centres, v("Lyon"), status}, kValue},
      {"array of criteria, first result",
       "SUMIFS", {amounts, centres, Arg::of(Array{1, 2, {"Nantes", "Lyon"}})}, 4.0},
  });
}

TEST(Sumif, GivesOneResultPerCriterionOfAnArray) {
  const Arg result = testing::call(
      "SUMIF", {keyed({{"a"}, {"b"}, {"a"}}, "A"), Arg::of(Array{2, 1, {"a", "b"}}),
                keyed({{1.0}, {2.0}, {4.0}}, "B")});
  ASSERT_TRUE(result.is_array());
  ASSERT_EQ(result.array->rows, 2);
  ASSERT_EQ(result.array->columns, 1);
  EXPECT_TRUE(same_value(result.array->at(0, 0), 5.0));
  EXPECT_TRUE(same_value(result.array->at(1, 0), 2.0));
}

TEST(Subtotal, SkipsNestedSubtotalsFilteredRowsAndForHundredsHiddenRows) {
  // Numbers 1, 2, 3, 10 once the subtotal cell and the rows a filter hides
  // are left out (every code); 1, 3, 10 once the row hidden by hand is too
  // (101-111 only).
  auto make = [] {
    auto range = std::make_shared<FakeRange>(std::vector<std::vector<Value>>{
        {1.0}, {2.0}, {3.0}, {6.0}, {"x"}, {true}, {10.0}, {100.0}, {"y"}});
    range->mark_subtotal(3, 0);  // 6 is the subtotal of the three above
    range->hide_row(1);
    range->filter_row(7).filter_row(8);
    return Arg::of(std::shared_ptr<const Range>(range));
  };
  struct SubCase {
    double code;
    Value expected;
  };
  const SubCase cases[] = {
      {1, 4.0},          {2, 4.0},     {3, 6.0},           {4, 10.0},
      {5, 1.0},          {6, 60.0},    {7, std::sqrt(50.0 / 3)}, {8, std::sqrt(12.5)},
      {9, 16.0},         {10, 50.0 / 3},   {11, 12.5},
      {101, 14.0 / 3},   {102, 3.0},   {103, 5.0},         {104, 10.0},
      {105, 1.0},        {106, 30.0},  {109, 14.0},        {111, 402.0 / 27},
      {0, kValue},       {12, kValue}, {100, kValue},      {112, kValue},
      {9.7, 16.0},
  };
  for (const SubCase& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_TRUE(same_value(call_value("SUBTOTAL", {v(c.code), make()}), c.expected));
  }
}

TEST(Subtotal, PassesErrorsOnExceptForTheCounts) {
  const Arg with_error = column_arg({1.0, kDiv0, 3.0});
  check({
      {"sum", "SUBTOTAL", {v(9.0), with_error}, kDiv0},
      {"count", "SUBTOTAL", {v(2.0), with_error}, 2.0},
      {"counta", "SUBTOTAL", {v(3.0), with_error}, 3.0},
      {"average of nothing", "SUBTOTAL", {v(101.0), column_arg({"x"})}, kDiv0},
      {"several ranges", "SUBTOTAL", {v(9.0), column_arg({1.0}), column_arg({2.0, 3.0})}, 6.0},
      {"a value is no reference", "SUBTOTAL", {v(9.0), v(1.0)}, kValue},
      {"code is an error", "SUBTOTAL", {v(kNA), column_arg({1.0})}, kNA},
  });
}

}  // namespace
}  // namespace kalvora::calc
