#pragma once
// Inclusion mapping: the two mapping sheets of the configuration workbook,
// and the construction of one inclusion record per patient from its sources,
// laid out by the Inclusions_Mapping rows.
//
// An inclusion record is an ordered mapping from group name to an ordered
// mapping from field name to value. Besides the values read from the sources,
// a field may hold "undefined" (no value: source missing, path leading
// nowhere, calculation without answer), "N/A" (its condition field is false)
// or a "$$$$ " error marker; null only where a path ends on a null array
// element or a calculation copies a field that does not exist.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/json.h"
#include "mapping/field_config.h"

namespace kalvora::console {
class Console;
}

namespace kalvora::mapping {

struct FieldPlan;

// The loaded Inclusions_Mapping rows, in sheet order, with what the assembly
// derives from them once (record layout, compiled patterns). Read-only once
// built and safe to share between threads; copies share the derived state.
class InclusionsMappingConfig {
 public:
  InclusionsMappingConfig();  // no fields
  explicit InclusionsMappingConfig(std::vector<FieldConfig> fields);

  const std::vector<FieldConfig>& fields() const;
  bool empty() const { return fields().empty(); }
  const FieldPlan& plan() const { return *plan_; }

 private:
  std::shared_ptr<const FieldPlan> plan_;
};

// Reads the Inclusions_Mapping sheet of the configuration workbook in
// `config_dir` (computed cell values) and prints the count in green. A fault
// of the file or of a row is logged at critical level, printed in bold red
// and thrown as foundations::ConfigurationError carrying the same message;
// a workbook that exists but cannot be read throws its xlsx::XlsxError.
InclusionsMappingConfig load_inclusions_mapping_config(console::Console& console,
                                                       const std::string& config_dir);

// Reads the optional Organizations_Mapping sheet: one ordered mapping from
// column name to cell value per row, up to the first empty row. A missing
// sheet gives no rows. Faults are reported and thrown as above.
std::vector<Json> load_organizations_mapping_config(console::Console& console,
                                                    const std::string& config_dir);

// Fills `output_inclusion` (normally an empty object) with the patient's
// inclusion record. An absent source is passed as null; `inclusion_data` is
// always present and its "id" and "pseudo" name the patient in the warning
// logged for each field whose source is absent. Never throws on data: faults
// become the field's value. Thread-safe for concurrent calls on one config.
void process_inclusions_mapping(const InclusionsMappingConfig& config, Json& output_inclusion,
                                const Json& inclusion_data, const Json& record_data,
                                const Json& request_data, const Json& all_questionnaires,
                                const Json& six_month_visit_data);

// The value that the first group of `inclusion` holding `field_name` has for
// it; nullptr when no group holds it.
const Json* get_value_from_inclusion(const Json& inclusion, std::string_view field_name);

}  // namespace kalvora::mapping
