// Shaping the records of one table target before its fill: 100,000 synthetic
// inclusion records (10 groups of 15 fields), a filter keeping ~90%, two sort
// keys (a plain text and a natural one) and 30 mapped columns. Then the
// values pass that the fill makes over the kept rows: each mapped field read
// and put through a value replacement.
//
//   export_shaping_bench [RECORDS] [ROUNDS]
//
// Prints, per round, the elapsed and CPU seconds of _prepare_table_data and
// of the values pass.

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <random>
#include <vector>

#include "excel_export/table_shaping.h"
#include "mapping/mapping.h"

namespace {

using kalvora::foundations::Json;
using kalvora::foundations::parse_json;
namespace ee = kalvora::excel_export;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The fixed seed gives the same records on every run of one build, so rounds and runs can be
// compared. Several draws are arguments of a single call, whose evaluation order is up to the
// compiler, so another compiler may produce other records.
Json make_records(int count) {
  std::mt19937 random(42);
  Json records = Json::array();
  for (int i = 0; i < count; ++i) {
    int site = static_cast<int>(random() % 40);
    Json record = Json::object();
    record["Patient_Identification"] = {
        {"Organisation_Id", fmt::format("org-{}", site)},
        {"Organisation_Name", fmt::format("Hôpital {}", site)},
        {"Center_Name", fmt::format("Centre {}", site)},
        {"Patient_Id", fmt::format("p-{}", i)},
        {"Pseudo", fmt::format("KV-{:03}-{}", site, random() % 5000)},
    };
    record["Inclusion"] = {
        {"Inclusion_Date",
         fmt::format("{:02}/{:02}/{}", 1 + random() % 28, 1 + random() % 12, 2023 + random() % 3)},
        {"Platform_Status", random() % 10 == 0 ? "Pré-incluse" : "Incluse"},
    };
    for (int g = 0; g < 10; ++g) {
      // The reference is used only until the next group is added to the record, as adding a key
      // may move the stored values.
      Json& group = record[fmt::format("Group_{}", g)];
      for (int f = 0; f < 15; ++f) {
        // Fifteen fields over five cases give three fields of each kind per group: text, integer,
        // decimal, boolean, and a short marker that is "undefined" about once in seven.
        switch (f % 5) {
          case 0:
            group[fmt::format("F{}", f)] = fmt::format("text {}", random() % 1000);
            break;
          case 1:
            group[fmt::format("F{}", f)] = static_cast<int>(random() % 100);
            break;
          case 2:
            group[fmt::format("F{}", f)] = (random() % 1000) / 10.0;
            break;
          case 3:
            group[fmt::format("F{}", f)] = random() % 2 == 0;
            break;
          default:
            group[fmt::format("F{}", f)] = random() % 7 == 0 ? "undefined" : "x";
            break;
        }
      }
    }
    records.push_back(std::move(record));
  }
  return records;
}

kalvora::mapping::InclusionsMappingConfig make_layout() {
  std::vector<kalvora::mapping::FieldConfig> fields;
  int column = 1;
  auto add = [&](const std::string& group, const std::string& name) {
    Json cells = {{"field_name", name},
                  {"field_group", group},
                  {"source_id", "inclusion"},
                  {"field_path", "[\"x\"]"},
                  {"Layout", column++}};
    // column was already advanced while cells was built, so the first field has Layout 1 and row
    // number 2, as if a header took row 1. The result is dereferenced at once: each of these rows
    // must make a valid field.
    fields.push_back(*kalvora::mapping::make_field_config(cells, column));
  };
  for (const char* name : {"Center_Name", "Pseudo", "Organisation_Name"}) {
    add("Patient_Identification", name);
  }
  add("Inclusion", "Inclusion_Date");
  add("Inclusion", "Platform_Status");
  // Five columns are set by now, so i runs from 0 to 24 and fills columns 6 to 30. The pair (i %
  // 10, i % 15) first repeats at i = 30, so no field is mapped twice.
  for (int i = 0; column <= 30; ++i)
    add(fmt::format("Group_{}", i % 10), fmt::format("F{}", i % 15));
  return kalvora::mapping::InclusionsMappingConfig(std::move(fields));
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const Json inclusions = make_records(count);
  const kalvora::mapping::InclusionsMappingConfig layout = make_layout();
  // With 40 centres, 100,000 records leave about 2,250 kept rows per centre, so the second sort
  // key decides most of the order. The replacements match the booleans and the "undefined" markers
  // that make_records spreads over the groups.
  const Json sheet_config = parse_json(R"({
      "filter_condition": [["Inclusion.Platform_Status", "==", "Incluse"]],
      "sort_keys": [["Patient_Identification.Center_Name", "asc"],
                    ["Patient_Identification.Pseudo", "desc", "*natsort"]],
      "value_replacement": [["undefined", ""], [true, "Oui"], [false, "Non"]]})");

  // The 30 is written out here and must follow the bound in make_layout.
  fmt::print("{} records, {} mapped columns\n", count, 30);
  for (int round = 1; round <= rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    double cpu = cpu_seconds();
    std::optional<ee::TableData> data = ee::_prepare_table_data(
        "Inclusions", "Layout", sheet_config, inclusions, Json::array(), layout, {}, "Inclusions");
    double prepare_elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double prepare_cpu = cpu_seconds() - cpu;

    start = std::chrono::steady_clock::now();
    cpu = cpu_seconds();
    std::size_t written = 0;
    // Declared outside the loops, so it outlives each value read with its help.
    Json holder;
    for (const Json* record : data->records) {
      for (const auto& [index, path] : data->column_mapping) {
        const Json& value = ee::_apply_value_replacement(ee::read_field(*record, path, holder),
                                                         sheet_config["value_replacement"]);
        // Adds 1 for a value that is not null. Printing the count below also keeps the compiler
        // from dropping the loop as useless.
        written += !value.is_null();
      }
    }
    double values_elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double values_cpu = cpu_seconds() - cpu;
    // The same without its sort keys: the share of the filter and the mapping.
    Json unsorted = sheet_config;
    unsorted.erase("sort_keys");
    start = std::chrono::steady_clock::now();
    cpu = cpu_seconds();
    // The returned table is a temporary, destroyed before the clock is read again, so its release
    // is included here, while the table of the first call lives on past its own measurement.
    // Subtracting this figure from the prepare CPU time gives roughly the cost of sorting.
    ee::_prepare_table_data("Inclusions", "Layout", unsorted, inclusions, Json::array(), layout, {},
                            "Inclusions");
    double unsorted_cpu = cpu_seconds() - cpu;
    fmt::print(
        "round {}: kept {} rows; prepare {:.3f} s elapsed / {:.3f} s CPU; values pass ({} cells) "
        "{:.3f} s / {:.3f} s; filter and mapping alone {:.3f} s CPU\n",
        round, data->records.size(), prepare_elapsed, prepare_cpu, written, values_elapsed,
        values_cpu, unsorted_cpu);
  }
  return 0;
}
