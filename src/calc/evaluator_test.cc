// Where Excel and LibreOffice differ, these tests follow Excel:
//
// | Formula               | Excel     | LibreOffice | Why                                      |
// |-----------------------|-----------|-------------|------------------------------------------|
// | "z"<FALSE             | TRUE      | FALSE       | Excel orders numbers < texts < booleans; |
// |                       |           |             | LibreOffice takes booleans as numbers    |
// | 0^0                   | #NUM!     | 1           | Excel's POWER has no value there         |
// | 0^-1                  | #DIV/0!   | #NUM!       | Excel's documented result                |
// | (-8)^(1/3)            | #NUM!     | -2          | Excel takes no odd roots of negatives    |
// | SUM(A1:A2 C1:C2)      | #NULL!    | #REF!       | Excel's empty intersection is #NULL!     |
// | SUMPRODUCT(D1:D2+D1:D3) | #N/A    | sum of the  | Excel fills the cells past the smaller   |
// |                       |           | pairs       | side with #N/A                           |
// | "a"&TRUE              | "aTRUE"   | "a1"        | LibreOffice's booleans are numbers       |
// | ROWS(T[#All])         | 4         | #NAME?      | LibreOffice misreads the item alone      |
// | {1,2} entered normally| left      | 1           | Excel 365 spills it over two cells       |
// | MATCH(1,(C1:C3="y")*1,0) entered normally, row 9 | the cell of row 9 (#VALUE!) | 2 |      |
// |                       | Excel reads arrays there only in array formulas (LibreOffice always) |
// | INDEX((C1:C3="y")*D1:D3,2) entered normally | 2 | #VALUE!  | Excel's INDEX takes an array there |
#include "calc/evaluator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "calc/ast.h"
#include "calc/coercion.h"
#include "calc/testing/fake_model.h"
#include "calc/testing/print_value.h"

namespace kalvora::calc {
namespace {

using testing::FakeModel;

// A few functions of our own, so that the evaluator is tested apart from the
// families.
Arg test_sum(std::span<const Arg> args, CallContext& context) {
  double total = 0;
  for (const Arg& a : args) {
    if (a.is_range()) {
      Value error;
      a.range->for_each_nonblank([&](int, int, int, const Value& v) {
        if (v.is_error()) {
          error = v;
          return false;
        }
        if (v.is_number()) total += v.number();
        return true;
      });
      if (error.is_error()) return Arg::of(error);
    } else if (a.is_array()) {
      for (const Value& v : a.array->values) {
        if (v.is_error()) return Arg::of(v);
        if (v.is_number()) total += v.number();
      }
    } else {
      const Value n = to_number(scalar(a, context));
      if (n.is_error()) return Arg::of(n);
      total += n.number();
    }
  }
  return Arg::of(Value(total));
}

Arg test_count(std::span<const Arg> args, CallContext&) {
  int count = 0;
  args[0].range->for_each_nonblank([&](int, int, int, const Value& v) {
    if (v.is_number()) ++count;
    return true;
  });
  return Arg::of(Value(count));
}

Arg test_rows(std::span<const Arg> args, CallContext&) {
  if (!args[0].is_range()) return Arg::of(Value(ErrorCode::kValue));
  return Arg::of(Value(args[0].range->areas().front().rows()));
}

// The rows a function loops over.
Arg test_height(std::span<const Arg> args, CallContext&) {
  return Arg::of(Value(args[0].range->rows()));
}

// The sum of the numbers of a range but those holding a subtotal and those
// on the rows `skipped` names.
template <bool (Range::*skipped)(int area, int row) const>
Arg sum_of_rows_not_skipped(std::span<const Arg> args, CallContext&) {
  const Range& r = *args[0].range;
  double total = 0;
  r.for_each_nonblank([&](int area, int row, int column, const Value& v) {
    if (!(r.*skipped)(area, row) && !r.holds_subtotal(area, row, column) && v.is_number()) {
      total += v.number();
    }
    return true;
  });
  return Arg::of(Value(total));
}

// Leaving out the rows hidden either way, or only those a filter hides.
constexpr FunctionImpl test_visible_sum = sum_of_rows_not_skipped<&Range::row_hidden>;
constexpr FunctionImpl test_unfiltered_sum = sum_of_rows_not_skipped<&Range::row_filtered>;

// An array of the argument's values, to see what the evaluator passed.
Arg test_as_array(std::span<const Arg> args, CallContext&) {
  if (args[0].is_array()) return args[0];
  Array a;
  a.rows = a.columns = 1;
  a.values.push_back(args[0].is_value() ? args[0].value : Value(ErrorCode::kValue));
  return Arg::of(std::move(a));
}

Arg test_first(std::span<const Arg> args, CallContext&) { return args[0]; }

std::atomic<int> ticks{0};
Arg test_tick(std::span<const Arg>, CallContext&) { return Arg::of(Value(++ticks)); }

std::atomic<int> cache_fills{0};
Arg test_cached(std::span<const Arg>, CallContext& context) {
  return Arg::of(Value(context.cache->get<int>("answer", [] {
    ++cache_fills;
    return 42;
  })));
}

Arg test_is_error(std::span<const Arg> args, CallContext& context) {
  return Arg::of(Value(scalar(args[0], context).is_error()));
}

// A case the function cannot decide, as TEXT with a format whose text in
// Excel is not known.
Arg test_unsure(std::span<const Arg>, CallContext&) { throw CaseNotComputed{}; }

const FunctionRegistry& test_functions() {
  static const FunctionRegistry registry = [] {
    FunctionRegistry r;
    r.add({"SUM", 1, -1}, test_sum);
    r.add({"SUMPRODUCT", 1, -1}, test_sum);
    r.add({"SUBTOTAL", 1, 1}, test_sum);
    r.add({"COUNT", 1, 1}, test_count);
    r.add({"ROWS", 1, 1}, test_rows);
    r.add({"HEIGHT", 1, 1}, test_height);
    r.add({"VISIBLESUM", 1, 1}, test_visible_sum);
    r.add({"UNFILTEREDSUM", 1, 1}, test_unfiltered_sum);
    r.add({"ASARRAY", 1, 1}, test_as_array);
    r.add({"TICK", 0, 0}, test_tick);
    r.add({"CACHED", 0, 0}, test_cached);
    r.add({"ISERROR", 1, 1}, test_is_error);
    r.add({"UNSURE", 0, 0}, test_unsure);
    r.add({"AGGREGATE", 1, -1}, test_sum);
    r.add({"INDEX", 1, 3}, test_first);
    r.add({"MATCH", 1, 3}, test_first);
    r.add({"LOOKUP", 1, 3}, test_sum);
    r.add({"IFS", 2, -1}, test_sum);  // only to see the _xlfn. prefix found
    return r;
  }();
  return registry;
}

std::string describe(const FormulaResult* r) {
  if (r == nullptr) return "no formula";
  if (!r->value) return "left " + std::to_string(static_cast<int>(r->left));
  return testing::describe_value(*r->value);
}

struct Case {
  std::string cell;
  std::string formula;
  Value expected;
};

// Evaluates each case's formula in its cell of `model` (sheet 0) and checks
// its value.
void expect_values(FakeModel model, const std::vector<Case>& cases,
                   const FunctionRegistry& functions = test_functions()) {
  for (const Case& c : cases) model.set(c.cell, "=" + c.formula);
  const EvaluationResults results = evaluate_workbook(model, functions);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell + ": " + c.formula);
    const auto [row, column] = FakeModel::position(c.cell);
    const FormulaResult* r = results.find(0, row, column);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->value.has_value()) << describe(r);
    if (c.expected.is_number() && r->value->is_number()) {
      EXPECT_NEAR(r->value->number(), c.expected.number(), 1e-12);
    } else {
      EXPECT_EQ(*r->value, c.expected) << describe(r);
    }
  }
}

FakeModel values_model() {
  FakeModel m({"Sheet1", "Data", "My Data"});
  m.set("A1", 1.0).set("A2", 2.0).set("A3", "abc").set("A4", true).set("A6", "5");
  m.set("B1", ErrorCode::kDiv0).set("B2", 10.0).set("B3", 20.0);
  m.set("C1", "x").set("C2", "y").set("C3", "x");
  m.set(1, "A1", 7.0).set(2, "B2", "far");
  return m;
}

TEST(Evaluator, AppliesOperatorsWithExcelsPrecedenceAndCoercions) {
  expect_values(values_model(), {
      {"H1", "1+2*3", 7.0},
      {"H2", "-2^2", 4.0},
      {"H3", "2^3^2", 64.0},
      {"H4", "10%", 0.1},
      {"H5", "A1+A6", 6.0},           // "5" reads as 5
      {"H6", "A3+1", ErrorCode::kValue},
      {"H7", "A5+1", 1.0},            // empty is 0
      {"H8", "A5&\"x\"", "x"},        // and "" in text
      {"H9", "A4+1", 2.0},
      {"H10", "1/0", ErrorCode::kDiv0},
      {"H11", "B1+A3", ErrorCode::kDiv0},  // errors pass on left to right
      {"H12", "A3+B1", ErrorCode::kDiv0},  // an error before a conversion
      {"H31", "\"a\"+#N/A", ErrorCode::kNA},
      {"H32", "A3&B1", ErrorCode::kDiv0},
      {"H33", "A3*2", ErrorCode::kValue},
      {"H13", "\"a\"=\"A\"", true},
      {"H14", "1<\"a\"", true},       // numbers before texts before booleans
      {"H15", "\"z\"<FALSE", true},
      {"H16", "A5=0", true},
      {"H17", "A5=\"\"", true},
      {"H18", "A6=5", false},
      {"H19", "1&2", "12"},
      {"H20", "0^0", ErrorCode::kNum},
      {"H21", "(-8)^(1/3)", ErrorCode::kNum},
      {"H22", "1E+308*10", ErrorCode::kNum},
      {"H23", "A50", 0.0},            // an empty cell shows 0
      {"H24", "1/3&\"\"", "0.333333333333333"},
      {"H25", "B1=1", ErrorCode::kDiv0},
      {"H26", "-A6", -5.0},
      {"H27", "\"a\"&TRUE", "aTRUE"},
      {"H28", "#N/A", ErrorCode::kNA},
      {"H29", "0^-1", ErrorCode::kDiv0},
      {"H30", "(1+2)*3", 9.0},
      // Numbers that agree to about 15 significant digits compare equal.
      {"H34", "0.1+0.2=0.3", true},
      {"H35", "0.1+0.2<>0.3", false},
      {"H36", "0.1+0.2>0.3", false},
      {"H37", "0.3<=0.1+0.2", true},
      {"H38", "1+1E-13=1", false},
      {"H39", "1+1E-13>1", true},
      {"H40", "1E-300=0", false},
      {"H41", "-0.3=-(0.1+0.2)", true},
  });
}

TEST(Evaluator, ShowsNoNegativeZero) {
  FakeModel m;
  m.set("A1", "=-0").set("A2", "=0*-1");
  const EvaluationResults r = evaluate_workbook(m, test_functions());
  for (int row : {1, 2}) {
    SCOPED_TRACE(row);
    EXPECT_FALSE(std::signbit(r.find(0, row, 1)->value->number()));
  }
}

TEST(Evaluator, ResolvesReferencesAndIntersections) {
  expect_values(values_model(), {
      {"D2", "B1:B3*2", 20.0},              // the cell in the formula's row
      {"D3", "B1:B3", 20.0},
      {"D9", "B1:B3+1", ErrorCode::kValue}, // no cell in row 9
      {"B9", "B2:C2", 10.0},                // the cell in the formula's column
      {"E1", "SUM(B1:B3 B2:C3)", 30.0},
      {"E2", "SUM(A1:A2 C1:C2)", ErrorCode::kNull},
      {"E3", "SUM((A1,A2,B2))", 13.0},
      {"E4", "Data!A1*2", 14.0},
      {"E5", "'my data'!B2", "far"},        // sheet names in any case
      {"E6", "Nope!A1", ErrorCode::kRef},
      {"E7", "SUM($B$2:B3)", 30.0},
      {"E8", "SUM(B3:B2)", 30.0},
      {"E9", "ROWS(A:A)", static_cast<double>(CALC_MAX_ROWS)},
      {"E10", "SUM(Data!1:1)", 7.0},
      {"E11", "SUM(A2:B2:B3)", 32.0},
      {"E12", "Sheet1!#REF!", ErrorCode::kRef},
  });
}

TEST(Evaluator, ReadsDefinedNamesByScope) {
  FakeModel m({"Sheet1", "Other"});
  m.set("A1", 3.0).set("A2", 4.0);
  m.add_name("Rate", "Sheet1!$A$2");
  m.add_name("Rate", "0.5", 1);  // Other's own Rate
  m.add_name("Greeting", "\"hi\"");
  m.add_name("Twice", "Sheet1!$A$1*2");
  m.add_name("Both", "Sheet1!$A$1:$A$2");
  m.add_name("Broken", "1+");
  // Relative references in a name count from A1: $A1 is column A of the
  // row that uses the name.
  m.add_name("RowStart", "Sheet1!$A1:$A1");
  m.set(1, "B1", "=Rate*10").set(1, "B2", "=Sheet1!Rate").set(1, "B3", "=Other!Rate");
  expect_values(m, {
      {"C1", "Rate*10", 40.0},
      {"C2", "Greeting&\"!\"", "hi!"},
      {"C3", "Twice+1", 7.0},
      {"C4", "SUM(Both)", 7.0},
      {"C5", "Nope", ErrorCode::kName},
      {"C6", "Other!Rate", 0.5},
      {"D2", "SUM(RowStart)", 4.0},
  });
  const EvaluationResults r = evaluate_workbook(m, test_functions());
  EXPECT_EQ(*r.find(1, 1, 2)->value, Value(5.0));
  EXPECT_EQ(*r.find(1, 2, 2)->value, Value(ErrorCode::kName));  // Sheet1 has no Rate of its own
  EXPECT_EQ(*r.find(1, 3, 2)->value, Value(0.5));
}

TEST(Evaluator, ResolvesStructuredReferences) {
  // T at E1:G4: a header row, data rows 2-4, columns Id, Qty, Unit price.
  FakeModel m;
  m.set("E1", "Id").set("F1", "Qty").set("G1", "Unit price");
  for (int r = 2; r <= 4; ++r) {
    m.set("E" + std::to_string(r), static_cast<double>(r - 1));
    m.set("F" + std::to_string(r), static_cast<double>(r * 10));
    m.set("G" + std::to_string(r), 2.0);
  }
  m.add_table(ModelTable{"T", 0, Area{0, 1, 5, 4, 8}, {"Id", "Qty", "Unit price", "Total"}, 1, 0});
  expect_values(m, {
      {"H2", "[@Qty]*[@[Unit price]]", 40.0},
      {"H3", "T[[#This Row],[Qty]]*2", 60.0},
      {"H4", "t[@qty]", 40.0},
      {"A1", "SUM(T[Qty])", 90.0},
      {"A2", "ROWS(T[#All])", 4.0},
      {"A3", "T[[#Headers],[Unit price]]", "Unit price"},
      {"A4", "SUM(T[[Qty]:[Unit price]])", 96.0},
      {"A5", "SUM(T[Total])", 40.0 + 60.0 + 40.0},
      {"A6", "T[@Qty]", ErrorCode::kValue},  // outside the table's rows
      {"A7", "T[Nope]", ErrorCode::kRef},
      {"A8", "T[#Totals]", ErrorCode::kRef},
      {"A9", "ROWS(T[])", 3.0},
      {"A10", "Missing[Qty]", ErrorCode::kRef},
      // The table's name alone is its data rows.
      {"A11", "ROWS(T)", 3.0},
      {"A12", "SUM(t)-SUM(T[Id])", 6.0 + 90.0 + 140.0},  // any case
      {"A13", "SUM(T)", 6.0 + 90.0 + 6.0 + 140.0},
      {"A14", "Missing", ErrorCode::kName},
  });
}

TEST(Evaluator, LeavesToTheSpreadsheetWhatItCannotCompute) {
  struct LeftCase {
    std::string cell, formula;
    LeftReason reason;
  };
  const std::vector<LeftCase> cases = {
      {"A1", "TODAY()", LeftReason::kVolatile},
      {"A2", "A1+1", LeftReason::kDependency},
      {"A3", "SUM(A1:A2)*2", LeftReason::kDependency},
      {"A4", "_xlfn.RANDARRAY(2)", LeftReason::kVolatile},
      {"A5", "OFFSET(G1,1,0)", LeftReason::kVolatile},
      {"A6", "FOO(1)", LeftReason::kUnknownFunction},
      {"A7", "_xlfn.XLOOKUP(1,J1:J2,J1:J2)", LeftReason::kUnknownFunction},
      {"A8", "[1]Sheet1!A1", LeftReason::kOtherWorkbook},
      {"A9", "SUM(Sheet1:Sheet2!A1)", LeftReason::kOtherWorkbook},
      {"A10", "[1]!Total*2", LeftReason::kOtherWorkbook},
      {"A11", "1+", LeftReason::kSyntax},
      {"A12", "ROWS(G1,G1)", LeftReason::kSyntax},
      {"A13", "{1,2}", LeftReason::kSpill},
      {"B1", "C1+1", LeftReason::kCircular},
      {"C1", "B1+1", LeftReason::kCircular},
      {"D1", "B1*2", LeftReason::kDependency},
      {"E5", "SUM(E:E)", LeftReason::kCircular},
      {"F1", "IF(1,2,G1)", LeftReason::kUnknownFunction},
      {"A14", "ISERROR(A1)", LeftReason::kDependency},  // even a test of it
      {"A15", "TICK()+A14", LeftReason::kDependency},
      {"A16", "Loop*2", LeftReason::kCircular},
      {"A17", "SUM(H:H)", LeftReason::kCircular},  // through H1 and its name
      {"A18", "UNSURE()", LeftReason::kUnsupported},
      {"A19", "ISERROR(UNSURE())", LeftReason::kUnsupported},  // no error to test
      {"A20", "A18+1", LeftReason::kDependency},
  };
  FakeModel m({"Sheet1", "Sheet2"});
  m.add_name("Loop", "Loop+1");
  m.add_name("Total", "Sheet1!$A$17");
  m.set("H1", "=Total");
  for (const LeftCase& c : cases) m.set(c.cell, "=" + c.formula);
  m.set("G1", "=2");
  const EvaluationResults results = evaluate_workbook(m, test_functions());
  for (const LeftCase& c : cases) {
    SCOPED_TRACE(c.cell + ": " + c.formula);
    const auto [row, column] = FakeModel::position(c.cell);
    const FormulaResult* r = results.find(0, row, column);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->value.has_value()) << describe(r);
    EXPECT_EQ(static_cast<int>(r->left), static_cast<int>(c.reason));
  }
  EXPECT_EQ(*results.find(0, 1, 7)->value, Value(2.0));
  EXPECT_EQ(results.all().size(), cases.size() + 2);
  EXPECT_EQ(results.find(0, 1, 8)->left, LeftReason::kCircular);
}

TEST(Evaluator, ComputesOperatorsOverRangesElementWiseInsideArrayArguments) {
  FakeModel m = values_model();
  m.set("D1", 1.0).set("D2", 2.0).set("D3", 3.0);
  m.set_array(0, "F1:F3", "D1:D3*10");
  m.set_array(0, "G1", "SUM(D1:D3*D1:D3)");
  m.set_array(0, "K1:K2", "D1:D3*2", /*dynamic=*/true);
  expect_values(m, {
      {"E1", "SUMPRODUCT((C1:C3=\"x\")*(D1:D3))", 4.0},
      {"E2", "SUMPRODUCT((C1:C3=\"X\")*D1:D3*{1;1;10})", 31.0},
      {"E3", "SUMPRODUCT(D1:D3*{1,2})", 6.0 + 12.0},  // a column against a row
      {"E4", "SUMPRODUCT(D1:D2+D1:D3)", ErrorCode::kNA},  // sizes differ: #N/A beyond
      {"E5", "F2+F3", 50.0},        // the other cells of an array formula
      {"E6", "G1", 14.0},
      {"E7", "SUMPRODUCT(-(C1:C3=\"y\"))", -1.0},
      {"E8", "SUMPRODUCT(B1:B3*1)", ErrorCode::kDiv0},
      {"E9", "SUM(D1:D3*1)", ErrorCode::kValue},  // a scalar place: row 9 has no cell
      // INDEX's array and LOOKUP's vectors take arrays in any formula;
      // MATCH's lookup array only in an array formula, as in Excel.
      {"E10", "SUM(INDEX(D1:D3*2))", 12.0},
      {"E11", "LOOKUP(1,D1:D3*2)", 13.0},
      {"A20", "SUM(D1:INDEX(G1,1))", 1.0 + 4.0 + 10.0 + 14.0},
      {"E12", "LOOKUP(D1:D3*2,1)", ErrorCode::kValue},
      {"E13", "SUM(MATCH(D1:D3*2))", ErrorCode::kValue},
  });
  const EvaluationResults r = evaluate_workbook(m, test_functions());
  EXPECT_EQ(*r.find(0, 1, 6)->value, Value(10.0));
  ASSERT_NE(r.find(0, 1, 6)->array, nullptr);
  EXPECT_EQ(r.find(0, 1, 6)->array->values, (std::vector<Value>{10.0, 20.0, 30.0}));
  EXPECT_EQ(r.find(0, 1, 7)->array, nullptr);  // G1's result is one value
  EXPECT_EQ(r.find(0, 1, 11)->left, LeftReason::kSpill);

  // A range built by an operator reaches C1, which neither side names: C1
  // is still evaluated first.
  FakeModel built;
  built.set("A1", "=SUM(B1:INDEX(D1,1))").set("B1", 1.0).set("C1", "=B1*10").set("D1", "=2");
  EXPECT_EQ(evaluate_workbook(built, test_functions()).find(0, 1, 1)->value, Value(13.0));
}

// The evaluator reads the sheet's cells in place; the other cells of an
// array formula's area are its own, met in row order by a scan even where
// the sheet holds no cell (H3) or a stale value (H4, stored 99).
TEST(Evaluator, ScansMeetArrayFormulaCellsInRowOrderBesideTheSheetsCells) {
  FakeModel m;
  m.set("H1", 7.0).set("H4", 99.0).set("H5", 6.0).set("G3", 1.0).set("I4", 2.0);
  m.set_array(0, "H2:H4", "{5;6;7}");
  const std::vector<Case> cases = {
      {"A1", "SUM(H1:H5)", 7.0 + 5.0 + 6.0 + 7.0 + 6.0},
      {"A2", "COUNTIF(H1:H5,7)", 2.0},
      {"A3", "MATCH(6,H1:H5,0)", 3.0},  // H3 before H5
      {"A4", "MATCH(7,H1:H5,0)", 1.0},
      {"A5", "SUM(H3:H4)", 13.0},
      {"A6", "SUM(G1:I5)", 31.0 + 1.0 + 2.0},
      {"A7", "COUNT(H:H)", 5.0},
      {"A8", "H4", 7.0},
      {"A9", "SUM(G3:G4,I3:I4)", 3.0},  // areas beside the array's column
      // Whole columns are scanned from a copy of the column.
      {"A10", "SUM(H:H)", 31.0},
      {"A11", "COUNTIF(H:H,7)", 2.0},
      {"A12", "COUNTIF(H:H,6)", 2.0},
  };
  // The library's own functions: their scans stop at the first match.
  expect_values(m, cases, builtin_functions());
}

TEST(Evaluator, ClipsWholeColumnsToTheCellsOfTheSheet) {
  FakeModel m;
  for (int r = 1; r <= 100000; r += 1000) m.set("A" + std::to_string(r), 1.0);
  m.set("A99999", 5.0).set("A100000", "text");
  expect_values(m, {
      {"B1", "COUNT(A:A)", 101.0},
      {"B2", "SUM(A:A)", 105.0},
      {"B3", "SUM(A99990:A1048576)", 5.0},
      {"B4", "HEIGHT(A1:A20)", 20.0},
      {"B5", "HEIGHT(A:A)", 100000.0},
      {"B6", "HEIGHT(A100001:A100020)", 20.0},  // a small area keeps its size past the cells
      {"B7", "HEIGHT(A100001:A1048576)", 0.0},
  });
  // A huge area stops at the cells too; an array past 16 million cells is
  // left rather than built.
  FakeModel wide({"Small", "Big", "Sums"});
  wide.set(0, "A1", 2.0).set(0, "B2", 3.0).set(0, "D1", "=1");
  wide.set(1, "XFD1", 1.0).set(1, "A1048576", 1.0);
  wide.set(2, "A1", "=SUMPRODUCT(Small!A1:XFD1048575*1)");
  wide.set(2, "A2", "=SUMPRODUCT(Big!A:A*Big!1:1)");
  const EvaluationResults r = evaluate_workbook(wide, test_functions());
  EXPECT_EQ(r.find(2, 1, 1)->value, Value(6.0));
  EXPECT_EQ(r.find(2, 2, 1)->left, LeftReason::kTooLarge);
}

TEST(Evaluator, EvaluatesALongChainInDependencyOrder) {
  constexpr int rows = 100000;
  FakeModel m;
  // Written bottom up, so that the model's order is no help.
  for (int r = rows; r >= 2; --r) m.set("A" + std::to_string(r), "=A" + std::to_string(r - 1) + "+1");
  m.set("A1", 1.0);
  m.set("B1", "=SUM(A:A)");
  const EvaluationResults results = evaluate_workbook(m, test_functions());
  EXPECT_EQ(*results.find(0, rows, 1)->value, Value(static_cast<double>(rows)));
  EXPECT_EQ(*results.find(0, 1, 2)->value, Value(static_cast<double>(rows) * (rows + 1) / 2));
}

// Formulas filled down or across share one parse; each still reads its own
// cells, its precedents are its own (a moved reference can close a cycle),
// and what does not move with it (absolute parts, names, the table's row)
// stays put.
TEST(Evaluator, ReadsEachCellOfAFilledFormulaFromItsOwnPlace) {
  FakeModel m;
  for (int r = 1; r <= 4; ++r) m.set("A" + std::to_string(r), static_cast<double>(r * 10));
  m.add_name("Left", "Sheet1!XFD1");  // relative: the cell left of the one that reads it
  m.add_table(ModelTable{"T", 0, Area{0, 10, 1, 13, 2}, {"Qty", "Twice"}, 1, 0});
  for (int r = 11; r <= 13; ++r) m.set("A" + std::to_string(r), static_cast<double>(r));
  // Bottom up, so that the first parse is of the last row.
  for (int r = 4; r >= 1; --r) {
    const std::string n = std::to_string(r);
    m.set("B" + n, "=A" + n + "*2");
    m.set("C" + n, "=SUM($A$1:A" + n + ")");
    m.set("D" + n, "=B" + n + "+C" + n + "+$A$1");
  }
  m.set("E1", "=B1*2").set("E2", "=B1*2");   // the same text on two rows
  m.set("F2", "=Left*1").set("F3", "=Left*1");
  m.set("G1", "=SUM(B:B)").set("H1", "=SUM(C:C)");
  m.set("G5", "=G6").set("G6", "=G7").set("G7", "=G5");  // moved references close a cycle
  m.set("E6", "=A6+1").set("E7", "=A6+1");
  const std::vector<Case> table_rows = {{"B11", "[@Qty]*2", 22.0},
                                        {"B12", "[@Qty]*2", 24.0},
                                        {"B13", "[@Qty]*2", 26.0}};
  for (const Case& c : table_rows) m.set(c.cell, "=" + c.formula);
  const EvaluationResults results = evaluate_workbook(m, test_functions());
  const std::vector<std::pair<std::string, Value>> expected = {
      {"B1", 20.0},  {"B4", 80.0},  {"C1", 10.0},  {"C3", 60.0},  {"C4", 100.0},
      {"D1", 40.0},  {"D4", 190.0}, {"E1", 40.0},  {"E2", 40.0},  {"F2", 40.0},
      {"F3", 0.0},   {"G1", 272.0}, {"H1", 200.0}, {"E6", 1.0},   {"E7", 1.0},
      {"B11", 22.0}, {"B12", 24.0}, {"B13", 26.0},
  };
  for (const auto& [cell, value] : expected) {
    SCOPED_TRACE(cell);
    const auto [row, column] = FakeModel::position(cell);
    const FormulaResult* r = results.find(0, row, column);
    ASSERT_NE(r, nullptr);
    ASSERT_TRUE(r->value.has_value()) << describe(r);
    EXPECT_EQ(*r->value, value) << describe(r);
  }
  for (const std::string cell : {"G5", "G6", "G7"}) {
    SCOPED_TRACE(cell);
    const auto [row, column] = FakeModel::position(cell);
    EXPECT_EQ(results.find(0, row, column)->left, LeftReason::kCircular);
  }
}

TEST(Evaluator, EvaluatesEachCellOnceAndSharesTheCache) {
  ticks = 0;
  cache_fills = 0;
  FakeModel m;
  m.set("A1", "=TICK()");
  for (int r = 1; r <= 20; ++r) {
    m.set("B" + std::to_string(r), "=A1*1");
    m.set("C" + std::to_string(r), "=CACHED()+SUM(B:B)*0");
  }
  const EvaluationResults results = evaluate_workbook(m, test_functions());
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(cache_fills, 1);
  for (int r = 1; r <= 20; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(*results.find(0, r, 2)->value, Value(1.0));
    EXPECT_EQ(*results.find(0, r, 3)->value, Value(42.0));
  }
}

TEST(Evaluator, TellsFunctionsOfHiddenRowsAndSubtotalCells) {
  FakeModel m;
  m.set("A1", 1.0).set("A2", 2.0).set("A3", 4.0).set("A4", "=SUBTOTAL(A1:A3)");
  m.set("A5", "=1+_xlfn.AGGREGATE(1)").set("A6", 8.0).set("A7", 16.0);
  m.hide_row(0, 2).filter_row(0, 7);
  expect_values(m, {
      {"B1", "VISIBLESUM(A1:A6)", 13.0},
      {"B3", "UNFILTEREDSUM(A1:A7)", 15.0},  // row 2, hidden by hand, counts
      {"B4", "VISIBLESUM(A1:A7)", 13.0},
      {"B2", "_xlfn.IFS(1,2)", 3.0},
  });
}

TEST(Evaluator, ReadsTheSumRangeOfSumifInTheShapeOfTheCriteriaRange) {
  // B3, a formula past the written sum range B1, is evaluated before C1.
  FakeModel m;
  m.set("A1", "x").set("A2", "y").set("A3", "x");
  m.set("B1", 1.0).set("B2", 2.0).set("B3", "=B1*10");
  struct Case {
    std::string cell, formula;
    Value expected;
  };
  const std::vector<Case> cases = {
      {"C1", "SUMIF(A1:A3,\"x\",B1)", 11.0},
      {"C2", "AVERAGEIF(A1:A3,\"x\",B1:B2)", 5.5},
      {"C4", "SUMIF(A1:A3,\"x\",B1:B3)", 11.0},
      {"C5", "SUMIF(A1:A3,\"y\",B2:B9)", 10.0},  // a longer one is cut too
      {"C6", "SUMIF(A1:A2,\"x\",B1:B3)", 1.0},
  };
  for (const Case& c : cases) m.set(c.cell, "=" + c.formula);
  const EvaluationResults results = evaluate_workbook(m);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell + ": " + c.formula);
    const auto [row, column] = FakeModel::position(c.cell);
    const FormulaResult* r = results.find(0, row, column);
    ASSERT_TRUE(r != nullptr && r->value.has_value()) << describe(r);
    EXPECT_EQ(*r->value, c.expected) << describe(r);
  }
}

TEST(Evaluator, ReadsDatesInTheWorkbooksDateSystem) {
  FakeModel m;
  m.set("A1", "1/3/2020");
  expect_values(m, {{"B1", "A1+0", 43891.0}});
  FakeModel m1904;
  m1904.set("A1", "1/3/2020").use_1904();
  expect_values(m1904, {{"B1", "A1+0", 43891.0 - 1462}});
}

}  // namespace
}  // namespace kalvora::calc
