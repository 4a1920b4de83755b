// fill_delivered_templates: fills the delivered dashboards with the sample
// study, as the export would, for the outside checks (LibreOffice, openpyxl,
// the structural checker) of check_templates.py.
//
//   fill_delivered_templates CONFIG_DIR OUTPUT_DIR
//
// Writes the outputs and OUTPUT_DIR/manifest.json (per workbook: its id,
// template, output and what each sheet configuration did). Exit status 1
// when the configuration has messages, 2 on bad usage.

#include <fmt/format.h>

#include <cstdio>
#include <exception>

#include "foundations/json.h"
#include "sample_fill.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: fill_delivered_templates CONFIG_DIR OUTPUT_DIR\n", stderr);
    return 2;
  }
  using kalvora::foundations::Json;
  try {
    kalvora::template_builder::SampleFill fill =
        kalvora::template_builder::fill_delivered_templates(argv[1], argv[2]);
    for (const std::string& message : fill.config_messages) fmt::print(stderr, "{}\n", message);
    if (!fill.config_messages.empty()) return 1;
    Json workbooks = Json::array();
    for (const auto& w : fill.workbooks) {
      workbooks.push_back(Json{{"workbook_id", w.workbook_id},
                               {"template", w.template_path.string()},
                               {"output", w.output_path.string()},
                               {"sheets", w.sheet_results}});
    }
    kalvora::foundations::write_json_file_atomically(
        (std::filesystem::path(argv[2]) / "manifest.json").string(),
        Json{{"workbooks", workbooks}});
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "fill_delivered_templates: {}\n", e.what());
    return 1;
  }
}
