/*
 * Turns one sheet row, given as a mapping from column name to cell, into a `FieldConfig`.
 * `make_field_config` drives the work: it skips or rejects the row, cleans the name, fills the
 * group, decodes the source and parses the JSON columns, with the other functions as its steps.
 * The result is kept in two forms, typed members and a `row` copy of the columns, which are
 * updated side by side. Faults of the row are thrown as `ConfigurationError` with the sheet row
 * number in the message.
 */
#include "mapping/field_config.h"

#include <array>
#include <utility>

#include "foundations/errors.h"
#include "foundations/value_text.h"
#include "foundations/white_space.h"

namespace kalvora::mapping {
namespace {

using foundations::ConfigurationError;

std::string row_message(int row, std::string_view what) {
  return "Error in config file, row " + std::to_string(row) + ": " + std::string(what);
}

std::string column_message(int row, std::string_view column, std::string_view what) {
  return "Error in config file, row " + std::to_string(row) + ", field '" + std::string(column) +
         "': " + std::string(what);
}

// A column that is not in the sheet reads like an empty cell. The null is static because a
// reference is returned; otherwise the result refers into `cells`, which must outlive it.
const Json& cell(const Json& cells, std::string_view column) {
  static const Json kNull;
  auto it = cells.find(column);
  return it == cells.end() ? kNull : *it;
}

// A JSON-valued column: absent when not given, else its text parsed.
Json parse_json_column(const Json& cells, std::string_view column, int row) {
  const Json& value = cell(cells, column);
  // This comes before the type check, so a cell holding the number 0 or false counts as absent,
  // while the number 3 is rejected as not being a text.
  if (!is_given(value)) return nullptr;
  if (!value.is_string()) {
    throw ConfigurationError(column_message(row, column, "Invalid value, must be a JSON string."));
  }
  try {
    return foundations::parse_json(value.get_ref<const std::string&>());
  } catch (const foundations::JsonParseError&) {
    // The parser's own exception is replaced so that the user sees the row and the column to
    // correct.
    throw ConfigurationError(column_message(row, column, "Invalid JSON format."));
  }
}

// Parsed values need this second test: the text "[]" is a given cell, but the empty array it
// parses to is not a given value.
Json given_or_null(const Json& value) { return is_given(value) ? value : Json(); }

}  // namespace

// `decode_source_id` compares cells with the names of the four whole-word sources, so changing one
// of those here also changes what the sheet may contain.
std::string_view source_type_name(SourceType type) {
  switch (type) {
    case SourceType::kQuestionnaireId:
      return "q_id";
    case SourceType::kQuestionnaireName:
      return "q_name";
    case SourceType::kQuestionnaireCategory:
      return "q_category";
    case SourceType::kRecord:
      return "record";
    case SourceType::kInclusion:
      return "inclusion";
    case SourceType::kRequest:
      return "request";
    case SourceType::kSixMonthVisit:
      return "6_month_visit";
    case SourceType::kNone:
      break;
  }
  return "None";
}

// Only the length of a text counts, so the texts "0" and "false" are given although the number 0
// and the boolean false are not.
bool is_given(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return false;
    case Json::value_t::boolean:
      return value.get<bool>();
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() != 0;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() != 0;
    case Json::value_t::number_float:
      return value.get<double>() != 0.0;
    case Json::value_t::string:
      return !value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return !value.empty();
    default:
      return true;
  }
}

std::string clean_field_name(std::string_view name) {
  // The remark is "(...)" closing the name, with no ")" inside; it starts at
  // the first "(" after the last inner ")". The blanks before it go with the
  // trimming, no-break spaces and other Unicode spaces included: users paste
  // names from documents that have them.
  if (!name.empty() && name.back() == ')') {
    std::string_view body = name.substr(0, name.size() - 1);
    // For "Score (a) (b)" the last inner ")" is at 8, so the search starts at 9, finds "(" at 10
    // and leaves "Score (a) " for trimming. For "Ratio ((x)" there is no inner ")", so the cut is
    // at the first of the two "(".
    std::size_t inner_close = body.rfind(')');
    std::size_t from = inner_close == std::string_view::npos ? 0 : inner_close + 1;
    std::size_t open = body.find('(', from);
    // Without an opening parenthesis the name is kept whole, as in "Closing only)".
    if (open != std::string_view::npos) name = name.substr(0, open);
  }
  return std::string(foundations::trim_white_space(name));
}

DecodedSource decode_source_id(const Json& source_id) {
  if (!source_id.is_string() || source_id.get_ref<const std::string&>().empty()) return {};
  const auto& text = source_id.get_ref<const std::string&>();
  static constexpr std::array<std::pair<std::string_view, SourceType>, 3> kPrefixes = {{
      {"q_id=", SourceType::kQuestionnaireId},
      {"q_name=", SourceType::kQuestionnaireName},
      {"q_category=", SourceType::kQuestionnaireCategory},
  }};
  for (const auto& [prefix, type] : kPrefixes) {
    // No prefix is the beginning of another, so their order does not matter. "q_id=" alone still
    // gives a questionnaire source, with an empty text as its value.
    if (text.starts_with(prefix)) return {type, text.substr(prefix.size())};
  }
  static constexpr std::array<SourceType, 4> kWhole = {SourceType::kRecord, SourceType::kInclusion,
                                                       SourceType::kRequest,
                                                       SourceType::kSixMonthVisit};
  for (SourceType type : kWhole) {
    // The match is exact: "Record" and " record" are not recognised.
    if (text == source_type_name(type)) return {type, nullptr};
  }
  // Unrecognised text is kept as the value and not rejected, since a calculated row holds its
  // function name here.
  return {SourceType::kNone, text};
}

std::optional<FieldConfig> make_field_config(const Json& cells, int row) {
  const Json& source_name = cell(cells, "source_name");
  // Tested before anything else, so a row marked this way may lack a name or a path without
  // raising an error.
  if (source_name.is_string() &&
      source_name.get_ref<const std::string&>() == MAPPING_SOURCE_NOT_SPECIFIED) {
    return std::nullopt;
  }
  const Json& raw_name = cell(cells, "field_name");
  if (!is_given(raw_name) || !raw_name.is_string()) {
    throw ConfigurationError(row_message(row, "'field_name' is mandatory."));
  }

  FieldConfig config;
  // The whole row is copied first and then overwritten column by column, so columns unknown to
  // this code survive. References obtained from `cell` point into `cells`, not into this copy, and
  // stay valid while it changes.
  config.row = cells;
  config.field_name = clean_field_name(raw_name.get_ref<const std::string&>());
  config.row["field_name"] = config.field_name;

  // An empty group cell gets the default group too, and is written back so
  // that the export addresses the field where the assembly stored it.
  const Json& group = cell(cells, "field_group");
  if (!is_given(group)) {
    config.field_group = MAPPING_DEFAULT_GROUP;
    config.row["field_group"] = config.field_group;
  } else {
    // A group cell need not be a text; another kind of value is converted to its text form.
    config.field_group = foundations::text_form(group);
  }

  config.calculated = source_name.is_string() &&
                      source_name.get_ref<const std::string&>() == MAPPING_SOURCE_CALCULATED;
  config.source_id = cell(cells, "source_id");
  DecodedSource decoded = decode_source_id(config.source_id);
  config.source_type = decoded.type;
  // The member is empty both for "record", which has no value, and for "q_id=", whose value is
  // empty. The row's "source_value" keeps them apart as null and "".
  if (decoded.value.is_string()) config.source_value = decoded.value.get<std::string>();

  // Parsing reads the original `cells`, and the first bad column in this order is the one
  // reported. A column missing from the sheet is added to the row as null.
  for (std::string_view column : {"field_path", "field_condition", "true_if_any", "value_labels"}) {
    config.row[std::string(column)] = parse_json_column(cells, column, row);
  }
  config.field_path = config.row["field_path"];
  // An empty path, "[]", parses correctly but is not a given value, so it gets this message too.
  if (!is_given(config.field_path)) {
    throw ConfigurationError(
        row_message(row, "'field_path' is mandatory when a field is specified."));
  }
  // A path, like a calculation's arguments, is an array: a bare text or
  // number would read as a one-step path and hide the missing brackets.
  if (!config.field_path.is_array()) {
    throw ConfigurationError(column_message(row, "field_path", "Invalid JSON format."));
  }
  // From here the members and the row can differ: a condition of "[]" stays an empty array in
  // `row` and becomes null in the member.
  config.field_condition = given_or_null(config.row["field_condition"]);
  config.true_if_any = given_or_null(config.row["true_if_any"]);
  config.value_labels = given_or_null(config.row["value_labels"]);
  config.field_template = given_or_null(cell(cells, "field_template"));

  config.row["source_type"] =
      decoded.type == SourceType::kNone ? Json() : Json(source_type_name(decoded.type));
  // Moved last, because `source_value` above was copied from the same object.
  config.row["source_value"] = std::move(decoded.value);
  return config;
}

}  // namespace kalvora::mapping
