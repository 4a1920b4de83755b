#pragma once
// The export of the dashboard workbooks: for every workbook configuration,
// the output name is rendered, an existing output file is handled by the
// configured policy, the template is opened, every sheet configuration of
// that workbook is filled, the template's view is put back, and the result
// is saved under the output name. A workbook that fails is reported and
// counted; the others are still produced. Templates are never written, and
// an output file is only ever replaced whole.

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "excel_export/export_config.h"
#include "foundations/json.h"

namespace kalvora::mapping {
class InclusionsMappingConfig;
}

namespace kalvora::excel_export {

struct ExportResult {
  bool success = true;  // no workbook failed
  int failed = 0;
};

// `inclusions` and `organizations` are the JSON arrays read back from the
// two data files.
ExportResult export_to_excel(const Json& inclusions, const Json& organizations,
                             const std::optional<ExcelConfig>& excel_config,
                             const mapping::InclusionsMappingConfig& inclusions_mapping_config,
                             const std::vector<Json>& organizations_mapping_config);

// The path to write for `output_path` under `action` ("Overwrite",
// "Increment", "Backup"). "Backup" copies the existing file, with its
// modification time, to <stem>_backup_<n><ext> first; a failed copy throws
// (std::filesystem::filesystem_error) after logging "Backup failed: ...".
std::filesystem::path _handle_output_exists(const std::filesystem::path& output_path,
                                            std::string_view action);

}  // namespace kalvora::excel_export
