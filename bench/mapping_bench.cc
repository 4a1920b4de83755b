// Record assembly and mapping-sheet loading, on one core.
//   ProcessInclusionsMapping: one patient through a 200-field configuration
//     (every source kind, conditions, memberships, labels, templates and all
//     four calculations) with realistic sources; items_per_second is records
//     per second, Time is the cost of one patient.
//   LoadInclusionsMappingConfig: a 2,000-row Inclusions_Mapping workbook,
//     opened and loaded as a run does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "console/fake_terminal.h"
#include "foundations/constants.h"
#include "foundations/test_dir.h"
#include "mapping/mapping.h"
#include "mapping/testing/write_workbook.h"

namespace {

using kalvora::foundations::Json;
using kalvora::mapping::FieldConfig;
using kalvora::mapping::InclusionsMappingConfig;

// The column order of the sheet. sheet_row must list its values in the same order, since
// configuration() pairs the two by position.
const char* const kHeader[] = {"field_name",      "field_group", "source_name",
                               "source_id",       "field_path",  "field_condition",
                               "true_if_any",     "value_labels", "field_template"};

// One Inclusions_Mapping row as a data manager would type it.
Json sheet_row(const std::string& name, const std::string& group, const std::string& source_name,
               const std::string& source_id, const Json& path, const Json& condition = nullptr,
               const Json& true_if_any = nullptr, const Json& labels = nullptr,
               const Json& field_template = nullptr) {
  // Cells hold JSON as text, so a string keeps its quotes: the condition Inclusion_1 is typed as
  // "Inclusion_1" with them. A null stays an empty cell instead of becoming the text null. The
  // field template skips this step and goes in as plain text.
  auto cell = [](const Json& value) { return value.is_null() ? Json() : Json(value.dump()); };
  return Json::array({name, group, source_name, source_id, path.dump(), cell(condition),
                      cell(true_if_any), cell(labels), field_template});
}

// Lists numbers and booleans separately, because the labels are put both on 0/1 answers and on the
// true/false results of memberships.
Json labels_yes_no() {
  return Json::parse(R"([{"value": 1, "text": {"fr": "Oui"}}, {"value": 0, "text": {"fr": "Non"}},
                         {"value": true, "text": {"fr": "Oui"}}, {"value": false, "text": {"fr": "Non"}}])");
}

// 200 rows: 20 inclusion, 30 record, 10 request, 10 visit, 90 questionnaire
// (by id, name and category), 40 calculated; conditions, memberships,
// labels and templates spread over them.
Json configuration_rows() {
  // The order matters to a reader changing it: conditions and calculations name only fields of
  // rows further up.
  Json rows = Json::array();
  for (int i = 0; i < 19; ++i) {
    rows.push_back(sheet_row("Inclusion_" + std::to_string(i), "Patient_Identification",
                             "Inclusion", "inclusion", Json::array({"field_" + std::to_string(i)})));
  }
  // The source holds "yes" for consent, so a membership in "no" gives false. Later rows use this
  // field as a condition that does not hold.
  rows.push_back(sheet_row("Inclusion_0_Refused", "Patient_Identification", "Inclusion",
                           "inclusion", Json::array({"consent"}), nullptr, "no"));
  for (int i = 0; i < 30; ++i) {
    // Rows 9, 19 and 29 go through the "*" over the list of treatments; the others read one item
    // of the first clinicResearchData entry.
    Json path = i % 10 == 9 ? Json::array({"record", "treatments", "*", "name"})
                            : Json::array({"record", "clinicResearchData", 0, "data",
                                           "item_" + std::to_string(i)});
    // Inclusion_1 reads field_1, which sources() sets to true, so this condition holds.
    Json condition = i % 5 == 4 ? Json("Inclusion_1") : Json();
    Json field_template = i % 3 == 0 ? Json("$value kg") : Json();
    rows.push_back(sheet_row("Record_" + std::to_string(i), "Medical_History", "Record", "record",
                             path, condition, nullptr, nullptr, field_template));
  }
  for (int i = 0; i < 10; ++i) {
    // The index i is a number in the path and selects a list element. The source has 12 results,
    // so 0 to 9 all exist.
    rows.push_back(sheet_row("Lab_" + std::to_string(i), "Biology", "Lab", "request",
                             Json::array({"results", i, "value"})));
  }
  for (int i = 0; i < 10; ++i) {
    rows.push_back(sheet_row("Visit_" + std::to_string(i), "Six_Month_Visit", "Visit",
                             "6_month_visit", Json::array({"data", "v_" + std::to_string(i)}),
                             i % 2 ? Json("Inclusion_1") : Json()));
  }
  for (int i = 0; i < 90; ++i) {
    int q = i % 10;
    // The three ways of finding a questionnaire share the 90 rows equally, and q takes each of the
    // ten questionnaires three times in each third.
    std::string source = i < 30   ? "q_id=q" + std::to_string(q)
                         : i < 60 ? "q_name=Questionnaire " + std::to_string(q)
                                  : "q_category=Category " + std::to_string(q);
    Json path = Json::array({"a_" + std::to_string(i % 20)});
    Json true_if_any = i % 6 == 0 ? Json::array({"B", "C"}) : Json();
    // Labels on booleans from memberships and on the 0/1 answers; conditions
    // on an earlier membership (true) or on the consent flag (false: "N/A").
    Json labels = i % 12 == 0 || i % 20 == 1 ? labels_yes_no() : Json();
    Json field_template = i % 7 == 3 ? Json("Score: $value") : Json();
    // The latest unlabelled membership row before i is ((i - 6) / 12) * 12 + 6.
    Json condition;
    if (i % 8 == 5) {
      // For i = 29, (29 - 6) / 12 is 1 in integer division, which gives Questionnaire_18. The
      // multiplication has to come after the division, or the rounding down to a step of 12 is
      // lost.
      condition = i % 16 == 13 ? Json("Questionnaire_" + std::to_string((i - 6) / 12 * 12 + 6))
                               : Json("Inclusion_0_Refused");
    }
    rows.push_back(sheet_row("Questionnaire_" + std::to_string(i), "Questionnaires",
                             "Questionnaire", source, path, condition, true_if_any, labels,
                             field_template));
  }
  for (int i = 0; i < 40; ++i) {
    std::string name = "Calculated_" + std::to_string(i);
    // Each of the four calculations gets 10 of the 40 rows. Their arguments name fields defined
    // above, apart from the function's own operands such as the pattern and the operator.
    switch (i % 4) {
      case 0:
        rows.push_back(sheet_row(name, "Scores", "Calculated", "search_in_fields_using_regex",
                                 Json::array({"douleur|pain", "Record_1", "Record_2", "Inclusion_3"})));
        break;
      case 1:
        // Inclusion_5 reads "Hôpital Nord (Lille)", the one inclusion value with parentheses to
        // extract from.
        rows.push_back(sheet_row(name, "Scores", "Calculated", "extract_parentheses_content",
                                 Json::array({"Inclusion_5"}), nullptr, nullptr, nullptr,
                                 "Centre: $value"));
        break;
      case 2:
        rows.push_back(sheet_row(name, "Scores", "Calculated", "append_terminated_suffix",
                                 Json::array({"Inclusion_6", "Questionnaire_0"})));
        break;
      default:
        // The ten rows alternate between two operators: i = 3, 11, 19, 27 and 35 compare two
        // fields, while i = 7, 15, 23, 31 and 39 test a list of fields.
        rows.push_back(sheet_row(name, "Scores", "Calculated", "if_then_else",
                                 i % 8 == 3 ? Json::array({"==", "Record_0", "Lab_0", "$same", "$different"})
                                            : Json::array({"all_true", {"Inclusion_1", "Visit_0"},
                                                           "$Oui", "Inclusion_2"})));
    }
  }
  return rows;
}

InclusionsMappingConfig configuration() {
  std::vector<FieldConfig> fields;
  Json header = Json::array();
  for (const char* name : kHeader) header.push_back(name);
  // Rows are numbered as in a sheet, where the header takes row 1. Each row must make a valid
  // field, since the result is dereferenced without a test.
  int row_number = 2;
  for (const Json& row : configuration_rows()) {
    Json cells = Json::object();
    for (std::size_t c = 0; c < header.size(); ++c) cells[header[c].get<std::string>()] = row[c];
    fields.push_back(*kalvora::mapping::make_field_config(cells, row_number++));
  }
  return InclusionsMappingConfig(std::move(fields));
}

// The five inputs that process_inclusions_mapping takes for one patient. The paths in
// configuration_rows are written against these shapes, so a key renamed in one place must be
// renamed in the other.
struct Sources {
  Json inclusion, record, request, questionnaires, visit;
};

Sources sources() {
  Sources s;
  s.inclusion = Json::object();
  for (int i = 0; i < 20; ++i) s.inclusion["field_" + std::to_string(i)] = "value " + std::to_string(i);
  // Overwrites the text set by the loop: field_1 has to be a boolean to serve as a condition.
  s.inclusion["field_1"] = true;
  s.inclusion["consent"] = "yes";
  s.inclusion["field_5"] = "Hôpital Nord (Lille)";
  s.inclusion["id"] = "3f2c9a1e-5b7d-4e8a-9c0f-1a2b3c4d5e6f";
  s.inclusion["pseudo"] = "KV-00042";
  Json data = Json::object();
  // Every fourth item is a number, the others text with an accent. Record_0 therefore reads 72.5,
  // and Record_1 a text containing "douleur", which the regex calculation looks for.
  for (int i = 0; i < 40; ++i) data["item_" + std::to_string(i)] = i % 4 == 0 ? Json(72.5 + i) : Json("douleur modérée " + std::to_string(i));
  Json treatments = Json::array();
  for (int i = 0; i < 4; ++i) treatments.push_back({{"name", "Treatment " + std::to_string(i)}, {"dose", i * 10}});
  s.record = {{"record", {{"clinicResearchData", Json::array({{{"data", data}, {"requestMetaData", {{"tubeId", "T-123"}}}}})},
                          {"treatments", treatments}}}};
  Json results = Json::array();
  for (int i = 0; i < 12; ++i) results.push_back({{"code", "L" + std::to_string(i)}, {"value", 1.5 * i}});
  s.request = {{"tubeId", "T-123"}, {"results", results}};
  s.questionnaires = Json::object();
  for (int q = 0; q < 10; ++q) {
    Json answers = Json::object();
    for (int a = 0; a < 20; ++a) {
      // The answers cover the kinds the rows expect: a_0 is the list A and B for the memberships,
      // a_1 is 1 for the labels, and a_2 is plainly 2.
      answers["a_" + std::to_string(a)] = a % 5 == 0 ? Json::array({"A", "B"}) : a % 5 == 1 ? Json(1) : Json(a);
    }
    std::string id = "q" + std::to_string(q);
    s.questionnaires[id] = {{"questionnaire", {{"id", id}, {"name", "Questionnaire " + std::to_string(q)},
                                               {"category", "Category " + std::to_string(q)}}},
                            {"answers", answers}};
  }
  Json visit_data = Json::object();
  for (int i = 0; i < 10; ++i) visit_data["v_" + std::to_string(i)] = i;
  s.visit = {{"data", visit_data}, {"visitOrder", 2}};
  return s;
}

void ProcessInclusionsMapping(benchmark::State& state) {
  // Configuration and sources are built once, outside the timed loop, so the figure covers the
  // assembly of the record alone.
  const InclusionsMappingConfig config = configuration();
  const Sources s = sources();
  for (auto _ : state) {
    // A new record for each iteration, so that none starts from fields left by the one before.
    // Creating and destroying it is part of the measured time.
    Json record = Json::object();
    kalvora::mapping::process_inclusions_mapping(config, record, s.inclusion, s.record, s.request,
                                                 s.questionnaires, s.visit);
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["fields"] = static_cast<double>(config.fields().size());
}
BENCHMARK(ProcessInclusionsMapping)->Unit(benchmark::kMicrosecond);

void LoadInclusionsMappingConfig(benchmark::State& state) {
  kalvora::foundations::TestDir dir;
  Json rows = Json::array();
  Json header = Json::array();
  for (const char* name : kHeader) header.push_back(name);
  rows.push_back(header);
  const Json base = configuration_rows();
  // Ten copies of the 200 base rows. The suffix keeps the field names distinct: row 0 becomes
  // Inclusion_0_0 and row 200 becomes Inclusion_0_1.
  for (int i = 0; i < 2000; ++i) {
    Json row = base[i % base.size()];
    row[0] = row[0].get<std::string>() + "_" + std::to_string(i / base.size());
    rows.push_back(row);
  }
  // The workbook is written once before the timing starts. TestDir must live as long as the loop,
  // which reads the file anew on each iteration.
  kalvora::mapping::testing::write_workbook(
      dir.file(std::string(kalvora::foundations::DASHBOARD_CONFIG_FILE_NAME)),
      {{"Inclusions_Mapping", rows}});
  kalvora::console::FakeTerminal terminal;
  kalvora::console::Console console(terminal);
  for (auto _ : state) {
    InclusionsMappingConfig config =
        kalvora::mapping::load_inclusions_mapping_config(console, dir.path().string());
    benchmark::DoNotOptimize(config);
  }
  state.counters["rows"] = 2000;
}
BENCHMARK(LoadInclusionsMappingConfig)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
