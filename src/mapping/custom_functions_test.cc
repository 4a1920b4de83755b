/*
 * Exercises the custom functions of calculated fields through tables of cases. Each test hands its
 * table to `run_cases`, which calls `_execute_custom_function` for each row against one shared
 * sample record and compares the serialised result with the expected value. Faults are checked the
 * same way as answers, because a bad argument list, an unknown name or an invalid pattern comes
 * back as a "$$$$ " text, not as an exception. Rows refer to the record by field name, so changing
 * one of its values can change the outcome of several tests.
 */
#include "mapping/custom_functions.h"

#include <gtest/gtest.h>

namespace kalvora::mapping {
namespace {

using foundations::Json;

// Parsed on the first call and kept for the whole run, so a reference to it stays valid however
// long a view lives. No field name occurs in two groups, so a lookup by name has one possible
// answer.
const Json& sample_record() {
  // The raw string hands the `\n` of "Two_Lines" to the JSON parser as an escape, and the parser
  // turns it into a real line break.
  static const Json record = foundations::parse_json(R"json({
    "Identity": {"Status": "incluse", "Site": "Hospital X (Paris)", "Nested": "a (b (c) d)",
                 "Empty_Parens": "()", "Plain": "no parentheses", "Two_Lines": "a (b\nc) (d)"},
    "Flags": {"Yes": true, "No": false, "One": 1, "Undefined": "undefined", "Null": null,
              "False_Text": "False", "Zero": 0, "Empty_Text": "", "Empty_List": [],
              "Marker": "$$$$ Value Error : 3"},
    "Numbers": {"Two": 2, "Two_F": 2.0, "Text_Two": "2", "Three": 3},
    "Texts": {"Diagnosis": "Chronic PAIN", "Accented": "Épilepsie", "Number": 3}
  })json");
  return record;
}

// `function` is a Json rather than a text so that a row can pass null as the function name.
struct Case {
  std::string_view name;
  Json function;
  Json arguments;
  Json expected;
};

// All rows of a table share one pattern cache and one view, so a row must give its result whatever
// patterns earlier rows used.
void run_cases(const std::vector<Case>& cases) {
  PatternCache patterns;
  RecordView view(sample_record());
  for (const auto& c : cases) {
    // The expectation below is the same source line for all rows, so this trace is what tells
    // which row failed.
    SCOPED_TRACE(c.name);
    Json result = _execute_custom_function(c.function, c.arguments, view, patterns);
    // Serialised text is compared because Json equality takes 2 and 2.0 as the same number. As
    // text they differ, so a copied 2.0 has to stay a float.
    EXPECT_EQ(result.dump(), c.expected.dump());
  }
}

// Argument lists are written as JSON text, which keeps nested arrays, nulls and number forms
// visible in the table.
Json args(std::string_view text) { return foundations::parse_json(text); }

// A condition has three outcomes: the first result, the second, or "undefined" when a field it
// needs is missing, null or holds the text "undefined". Only the operators that test for
// definedness turn such a field into a plain yes or no.
TEST(CustomFunctions, IfThenElseOperators) {
  // `is_true` wants the boolean itself, so the number 1 gives "No", while `all_true` goes by
  // truthiness: the text "False" and an error marker count as true, and 0, "" and [] as false. A
  // missing field outranks a false one, so ["No", "Nope"] gives "undefined". Equality ignores the
  // integer or float form of a number but not its type: 2 equals 2.0, the text "2" does not equal
  // 2.
  run_cases({
      {"is_true on true", "if_then_else", args(R"(["is_true", "Yes", "$Yes", "$No"])"), "Yes"},
      {"is_true on false", "if_then_else", args(R"(["is_true", "No", "$Yes", "$No"])"), "No"},
      {"is_true on the number 1", "if_then_else", args(R"(["is_true", "One", "$Yes", "$No"])"), "No"},
      {"is_true on undefined", "if_then_else", args(R"(["is_true", "Undefined", "$Yes", "$No"])"), "undefined"},
      {"is_true on a missing field", "if_then_else", args(R"(["is_true", "Nope", "$Yes", "$No"])"), "undefined"},
      {"is_true on a literal", "if_then_else", args(R"(["is_true", true, "$Yes", "$No"])"), "Yes"},
      {"is_false on false", "if_then_else", args(R"(["is_false", "No", "$Yes", "$No"])"), "Yes"},
      {"is_false on a null field", "if_then_else", args(R"(["is_false", "Null", "$Yes", "$No"])"), "undefined"},
      {"is_defined on a missing field", "if_then_else", args(R"(["is_defined", "Nope", "$Yes", "$No"])"), "No"},
      {"is_defined on false", "if_then_else", args(R"(["is_defined", "No", "$Yes", "$No"])"), "Yes"},
      {"is_undefined on undefined", "if_then_else", args(R"(["is_undefined", "Undefined", "$Yes", "$No"])"), "Yes"},
      {"all_true with a false-looking text", "if_then_else", args(R"(["all_true", ["Yes", "False_Text", "Marker"], "$Yes", "$No"])"), "Yes"},
      {"all_true with zero", "if_then_else", args(R"(["all_true", ["Yes", "Zero"], "$Yes", "$No"])"), "No"},
      {"all_true with an empty text", "if_then_else", args(R"(["all_true", ["Empty_Text"], "$Yes", "$No"])"), "No"},
      {"all_true with an empty list", "if_then_else", args(R"(["all_true", ["Empty_List"], "$Yes", "$No"])"), "No"},
      {"all_true with a missing field after a false one", "if_then_else", args(R"(["all_true", ["No", "Nope"], "$Yes", "$No"])"), "undefined"},
      {"all_true over no fields", "if_then_else", args(R"(["all_true", [], "$Yes", "$No"])"), "Yes"},
      {"all_defined with a missing field", "if_then_else", args(R"(["all_defined", ["Yes", "Undefined"], "$Yes", "$No"])"), "No"},
      {"all_defined over defined fields", "if_then_else", args(R"(["all_defined", ["No", "Zero"], "$Yes", "$No"])"), "Yes"},
      {"== on 2 and 2.0", "if_then_else", args(R"(["==", "Two", "Two_F", "$same", "$different"])"), "same"},
      {"== on the text 2 and the number 2", "if_then_else", args(R"(["==", "Text_Two", "Two", "$same", "$different"])"), "different"},
      {"== on a field and a literal", "if_then_else", args(R"(["==", "Three", 3, "$same", "$different"])"), "same"},
      {"== on a literal text", "if_then_else", args(R"(["==", "Status", "$incluse", "$same", "$different"])"), "same"},
      {"!= on 2 and 3", "if_then_else", args(R"(["!=", "Two", "Three", "$differ", "$equal"])"), "differ"},
      {"== with a missing operand", "if_then_else", args(R"(["==", "Two", "Nope", "$same", "$different"])"), "undefined"},
  });
}

// The chosen result entry is resolved by the same notation as an operand: a bare text names a
// field, a leading "$" marks a literal text.
TEST(CustomFunctions, IfThenElseResults) {
  // One leading dollar is removed, so "$" gives "" and "$$5" gives "$5". A result field that does
  // not exist gives null, whereas a missing field in the condition gives "undefined".
  run_cases({
      {"a bare text copies the field", "if_then_else", args(R"(["is_true", "Yes", "Two_F", "$No"])"), 2.0},
      {"a field that does not exist is absent", "if_then_else", args(R"(["is_true", "Yes", "Nope", "$No"])"), nullptr},
      {"$ alone is the empty text", "if_then_else", args(R"(["is_true", "Yes", "$", "$No"])"), ""},
      {"$$ keeps one dollar", "if_then_else", args(R"(["is_true", "Yes", "$$5", "$No"])"), "$5"},
      {"numbers and booleans are literal", "if_then_else", args(R"(["is_true", "No", 1, false])"), false},
      {"null is absent", "if_then_else", args(R"(["is_true", "Yes", null, "$No"])"), nullptr},
  });
}

// These rows also fix the order of the checks, since the first one that fails decides the message.
TEST(CustomFunctions, ArgumentErrorsAndUnknownNames) {
  // `==` with 3 entries fails the general minimum of 4 and gets that message; with 4 entries it
  // passes the minimum and fails the operator's own count of 5. An unknown function is reported
  // even though its single argument would be too few for `if_then_else`. A null name is shown as
  // "None", and null arguments count as too few.
  run_cases({
      {"== with 4 entries", "if_then_else", args(R"(["==", "Two", "Two", "$a"])"), "$$$$ Argument Error: == requires 5 arguments"},
      {"== with 3 entries", "if_then_else", args(R"(["==", "Two", "Two"])"), "$$$$ Argument Error: if_then_else requires at least 4 arguments"},
      {"is_true with 5 entries", "if_then_else", args(R"(["is_true", "Yes", "$a", "$b", "$c"])"), "$$$$ Argument Error: is_true requires 4 arguments"},
      {"is_undefined with 5 entries", "if_then_else", args(R"(["is_undefined", "Yes", "$a", "$b", "$c"])"), "$$$$ Argument Error: is_undefined requires 4 arguments"},
      {"!= with 4 entries", "if_then_else", args(R"(["!=", "Two", "$a", "$b"])"), "$$$$ Argument Error: != requires 5 arguments"},
      {"all_true on a single name", "if_then_else", args(R"(["all_true", "Yes", "$a", "$b"])"), "$$$$ Argument Error: all_true requires arg1 to be a list of field names"},
      {"all_defined on a single name", "if_then_else", args(R"(["all_defined", "Yes", "$a", "$b"])"), "$$$$ Argument Error: all_defined requires arg1 to be a list of field names"},
      {"unknown operator", "if_then_else", args(R"(["is_big", "Yes", "$a", "$b"])"), "$$$$ Unknown Operator: is_big"},
      {"unknown function", "lookup", args(R"(["x"])"), "$$$$ Unknown Custom Function: lookup"},
      {"function name is case-sensitive", "If_Then_Else", args(R"(["x"])"), "$$$$ Unknown Custom Function: If_Then_Else"},
      {"empty function name", nullptr, args(R"(["x"])"), "$$$$ Unknown Custom Function: None"},
      {"absent arguments", "if_then_else", nullptr, "$$$$ Argument Error: if_then_else requires at least 4 arguments"},
      {"regex without fields", "search_in_fields_using_regex", args(R"(["x"])"), "$$$$ Argument Error: search_in_fields_using_regex requires at least 2 arguments"},
      {"parentheses with 2 entries", "extract_parentheses_content", args(R"(["Site", "Site"])"), "$$$$ Argument Error: extract_parentheses_content requires 1 argument"},
      {"suffix with 1 entry", "append_terminated_suffix", args(R"(["Status"])"), "$$$$ Argument Error: append_terminated_suffix requires 2 arguments"},
  });
}

// The first argument is the pattern and the rest are field names. The answer is "undefined" only
// when no listed field has a value; one defined field, even a number, is enough to get true or
// false.
TEST(CustomFunctions, SearchInFieldsUsingRegex) {
  // With "Undefined" and "Number" listed, the number 3 makes the answer a boolean, and the text
  // "undefined" is itself searched: "fin" matches inside it, "abc" does not. An invalid pattern
  // becomes an error only when there is a text to search, so over a number it gives false.
  run_cases({
      {"case-insensitive, anywhere", "search_in_fields_using_regex", args(R"(["pain", "Diagnosis"])"), true},
      {"accented letters fold", "search_in_fields_using_regex", args(R"(["^épi", "Accented"])"), true},
      {"no field matches", "search_in_fields_using_regex", args(R"(["cancer", "Diagnosis", "Number"])"), false},
      {"undefined and a number: abc", "search_in_fields_using_regex", args(R"(["abc", "Undefined", "Number"])"), false},
      {"undefined and a number: fin", "search_in_fields_using_regex", args(R"(["fin", "Undefined", "Number"])"), true},
      {"every field missing", "search_in_fields_using_regex", args(R"(["x", "Undefined", "Nope"])"), "undefined"},
      {"invalid pattern over a text", "search_in_fields_using_regex", args(R"(["(unclosed", "Diagnosis"])"), "$$$$ Regex Error: missing closing parenthesis"},
      {"invalid pattern over no text", "search_in_fields_using_regex", args(R"(["(unclosed", "Number"])"), false},
  });
}

// Extraction runs from an opening parenthesis to the first closing one, so "a (b (c) d)" gives "b
// (c". A pair containing a line break is passed over, and "a (b\nc) (d)" gives "d".
TEST(CustomFunctions, ExtractParenthesesAndSuffix) {
  // An empty pair gives "", which is distinct from the "undefined" of a text without parentheses.
  // The suffix is added only for the boolean true; the number 1 leaves the status as it is.
  run_cases({
      {"city", "extract_parentheses_content", args(R"(["Site"])"), "Paris"},
      {"nested", "extract_parentheses_content", args(R"(["Nested"])"), "b (c"},
      {"empty pair", "extract_parentheses_content", args(R"(["Empty_Parens"])"), ""},
      {"no parentheses", "extract_parentheses_content", args(R"(["Plain"])"), "undefined"},
      {"pair split by a line break", "extract_parentheses_content", args(R"(["Two_Lines"])"), "d"},
      {"missing field", "extract_parentheses_content", args(R"(["Nope"])"), "undefined"},
      {"terminated", "append_terminated_suffix", args(R"(["Status", "Yes"])"), "incluse - AP"},
      {"termination undefined", "append_terminated_suffix", args(R"(["Status", "Undefined"])"), "incluse"},
      {"termination the number 1", "append_terminated_suffix", args(R"(["Status", "One"])"), "incluse"},
      {"status missing", "append_terminated_suffix", args(R"(["Nope", "Yes"])"), "undefined"},
      {"status a number", "append_terminated_suffix", args(R"(["Two_F", "Yes"])"), "2.0 - AP"},
  });
}

}  // namespace
}  // namespace kalvora::mapping
