#pragma once
// Evaluates every formula cell of a workbook once, in dependency order, and
// tells per formula cell its value or that it is left to the spreadsheet
// (which recalculates on opening anyway).
//
// Excel's rules for a formula entered normally: a range in a scalar place
// gives the cell in the formula's row or column (implicit intersection);
// operators work element by element on ranges and arrays only inside the
// arguments that take arrays (SUMPRODUCT's, INDEX's array, LOOKUP's
// vectors) and everywhere in an array formula. Whole columns and rows end at
// the sheet's last row or column that holds a cell. An empty result shows 0.

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "calc/function.h"
#include "calc/model.h"
#include "calc/value.h"

namespace kalvora::calc {

// Why a formula cell gets no value from us.
enum class LeftReason : unsigned char {
  kNone,
  kSyntax,            // no formula we can read, or a call with too few or many arguments
  kVolatile,          // TODAY, NOW, RAND, RANDBETWEEN, OFFSET, INDIRECT, CELL, INFO
  kUnknownFunction,   // a function not implemented here
  kOtherWorkbook,     // an external reference, or a 3D one over several sheets
  kSpill,             // a result of several cells outside an array formula
  kCircular,          // part of a circular reference
  kDependency,        // reads a cell left to the spreadsheet
  kTooLarge,          // an operation over arrays of more than 16 million cells
  kUnsupported,       // a case a function does not compute (CaseNotComputed)
};

// A few words for the log: "volatile function", "circular reference"...
std::string_view left_reason_text(LeftReason reason);

struct FormulaResult {
  int sheet = 0;
  int row = 0;
  int column = 0;
  // The computed value (an array formula's anchor: the top-left of its
  // result); none when left to the spreadsheet.
  std::optional<Value> value;
  LeftReason left = LeftReason::kNone;
  // An array formula's whole result, for the other cells of its area (each
  // shows the element at its offset; a single row or column repeats across
  // the area, and cells beyond the result show #N/A). Null otherwise.
  std::shared_ptr<const Array> array;
};

class EvaluationResults {
 public:
  explicit EvaluationResults(std::vector<FormulaResult> results);
  // One per formula cell of the model, sheet by sheet, row by row.
  const std::vector<FormulaResult>& all() const { return results_; }
  // nullptr when the cell holds no formula.
  const FormulaResult* find(int sheet, int row, int column) const;

 private:
  std::vector<FormulaResult> results_;  // in cell order
};

// Reads the model while evaluating (the cells where formulas read them);
// the model is not used after the call returns.
EvaluationResults evaluate_workbook(const EvaluationModel& model,
                                    const FunctionRegistry& functions = builtin_functions());

// The same, each formula cell's result handed to `sink` in the order of
// all(), once every formula is computed, so that a large workbook's results
// go straight to where they are kept instead of into a list beside the
// evaluator's own records. The result handed on is valid during the call.
void evaluate_workbook_to(const EvaluationModel& model,
                          const std::function<void(const FormulaResult&)>& sink,
                          const FunctionRegistry& functions = builtin_functions());

}  // namespace kalvora::calc
