/*
 * Compares two generations of inclusions rule by rule and prints a graded report. The old records
 * are taken first, then a key field is derived from the "New Inclusions" rule, both generations
 * are indexed by it, and one RegressionEngine answers the rules from those indexes. Rules are
 * grouped into titled blocks, and a block is evaluated in full before anything of it is printed,
 * because its header shows a status computed from its lines. Blocks and line results point into
 * the rule list and the engine's results, so both must stay in place until printing is done.
 */
#include "quality_checks/non_regression_check.h"

#include <fmt/format.h>

#include <algorithm>

#include "foundations/value_text.h"
#include "quality_checks/inclusion_index.h"
#include "quality_checks/json_input.h"
#include "quality_checks/regression_engine.h"
#include "quality_checks/report_lines.h"

namespace kalvora::quality_checks {

using foundations::Json;

namespace {

// The pointers refer to elements of the caller's rule vector, which must not grow or be reordered
// while blocks are in use.
struct Block {
  std::string title;
  std::vector<const RegressionRule*> rules;
};

struct LineResult {
  const RegressionRule* rule = nullptr;
  std::size_t count = 0;
  Status status = Status::kOk;
  const std::vector<FieldTally>* fields = nullptr;  // "New Fields", "Deleted Fields"
  std::vector<InclusionDetail> details;             // normal rules, debug mode
};

// Blocks keep the order in which their titles first appear, and rules sharing a title are joined
// even when apart in the list: titles A, B, A give block A with the first and third rules, then
// block B.
std::vector<Block> group_into_blocks(const std::vector<RegressionRule>& rules) {
  std::vector<Block> blocks;
  for (const RegressionRule& rule : rules) {
    auto block = std::find_if(blocks.begin(), blocks.end(),
                              [&](const Block& b) { return b.title == rule.bloc_title; });
    // The iterator is reassigned from insert because growing the vector can invalidate the old
    // one.
    if (block == blocks.end()) block = blocks.insert(blocks.end(), Block{rule.bloc_title, {}});
    block->rules.push_back(&rule);
  }
  return blocks;
}

// A text between single quotes, any other value in its text form.
std::string detail_value(const Json& value) {
  // The quotes keep the text '1' apart from the number 1 in a change line.
  if (value.is_string()) return "'" + value.get<std::string>() + "'";
  return foundations::text_form(value);
}

// The rule's label selects the engine call; a label that is none of the four special ones is
// handled as a normal rule. The status is left at kOk here, and the caller grades the count
// against the thresholds.
LineResult evaluate(RegressionEngine& engine, const RegressionRule& rule, bool debug_mode) {
  LineResult line;
  line.rule = &rule;
  const std::string& label = rule.line_label;
  if (label == RULE_NEW_INCLUSIONS || label == RULE_DELETED_INCLUSIONS) {
    line.count = engine._process_special_rule(label);
  } else if (label == RULE_NEW_FIELDS || label == RULE_DELETED_FIELDS) {
    line.fields = &engine._process_new_deleted_fields(label);
    // The graded number is that of fields, not of inclusions: two new fields found in 50
    // inclusions each count as 2.
    line.count = line.fields->size();
  } else {
    RuleResult result = engine._process_rule(rule, debug_mode);
    line.count = result.count;
    line.details = std::move(result.details);
  }
  return line;
}

void print_line_details(console::Console& console, const LineResult& line,
                        const KeyField& key_field) {
  if (line.fields != nullptr) {
    for (const FieldTally& field : *line.fields) {
      print_line(console,
                 fmt::format("    {} ({} inclusions)", field.qualified_name, field.inclusions));
    }
  }
  for (const InclusionDetail& inclusion : line.details) {
    print_line(
        console,
        fmt::format("      {}: {}", key_field.field, foundations::text_form(*inclusion.key_value)),
        Tone::kDim);
    for (const ChangeEntry& change : inclusion.checked_changes) {
      print_line(console,
                 fmt::format("        - {}.{}: {} → {}", change.group, change.field,
                             detail_value(*change.old_value), detail_value(*change.new_value)),
                 Tone::kDim);
    }
  }
}

}  // namespace

bool non_regression_check(console::Console& console, const InclusionRecords& current_inclusions,
                          const std::string& old_inclusions_filename,
                          const std::vector<RegressionRule>& rules, bool debug_mode,
                          const std::filesystem::path& working_dir,
                          std::future<RecordsLoad> old_load, bool require_old_file) {
  console.print();
  print_line(console, "═══ Non Regression Check ═══", Tone::kBold);
  console.print();
  print_line(console, "Loading old inclusions from: " + old_inclusions_filename, Tone::kDim);

  // A valid future is waited for here, so the old file's warning appears under the loading line
  // above. get() also rethrows an exception from the other thread, and it leaves the future
  // invalid, so it can be called once.
  const std::optional<InclusionRecords> old_file = take_inclusion_records(
      console, old_inclusions_filename,
      old_load.valid() ? old_load.get()
                       : open_inclusion_records(working_dir, old_inclusions_filename));
  // An empty result stands for a missing file as well as an unusable one. This test has to come
  // before the next, which would return false for either.
  if (!old_file && require_old_file) {
    print_line(console,
               "Error: Could not load old inclusions from '" + old_inclusions_filename + "'",
               Tone::kBoldRed);
    return true;
  }
  if (!old_file) {
    print_line(console,
               "⚠ No old inclusions file found at '" + old_inclusions_filename +
                   "', skipping non-regression check",
               Tone::kYellow);
    return false;
  }
  const InclusionRecords& old_inclusions = *old_file;

  // If several rules carry this label, the first one decides the key field.
  auto key_rule = std::find_if(rules.begin(), rules.end(), [](const RegressionRule& rule) {
    return rule.line_label == RULE_NEW_INCLUSIONS;
  });
  if (key_rule == rules.end()) {
    print_line(console, "Error: 'New Inclusions' rule not found or has no valid field_selection",
               Tone::kBoldRed);
    return true;
  }
  KeyField key_field;
  try {
    key_field =
        _get_key_field_from_new_inclusions_rule(*key_rule, current_inclusions, old_inclusions);
  } catch (const KeyFieldError& e) {
    print_line(console, std::string("Error determining key field: ") + e.what(), Tone::kBoldRed);
    return true;
  }
  print_line(console, "Using key field: " + key_field.group + "." + key_field.field, Tone::kDim);
  console.print();

  // Both indexes must use the same key field, or an inclusion could not be matched with its older
  // self.
  const InclusionIndex new_index = _build_inclusion_dict(current_inclusions, key_field);
  const InclusionIndex old_index = _build_inclusion_dict(old_inclusions, key_field);
  RegressionEngine engine(current_inclusions, new_index, old_inclusions, old_index);

  // The flag is handed to the grading of every line and is not reset between blocks, so one
  // critical line anywhere decides the returned verdict.
  bool has_critical = false;
  for (const Block& block : group_into_blocks(rules)) {
    std::vector<LineResult> lines;
    std::vector<Status> statuses;
    for (const RegressionRule* rule : block.rules) {
      LineResult line = evaluate(engine, *rule, debug_mode);
      line.status = _get_status_and_style(static_cast<double>(line.count), rule->warning_threshold,
                                          rule->critical_threshold, has_critical);
      // The status is copied before the line is moved into the list.
      statuses.push_back(line.status);
      lines.push_back(std::move(line));
    }
    _print_block_header(console, block.title, _calculate_block_status(statuses));
    // The block titled exactly "Structure" lists its kOk lines too. Other blocks leave them out,
    // along with their details, but still print their header, so a block without problems shows as
    // a header alone.
    const bool show_all = block.title == "Structure";
    for (const LineResult& line : lines) {
      if (!show_all && line.status == Status::kOk) continue;
      _print_check_line(console, line.rule->line_label, line.count, line.status);
      print_line_details(console, line, key_field);
    }
    console.print();
  }
  return has_critical;
}

}  // namespace kalvora::quality_checks
