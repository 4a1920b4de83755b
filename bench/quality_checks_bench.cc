// The check-only compare form on two generated inclusion files, against the
// time it takes merely to parse the two files. Usage:
//   quality_checks_bench DIR [RECORDS] [REPEATS]
// Generates DIR/current.json, DIR/old.json (RECORDS records of 150 fields,
// default 100,000; about 2% of the paired records changed, 0.5% added and
// 0.5% deleted) and a 20-rule Regression_Check sheet in DIR/config, unless
// they are there already; then runs each measurement REPEATS times (default
// 3) in a fresh child process and prints the best wall time, the peak RSS,
// and the ratios of the compare form to a bare parse of the two files (full
// values) and to the check-only reading the program now does (text kept,
// values on demand); then the checks of a normal run, this run's records in
// memory against the old file.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "console/console.h"
#include "console/terminal.h"
#include "foundations/atomic_file.h"
#include "foundations/json.h"
#include "foundations/json_array_file.h"
#include "quality_checks/json_input.h"
#include "quality_checks/quality_checks.h"
#include "quality_checks/testing/rules_workbook.h"

namespace fs = std::filesystem;
using kalvora::foundations::Json;

namespace {

const char* const GROUPS[] = {"Patient_Identification",
                              "Inclusion",
                              "Demographics",
                              "Medical_History",
                              "Questionnaire_Baseline",
                              "Biology",
                              "Six_Month_Visit",
                              "Treatments",
                              "Scores",
                              "Extended_Fields"};
const char* const WORDS[] = {"Hôpital Nord", "Incluse", "Pré-incluse",     "undefined", "N/A",
                             "Oui",          "Non",     "douleur modérée", "Paris",     "Lyon Sud"};

std::string field_name(int field, const char* group) {
  if (field == 0) return "Patient_Id";
  if (field == 15) return "Inclusion_Status";
  return "Field_" + std::to_string(field) + "_" + group;
}

Json make_record(std::mt19937& rng, int id) {
  std::uniform_int_distribution<int> pick(0, 9), number(0, 100000);
  Json record = Json::object();
  int field = 0;
  for (const char* group : GROUPS) {
    Json& g = record[group];
    for (int i = 0; i < 15; ++i, ++field) {
      std::string name = field_name(field, group);
      if (field == 0) {
        g[name] = "PAT-" + std::to_string(1000000 + id);
        continue;
      }
      switch (field % 5) {
        case 0:
          g[name] = WORDS[pick(rng)];
          break;
        case 1:
          g[name] = number(rng);
          break;
        case 2:
          g[name] = number(rng) / 7.0;
          break;
        case 3:
          g[name] = pick(rng) % 2 == 0;
          break;
        default:
          g[name] =
              std::to_string(1 + pick(rng)) + "/0" + std::to_string(1 + pick(rng) % 9) + "/2024";
      }
    }
  }
  return record;
}

// One to three fields of a few groups take another value.
void change(std::mt19937& rng, Json& record) {
  std::uniform_int_distribution<int> group_pick(1, 9), field_pick(1, 14), count(1, 3);
  for (int n = count(rng); n > 0; --n) {
    auto& group = record[GROUPS[group_pick(rng)]];
    auto& fields = group.get_ref<Json::object_t&>();
    Json& value = (fields.begin() + field_pick(rng))->second;
    if (value.is_string()) {
      value = value == "undefined" ? Json("Oui") : Json("undefined");
    } else if (value.is_boolean()) {
      value = !value.get<bool>();
    } else {
      value = value.get<double>() + 1;
    }
  }
}

Json rule(const char* block, const char* label, double warning, double critical,
          const char* selection = nullptr, const char* transitions = nullptr,
          const char* scope = nullptr) {
  Json r = {{"bloc_title", block},
            {"line_label", label},
            {"warning_threshold", warning},
            {"critical_threshold", critical}};
  if (selection) r["field_selection"] = selection;
  if (transitions) r["transitions"] = transitions;
  if (scope) r["bloc_scope"] = scope;
  return r;
}

void generate(const fs::path& dir, int records) {
  fs::create_directories(dir / "config");
  std::mt19937 rng(42);
  std::uniform_int_distribution<int> percent(0, 999);
  Json old_records = Json::array();
  Json new_records = Json::array();
  for (int id = 0; id < records; ++id) {
    Json record = make_record(rng, id);
    const int roll = percent(rng);
    if (roll < 5) {  // deleted
      old_records.push_back(std::move(record));
      continue;
    }
    old_records.push_back(record);
    if (roll < 25) change(rng, record);
    new_records.push_back(std::move(record));
  }
  for (int id = records; id < records + records / 200; ++id) {
    new_records.push_back(make_record(rng, id));
  }
  using kalvora::foundations::to_json_text;
  using kalvora::foundations::write_file_atomically;
  write_file_atomically((dir / "old.json").string(), to_json_text(old_records));
  write_file_atomically((dir / "current.json").string(), to_json_text(new_records));

  std::vector<Json> rules = {
      rule("Structure", "New Inclusions", 0, 1000,
           R"([["include", "Patient_Identification.Patient_Id"]])"),
      rule("Structure", "Deleted Inclusions", 0, 1000),
      rule("Structure", "New Fields", 0, 0),
      rule("Structure", "Deleted Fields", 0, 0),
  };
  const char* any_change = R"([["include", "*.*", "*", "*"]])";
  for (const char* group : GROUPS) {
    std::string selection = std::string(R"([["include", ")") + group + R"(.*"]])";
    rules.push_back(rule("Groups", (std::string("Changes in ") + group).c_str(), 100, 5000,
                         selection.c_str(), any_change));
  }
  rules.push_back(rule("Values", "Filled", 100, 5000, R"([["include", "*.*"]])",
                       R"([["include", "*.*", "*undefined", "*defined"]])"));
  rules.push_back(rule("Values", "Emptied", 100, 5000, R"([["include", "*.*"]])",
                       R"([["include", "*.*", "*defined", "*undefined"]])"));
  rules.push_back(rule("Values", "Except biology", 100, 5000,
                       R"([["include", "*.*"], ["exclude", "Biology.*"]])", any_change, "all"));
  rules.push_back(rule("Values", "Status", 0, 10, R"([["include", "Inclusion.*"]])",
                       R"([["include", "Inclusion.Inclusion_Status", "Incluse", "*"]])"));
  rules.push_back(rule("Values", "Flags", 100, 5000, R"([["include", "*.*"]])",
                       R"([["include", "*.*", true, false], ["include", "*.*", false, true]])"));
  rules.push_back(
      rule("Values", "Not scores", 100, 5000,
           R"([["include", "*.*"], ["exclude", "Scores.*"], ["exclude", "*.Field_1_Inclusion"]])",
           R"([["include", "*.*", "*", "*"], ["exclude", "*.*", "undefined", "*"]])", "all"));
  kalvora::quality_checks::testing::write_workbook(
      (dir / "config" / "Kalvora_Dashboard_Config.xlsx").string(),
      {kalvora::quality_checks::testing::regression_sheet(rules)});
  std::printf("generated %d rules\n", static_cast<int>(rules.size()));
}

class NullTerminal : public kalvora::console::Terminal {
 public:
  bool output_is_terminal() const override { return false; }
  bool input_is_terminal() const override { return false; }
  bool color_allowed() const override { return false; }
  int width() const override { return 100; }
  void write(std::string_view bytes) override { written_ += bytes.size(); }
  std::optional<std::string> read_line() override { return std::nullopt; }
  kalvora::console::KeyPress read_key() override {
    return {kalvora::console::Key::kEndOfInput, {}};
  }

 private:
  std::size_t written_ = 0;
};

struct Measure {
  double seconds;  // wall
  double cpu_seconds;
  double peak_mb;
};

// Runs `work` in a child process; its wall time and peak resident memory.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

Measure in_child(const std::function<void()>& work) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    work();
    _exit(0);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "child failed\n");
    std::exit(1);
  }
  auto as_seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return {seconds, as_seconds(usage.ru_utime) + as_seconds(usage.ru_stime),
          usage.ru_maxrss / 1024.0};
}

Measure best_of(int repeats, const std::function<void()>& work) {
  Measure best{1e300, 1e300, 0};
  for (int i = 0; i < repeats; ++i) {
    Measure m = in_child(work);
    best.seconds = std::min(best.seconds, m.seconds);
    best.cpu_seconds = std::min(best.cpu_seconds, m.cpu_seconds);
    best.peak_mb = std::max(best.peak_mb, m.peak_mb);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: quality_checks_bench DIR [RECORDS] [REPEATS]\n");
    return 2;
  }
  const fs::path dir = argv[1];
  const int records = argc > 2 ? std::stoi(argv[2]) : 100000;
  const int repeats = argc > 3 ? std::stoi(argv[3]) : 3;
  if (!fs::exists(dir / "current.json")) {
    Measure m = in_child([&] { generate(dir, records); });
    std::printf("generation: %.1f s\n", m.seconds);
  }
  const std::string current = (dir / "current.json").string();
  const std::string old = (dir / "old.json").string();
  const double files_mb =
      static_cast<double>(fs::file_size(current) + fs::file_size(old)) / (1024.0 * 1024.0);

  Measure parse = best_of(repeats, [&] {
    Json a = kalvora::quality_checks::read_json_document(current);
    Json b = kalvora::quality_checks::read_json_document(old);
    if (a.size() + b.size() == 0) std::abort();
  });
  // What the checks themselves read: both files checked whole, kept as text.
  Measure check = best_of(repeats, [&] {
    auto a = kalvora::foundations::JsonArrayFile::open(current);
    auto b = kalvora::foundations::JsonArrayFile::open(old);
    if (a.size() + b.size() == 0) std::abort();
  });
  Measure compare = best_of(repeats, [&] {
    NullTerminal terminal;
    kalvora::console::Console console(terminal);
    kalvora::quality_checks::QualityChecks checks(
        {.working_dir = ".", .config_dir = (dir / "config").string()});
    checks.set_dependencies(console);
    checks.run_check_only_mode({"bench", "--check-only", current, old});
  });
  // A normal run's checks: this run's records in memory against the previous
  // run's file. Timed inside the child, after the records are built.
  auto* timed = static_cast<double*>(
      mmap(nullptr, 2 * sizeof(double), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  double normal_wall = 1e300, normal_cpu = 1e300;
  for (int i = 0; i < repeats; ++i) {
    in_child([&] {
      Json all = kalvora::quality_checks::read_json_document(current);
      const std::vector<Json>& records = all.get_ref<const Json::array_t&>();
      NullTerminal terminal;
      kalvora::console::Console console(terminal);
      kalvora::quality_checks::QualityChecks checks(
          {.working_dir = ".", .config_dir = (dir / "config").string()});
      checks.set_dependencies(console);
      checks.load_regression_check_config();
      auto start = std::chrono::steady_clock::now();
      double cpu_start = process_cpu_seconds();
      checks.run_quality_checks(&records, &records, old, /*skip_coherence=*/true);
      timed[0] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      timed[1] = process_cpu_seconds() - cpu_start;
      std::_Exit(0);  // the records are not taken apart: exiting is enough
    });
    normal_wall = std::min(normal_wall, timed[0]);
    normal_cpu = std::min(normal_cpu, timed[1]);
  }
  std::printf("files: %.0f MiB (two files)\n", files_mb);
  std::printf("normal-run checks (records in memory against the old file): %.2f s wall, "
              "%.2f s CPU\n",
              normal_wall, normal_cpu);
  std::printf("parse only:   %.2f s wall, %.2f s CPU, peak %.0f MiB\n", parse.seconds,
              parse.cpu_seconds, parse.peak_mb);
  std::printf("check only:   %.2f s wall, %.2f s CPU, peak %.0f MiB\n", check.seconds,
              check.cpu_seconds, check.peak_mb);
  std::printf("compare form: %.2f s wall, %.2f s CPU, peak %.0f MiB (%.2fx the files)\n",
              compare.seconds, compare.cpu_seconds, compare.peak_mb, compare.peak_mb / files_mb);
  // On a shared machine the CPU ratio is the steadier figure.
  std::printf("ratio compare / parse: %.2f wall, %.2f CPU\n", compare.seconds / parse.seconds,
              compare.cpu_seconds / parse.cpu_seconds);
  std::printf("ratio compare / check: %.2f wall, %.2f CPU\n", compare.seconds / check.seconds,
              compare.cpu_seconds / check.cpu_seconds);
  return 0;
}
