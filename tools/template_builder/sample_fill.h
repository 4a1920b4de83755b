#pragma once
// The delivered dashboards filled with a small, known study, the way the
// export fills them: the delivered configuration (workbooks, sheets, mapping
// layouts) over the delivered templates, through our file engine, with the
// template's view state captured before and restored after the fill. The
// outputs let the checks see that the templates take a fill and that their
// formulas compute on it.

#include <filesystem>
#include <string>
#include <vector>

#include "foundations/json.h"

namespace kalvora::template_builder {

using foundations::Json;

// Six patients over two centres: included, pre-included and terminated
// statuses, French and ISO dates, fields left "undefined", booleans.
Json sample_inclusions();
// Three centres; one has no patient (the centres workbook leaves it out).
Json sample_organizations();
// The instant of the sample extraction: 15/01/2025 10:30 in Paris.
constexpr long long SAMPLE_EXTRACTION_UNIX_SECONDS = 1736933400;

struct FilledWorkbook {
  std::string workbook_id;
  std::filesystem::path template_path;
  std::filesystem::path output_path;
  // Per sheet configuration of the workbook, in order: "<target>" when it
  // was carried out, "<target>: skipped" when not.
  std::vector<std::string> sheet_results;
};

struct SampleFill {
  // Messages of the configuration loading and validation; the fill runs
  // only without any.
  std::vector<std::string> config_messages;
  std::vector<FilledWorkbook> workbooks;
};

// Loads the configuration in `config_dir`, checks it against its templates,
// and writes one output per workbook configuration into `output_dir`, named
// by its output file name template. Throws on what the export would report
// as a failed workbook (a template that does not open, a failed save).
SampleFill fill_delivered_templates(const std::filesystem::path& config_dir,
                                    const std::filesystem::path& output_dir);

}  // namespace kalvora::template_builder
