/*
 * Computes calculated fields from fields already stored in a record. _execute_custom_function
 * picks a function by name and hands it the argument list and a FieldView, through which field
 * names are looked up. Faults in a row's arguments come back as marker texts and missing inputs as
 * "undefined", so callers receive an ordinary value in either case. The conditional differs from
 * the other functions in that its entries may be literals as well as field names, which
 * resolve_value tells apart.
 */
#include "mapping/custom_functions.h"

#include <array>
#include <string>

#include "foundations/value_text.h"
#include "mapping/field_config.h"

namespace kalvora::mapping {
namespace {

using foundations::text_form;
using foundations::values_equal;

constexpr std::string_view kUndefined = "undefined";

Json undefined() { return std::string(kUndefined); }

Json argument_error(std::string_view what) {
  return "$$$$ Argument Error: " + std::string(what);
}

// Absent, null and the stored text "undefined" are treated alike. One calculation's "undefined"
// result is therefore a missing input for the next one that reads it.
bool is_missing(const Json* value) {
  return value == nullptr || value->is_null() ||
         (value->is_string() && value->get_ref<const std::string&>() == kUndefined);
}

// Argument lists that are not arrays count as empty: the row is then told
// it lacks arguments rather than read in some surprising way.
const Json::array_t& entries(const Json& arguments) {
  // Static because a reference to it is returned and has to outlive the call.
  static const Json::array_t kNone;
  return arguments.is_array() ? arguments.get_ref<const Json::array_t&>() : kNone;
}

// An argument that is not a text names no field and gives nullptr, the same as an unknown name.
const Json* field(const Json& name, const FieldView& fields) {
  return name.is_string() ? fields.find(name.get_ref<const std::string&>()) : nullptr;
}

Json search_in_fields_using_regex(const Json::array_t& args, const FieldView& fields,
                                  PatternCache& patterns) {
  if (args.size() < 2) {
    return argument_error("search_in_fields_using_regex requires at least 2 arguments");
  }
  bool any_defined = false;
  // This pass decides between "undefined" and false: with no field present the answer is unknown,
  // whereas present fields without a match give false. A field holding a number counts as present
  // here, though the search below skips it.
  for (std::size_t i = 1; i < args.size() && !any_defined; ++i) {
    any_defined = !is_missing(field(args[i], fields));
  }
  if (!any_defined) return undefined();

  // Compiled only once a text is searched, so a bad pattern goes unnoticed
  // while no field holds text.
  const Pattern* pattern = nullptr;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const Json* value = field(args[i], fields);
    if (value == nullptr || !value->is_string()) continue;
    if (pattern == nullptr) {
      if (!args[0].is_string()) return "$$$$ Regex Error: the pattern must be a text";
      pattern = &patterns.get(args[0].get_ref<const std::string&>());
      if (!pattern->valid()) return "$$$$ Regex Error: " + pattern->error();
    }
    // The first match ends the search, so later fields are not read.
    if (pattern->search(value->get_ref<const std::string&>())) return true;
  }
  return false;
}

// Returns the text between the first opening parenthesis and the next closing one on the same
// line. Nested ones are not balanced: "x (a (b) c)" gives "a (b".
Json extract_parentheses_content(const Json::array_t& args, const FieldView& fields) {
  if (args.size() != 1) return argument_error("extract_parentheses_content requires 1 argument");
  const Json* value = field(args[0], fields);
  if (is_missing(value)) return undefined();
  std::string text = text_form(*value);
  for (std::size_t open = text.find('('); open != std::string::npos;
       open = text.find('(', open + 1)) {
    // Stopping at a line break too keeps a match on one line. For "(a", a line break and "(b)",
    // the first attempt stops at the break and the next opening parenthesis yields "b".
    std::size_t end = text.find_first_of(")\n", open + 1);
    // Neither character occurs after this position, so a later opening parenthesis could not be
    // closed either.
    if (end == std::string::npos) break;
    if (text[end] == ')') return text.substr(open + 1, end - open - 1);
  }
  return undefined();
}

Json append_terminated_suffix(const Json::array_t& args, const FieldView& fields) {
  if (args.size() != 2) return argument_error("append_terminated_suffix requires 2 arguments");
  const Json* status = field(args[0], fields);
  if (is_missing(status)) return undefined();
  const Json* terminated = field(args[1], fields);
  // Just a stored boolean true adds the suffix; a missing field, the text "true" or the number 1
  // leaves the status as it is.
  if (terminated != nullptr && terminated->is_boolean() && terminated->get<bool>()) {
    return text_form(*status) + " - AP";
  }
  // Returned unconverted, so a number stays a number, while the suffixed form above is always a
  // text.
  return *status;
}

// How the entries after the operator are read: one entry to resolve, a list of field names, or two
// entries to compare.
enum class Operand { kResolved, kFieldList, kPair };

struct Operator {
  std::string_view name;
  // Size of the whole argument list, counting the operator itself and the two results: "==" has
  // operator, left, right, then and else, which makes 5.
  std::size_t length;
  Operand operand;
};

constexpr std::array<Operator, 8> kOperators = {{
    {"is_true", 4, Operand::kResolved},
    {"is_false", 4, Operand::kResolved},
    {"all_true", 4, Operand::kFieldList},
    {"is_defined", 4, Operand::kResolved},
    {"is_undefined", 4, Operand::kResolved},
    {"all_defined", 4, Operand::kFieldList},
    {"==", 5, Operand::kPair},
    {"!=", 5, Operand::kPair},
}};

// Validates the operator, the argument count and the operand's shape in that order, then evaluates
// the condition and picks one of the last two entries. A missing operand gives "undefined" rather
// than the else value, except for the operators that test whether something is defined.
Json if_then_else(const Json::array_t& args, const FieldView& fields) {
  if (args.size() < 4) return argument_error("if_then_else requires at least 4 arguments");
  const Operator* op = nullptr;
  if (args[0].is_string()) {
    const auto& name = args[0].get_ref<const std::string&>();
    for (const auto& candidate : kOperators) {
      if (candidate.name == name) op = &candidate;
    }
  }
  if (op == nullptr) return "$$$$ Unknown Operator: " + text_form(args[0]);
  if (args.size() != op->length) {
    return argument_error(std::string(op->name) + " requires " + std::to_string(op->length) +
                          " arguments");
  }
  if (op->operand == Operand::kFieldList && !args[1].is_array()) {
    return argument_error(std::string(op->name) + " requires arg1 to be a list of field names");
  }

  bool holds = false;
  if (op->operand == Operand::kFieldList) {
    // An empty list leaves both flags true, so the condition holds for either list operator.
    bool all_defined = true;
    bool all_truthy = true;
    for (const Json& name : args[1]) {
      const Json* value = field(name, fields);
      if (is_missing(value)) {
        all_defined = false;
        // Stopping early is harmless: all_defined is then settled, and all_true returns
        // "undefined" whatever the remaining fields hold.
        break;
      }
      all_truthy = all_truthy && is_truthy(*value);
    }
    if (op->name == "all_defined") {
      holds = all_defined;
    } else {
      if (!all_defined) return undefined();
      holds = all_truthy;
    }
  } else if (op->operand == Operand::kPair) {
    Json left = resolve_value(args[1], fields);
    Json right = resolve_value(args[2], fields);
    if (is_missing(&left) || is_missing(&right)) return undefined();
    // For "!=" the right side is false, so the condition holds exactly when the values differ.
    holds = values_equal(left, right) == (op->name == "==");
  } else {
    Json operand = resolve_value(args[1], fields);
    bool missing = is_missing(&operand);
    if (op->name == "is_defined") {
      holds = !missing;
    } else if (op->name == "is_undefined") {
      holds = missing;
    } else {
      if (missing) return undefined();
      bool wanted = op->name == "is_true";
      // Values that are not booleans satisfy neither operator: with the number 1, both is_true and
      // is_false choose the else value.
      holds = operand.is_boolean() && operand.get<bool>() == wanted;
    }
  }

  // The results are the last two entries: index 2 and 3 for a list of 4, index 3 and 4 for a list
  // of 5.
  std::size_t then_index = op->length - 2;
  // Results follow the same rule as operands, so a plain text here copies a field and a literal
  // needs the "$" prefix.
  Json then_value = resolve_value(args[then_index], fields);
  Json else_value = resolve_value(args[then_index + 1], fields);
  return holds ? std::move(then_value) : std::move(else_value);
}

}  // namespace

// Groups that are not objects are skipped. A null stored in an earlier group is still a hit and
// hides a later value of the same name. The pointer refers into the record itself, so it must not
// be kept while the record is being changed.
const Json* RecordView::find(std::string_view name) const {
  if (!record_.is_object()) return nullptr;
  for (const auto& [group_name, group] : record_.items()) {
    if (!group.is_object()) continue;
    auto it = group.find(name);
    if (it != group.end()) return &*it;
  }
  return nullptr;
}

bool is_truthy(const Json& value) { return is_given(value); }

Json resolve_value(const Json& entry, const FieldView& fields) {
  if (!entry.is_string()) return entry;
  const auto& text = entry.get_ref<const std::string&>();
  // One "$" is removed: "$Yes" gives "Yes", "$$5" gives "$5", and "$" alone gives an empty text.
  if (!text.empty() && text.front() == '$') return text.substr(1);
  const Json* value = fields.find(text);
  return value != nullptr ? *value : Json();
}

// Names are matched exactly, including case. A function name that is not a text falls through to
// the marker at the end, which shows it in its text form.
Json _execute_custom_function(const Json& function_name, const Json& arguments,
                              const FieldView& fields, PatternCache& patterns) {
  const Json::array_t& args = entries(arguments);
  if (function_name.is_string()) {
    const auto& name = function_name.get_ref<const std::string&>();
    if (name == "search_in_fields_using_regex") {
      return search_in_fields_using_regex(args, fields, patterns);
    }
    if (name == "extract_parentheses_content") return extract_parentheses_content(args, fields);
    if (name == "append_terminated_suffix") return append_terminated_suffix(args, fields);
    if (name == "if_then_else") return if_then_else(args, fields);
  }
  return "$$$$ Unknown Custom Function: " + text_form(function_name);
}

}  // namespace kalvora::mapping
