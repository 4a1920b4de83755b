#pragma once
// One row of the Inclusions_Mapping sheet, checked and decoded once at load so
// that the per-patient assembly does no parsing.

#include <optional>
#include <string>
#include <string_view>

#include "foundations/json.h"

namespace kalvora::mapping {

using foundations::Json;

// Where a field's raw value comes from, decoded from its `source_id` cell.
enum class SourceType {
  kNone,  // empty or unrecognised source id (a custom function's name, say)
  kQuestionnaireId,
  kQuestionnaireName,
  kQuestionnaireCategory,
  kRecord,
  kInclusion,
  kRequest,
  kSixMonthVisit,
};

// The name a source type has in the configuration and in log lines
// ("q_id", "record", "6_month_visit"...); "None" for kNone.
std::string_view source_type_name(SourceType type);

inline constexpr std::string_view MAPPING_DEFAULT_GROUP = "Extended_Fields";
inline constexpr std::string_view MAPPING_SOURCE_CALCULATED = "Calculated";
inline constexpr std::string_view MAPPING_SOURCE_NOT_SPECIFIED = "Not Specified";

struct FieldConfig {
  // Every column of the sheet row, in sheet order: `field_name` cleaned, the
  // JSON columns parsed (null when not given), `field_group` filled with
  // "Extended_Fields" when missing or empty, and `source_type` and
  // `source_value` added at the end (null when absent). The export reads its
  // layout columns here.
  Json row;

  std::string field_name;
  std::string field_group;
  bool calculated = false;  // source_name "Calculated"
  Json source_id;           // the raw cell: a calculated row's function name
  SourceType source_type = SourceType::kNone;
  std::string source_value;
  Json field_path;
  // The optional columns; null when not given (a value that counts as not
  // given, such as 0 or an empty array, is null here too).
  Json field_condition;
  Json true_if_any;
  Json value_labels;
  Json field_template;
};

// A configuration cell or parsed value that counts as given: anything but
// null, false, zero, an empty text, an empty array or an empty object.
bool is_given(const Json& value);

// Drops a trailing parenthesised remark and surrounding white space (Unicode
// white space, the no-break space included): "Age (years)" -> "Age",
// "Score (a) (b)" -> "Score (a)", "Age\u00a0(years)" -> "Age".
std::string clean_field_name(std::string_view name);

// `source_id` -> (`source_type`, `source_value`); a null Json is absent.
struct DecodedSource {
  SourceType type = SourceType::kNone;
  Json value;  // text or null
};
DecodedSource decode_source_id(const Json& source_id);

// Checks and decodes one sheet row. `cells` maps every column name of the
// sheet to the row's cell value (null for an empty cell); `row` is the sheet
// row number used in messages. Returns nullopt for a "Not Specified" row.
// Throws foundations::ConfigurationError with the user's message.
std::optional<FieldConfig> make_field_config(const Json& cells, int row);

}  // namespace kalvora::mapping
