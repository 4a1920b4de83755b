// libFuzzer target for the evaluator: the input's lines are formulas placed
// in a small workbook (values of every kind, a table, names, a second sheet)
// beside each other, so that they may refer to one another. Whatever they
// say, evaluation ends, every formula cell gets an answer, and a computed
// number is finite.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "calc/coercion.h"
#include "calc/evaluator.h"
#include "calc/testing/fake_model.h"

namespace {

using namespace kalvora::calc;

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "formula_evaluator_fuzzer: %s for input \"%.*s\"\n", what,
               static_cast<int>(input.size()), input.data());
  std::abort();
}

// Functions that read their arguments the ways the families do.
Arg sum(std::span<const Arg> args, CallContext& context) {
  double total = 0;
  for (const Arg& a : args) {
    if (a.is_range()) {
      a.range->for_each_nonblank([&](int area, int row, int, const Value& v) {
        (void)a.range->row_hidden(area, row);
        (void)a.range->row_filtered(area, row);
        if (v.is_number()) total += v.number();
        return true;
      });
      if (a.range->rows() > 0 && a.range->columns() > 0) (void)a.range->at(0, 0);
    } else if (a.is_array()) {
      for (const Value& v : a.array->values) {
        if (v.is_number()) total += v.number();
      }
    } else {
      const Value n = to_number(scalar(a, context));
      if (n.is_number()) total += n.number();
    }
  }
  return Arg::of(Value(total));
}
Arg first(std::span<const Arg> args, CallContext&) { return args[0]; }

const FunctionRegistry& functions() {
  static const FunctionRegistry registry = [] {
    FunctionRegistry r;
    r.add({"SUM", 0, -1}, sum);
    r.add({"SUMPRODUCT", 1, -1}, sum);
    r.add({"INDEX", 1, 3}, first);
    r.add({"IF", 1, 3}, first);
    return r;
  }();
  return registry;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kalvora::calc::testing::FakeModel;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  FakeModel model({"Sheet1", "Other sheet"});
  model.set("A1", 1.0).set("A2", "2").set("A3", true).set("A4", ErrorCode::kNA).set("B1", "x");
  model.set("E1", "Id").set("F1", "Qty").set("E2", 1.0).set("F2", 5.0).set("E3", 2.0);
  model.add_table(ModelTable{"T", 0, Area{0, 1, 5, 3, 6}, {"Id", "Qty"}, 1, 0});
  model.add_name("Rate", "Sheet1!$A$1").add_name("Local", "{1,2;3,4}", 1).add_name("Rel", "Sheet1!B1");
  model.set(1, "A1", 7.0).hide_row(0, 2);
  const char* cells[] = {"C1", "C2", "F3", "D5"};
  int placed = 0;
  std::size_t start = 0;
  while (start <= text.size() && placed < 4) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string line(text.substr(start, end - start));
    if (!line.empty()) model.set(cells[placed++], "=" + line);
    start = end + 1;
  }
  if (placed == 0) return 0;
  const EvaluationResults results = evaluate_workbook(model, functions());
  if (static_cast<int>(results.all().size()) != placed) fail("a formula cell got no answer", text);
  for (const FormulaResult& r : results.all()) {
    if (r.value && r.value->is_number() && !std::isfinite(r.value->number())) {
      fail("a computed number is not finite", text);
    }
    if (r.value.has_value() == (r.left != LeftReason::kNone)) fail("value and reason disagree", text);
  }
  return 0;
}
