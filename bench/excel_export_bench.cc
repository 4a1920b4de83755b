// The Excel-only export of the delivered configuration, phase by phase, in
// one process: the configuration read and checked against the templates,
// the two JSON files loaded, then for every workbook its
// template opened and its view captured, every sheet configuration shaped
// (_prepare_table_data of a table target) and filled (_process_sheet_excel
// minus its shaping, which it repeats), the view restored and the result
// saved; at last the loaded values released. Usage:
//   excel_export_bench DATA_DIR CONFIG_DIR OUT_DIR
// DATA_DIR holds kalvora_inclusions.json and kalvora_organizations.json;
// the outputs go to OUT_DIR (emptied of earlier outputs first).
//
// Prints a table (elapsed and CPU seconds per phase, per workbook and in
// total, rows per target, peak RSS) and one line "RESULT {json}" for
// bench/excel_only_bench.py.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/fake_terminal.h"
#include "excel_export/entry_points.h"
#include "excel_export/export_config.h"
#include "excel_export/export_dependencies.h"
#include "excel_export/sheet_filling.h"
#include "excel_export/table_shaping.h"
#include "excel_export/template_strings.h"
#include "excel_export/view_state.h"
#include "foundations/constants.h"
#include "mapping/mapping.h"
#include "workbook_automation/file_engine.h"

namespace fs = std::filesystem;
namespace ee = kalvora::excel_export;
namespace wa = kalvora::workbook_automation;
using kalvora::foundations::Json;

namespace {

// Counts the CPU time of all threads of the process, so an interval's CPU figure can exceed its
// elapsed one. Only the difference between two readings means anything.
double cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Linux gives ru_maxrss in KiB, hence the single division by 1024. It is a high-water mark: it
// never falls when memory is released, so a figure for one moment has to be read at that moment.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The first two numbers of statm are the total and the resident size, both in pages. With
// 4096-byte pages, 25600 resident pages come to 100 MiB. An unreadable file gives 0 rather than an
// error.
double current_rss_mib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) /
         (1024.0 * 1024.0);
}

// Elapsed and CPU seconds, summed over the intervals timed.
struct Split {
  double wall = 0;
  double cpu = 0;
  Split& operator+=(const Split& other) {
    wall += other.wall;
    cpu += other.cpu;
    return *this;
  }
  // The result may be negative, as when two separate measurements of nearly equal work are
  // subtracted; the caller does the clamping.
  Split operator-(const Split& other) const { return {wall - other.wall, cpu - other.cpu}; }
  Json json() const { return {{"wall", wall}, {"cpu", cpu}}; }
};

// Runs from its construction, and elapsed() reads it without stopping it. To start a new interval,
// assign a fresh Timer over the old one, which is why the members are not const.
class Timer {
 public:
  Timer() : start_(std::chrono::steady_clock::now()), cpu_(cpu_now()) {}
  Split elapsed() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(),
            cpu_now() - cpu_};
  }

 private:
  std::chrono::steady_clock::time_point start_;
  double cpu_;
};

// The per-workbook phases, in the order they are reported. The same names key
// WorkbookFigures::phases, so a phase timed under a name absent here would reach the totals but
// not the workbook's own lines.
const char* const PHASES[] = {"open", "shape", "fill", "view", "save"};

// What one workbook yields. It is filled step by step, so a workbook that fails midway keeps the
// times gathered until then, with saved still false.
struct WorkbookFigures {
  std::string id;
  std::map<std::string, Split> phases;
  std::vector<std::string> targets;  // "<target>: <rows> x <columns>"
  // The machine-readable twin of targets. Variable targets have no row count and appear in targets
  // alone.
  Json target_figures = Json::array();
  bool saved = false;
  double peak_mib = 0;  // peak RSS of the process once this workbook is saved
};

// A missing key and a value that is not a string both give an empty string, so callers cannot tell
// the two apart.
std::string text_of(const Json& config, const char* key) {
  auto it = config.find(key);
  return it != config.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: excel_export_bench DATA_DIR CONFIG_DIR OUT_DIR\n");
    return 2;
  }
  const fs::path data_dir = fs::absolute(argv[1]);
  const std::string config_dir = fs::absolute(argv[2]).string();
  const fs::path out_dir = fs::absolute(argv[3]);
  // The directory has to exist before it is listed, since directory_iterator throws on a missing
  // path.
  fs::create_directories(out_dir);
  // Besides tidying up, this makes the later fs::exists test meaningful: a workbook found there
  // was written by this run. Files with other extensions and subdirectories are left alone.
  for (const auto& entry : fs::directory_iterator(out_dir)) {
    if (entry.path().extension() == ".xlsx") fs::remove(entry.path());
  }

  const Timer whole;
  // The configuration as the mode reads it: both mapping sheets, the export
  // sheets, and their check against the templates.
  const Timer config_timer;
  // Declared before the console built on it, and therefore destroyed after it.
  kalvora::console::FakeTerminal terminal;
  kalvora::console::Console console(terminal);
  ee::set_dependencies(&console);
  // Owned here until main returns. The export dependencies get the raw pointer, and the
  // application reference used below comes from this object too.
  std::unique_ptr<wa::Instances> instances = wa::make_file_instances();
  ee::set_export_dependencies({instances.get(), nullptr, out_dir, config_dir});
  const kalvora::mapping::InclusionsMappingConfig inclusions_mapping =
      kalvora::mapping::load_inclusions_mapping_config(console, config_dir);
  const std::vector<Json> organizations_mapping =
      kalvora::mapping::load_organizations_mapping_config(console, config_dir);
  ee::ExcelConfigLoad config = ee::load_excel_export_config(config_dir, &console);
  std::vector<std::string> problems = config.messages;
  // The check needs both halves of the configuration. When one is missing, the messages of the
  // load are the ones reported.
  if (config.workbook_configs && config.sheet_configs) {
    const ee::ExcelConfigValidation validation =
        ee::validate_excel_config(ee::ExcelConfig{config.workbook_configs, config.sheet_configs},
                                  &console, inclusions_mapping, organizations_mapping, config_dir);
    problems.insert(problems.end(), validation.messages.begin(), validation.messages.end());
  }
  // A single message is enough to stop, even if both halves were loaded, so no figures are printed
  // for a configuration with reported problems.
  if (!config.workbook_configs || !config.sheet_configs || !problems.empty()) {
    std::fprintf(stderr, "the export configuration in %s does not load cleanly:\n",
                 config_dir.c_str());
    for (const std::string& message : problems) std::fprintf(stderr, "  %s\n", message.c_str());
    return 1;
  }
  const Split configuration = config_timer.elapsed();
  const double rss_before_load = current_rss_mib();

  Split load;
  // Optionals, so that reset() can destroy the values inside a timed interval at the end instead
  // of at the exit of main.
  std::optional<Json> inclusions, organizations;
  {
    const Timer timer;
    // As the mode loads it: only the fields the configuration reads.
    const ee::FieldPathSet fields_read = ee::inclusion_fields_read(
        ee::ExcelConfig{config.workbook_configs, config.sheet_configs}, inclusions_mapping);
    inclusions = ee::_load_json_file_internal(
        (data_dir / std::string(kalvora::foundations::INCLUSIONS_FILE_NAME)).string(),
        &fields_read);
    organizations = ee::_load_json_file_internal(
        (data_dir / std::string(kalvora::foundations::ORGANIZATIONS_FILE_NAME)).string());
    load = timer.elapsed();
  }
  if (!inclusions || !organizations) {
    std::fprintf(stderr, "a data file in %s could not be loaded (see the log)\n", data_dir.c_str());
    return 1;
  }
  // Read right after the load, before the workbooks can raise the peak. The gap between it and the
  // current RSS is memory the load needed only for a while.
  const double peak_after_load = peak_rss_mib();
  const double rss_after_load = current_rss_mib();
  // Prepared once, so all workbooks share one timestamp in their rendered names. This and the
  // start of the application belong to no phase and show up only in the overall time.
  const ee::TemplateVars vars = ee::_prepare_template_variables(
      std::chrono::system_clock::now(),
      data_dir / std::string(kalvora::foundations::INCLUSIONS_FILE_NAME));

  std::vector<WorkbookFigures> books;
  wa::Application& application = instances->start_invisible();
  for (const Json& workbook_config : *config.workbook_configs) {
    WorkbookFigures book;
    book.id = text_of(workbook_config, "workbook_id");
    const std::string context = book.id;
    const fs::path template_path =
        fs::path(config_dir) / text_of(workbook_config, "workbook_template_name");
    const fs::path output_path =
        out_dir /
        ee::render_template_string(text_of(workbook_config, "output_file_name_template"), vars);
    // Every phase gets a zero entry up front, because the report reads them with at(), which would
    // throw for a workbook that failed before reaching a phase.
    for (const char* phase : PHASES) book.phases[phase] = {};
    // A failure costs one workbook: it is reported, its figures are kept, and the loop goes on
    // with the next.
    try {
      Timer timer;
      std::unique_ptr<wa::Workbook> workbook = application.open_workbook(template_path);
      ee::WorkbookViewState state = ee::_capture_workbook_state(*workbook, context);
      book.phases["open"] += timer.elapsed();
      for (const Json& sheet_config : *config.sheet_configs) {
        if (text_of(sheet_config, "workbook_id") != book.id) continue;
        const std::string source_type = text_of(sheet_config, "source_type");
        const std::string target = text_of(sheet_config, "target_name");
        // Stays zero for a variable target, so the whole time of its _process_sheet_excel call
        // counts as fill.
        Split shaping;
        if (source_type != kalvora::foundations::SOURCE_TYPE_VARIABLE) {
          const Timer shape_timer;
          std::optional<ee::TableData> data = ee::_prepare_table_data(
              source_type, sheet_config.at("source"), sheet_config, *inclusions, *organizations,
              inclusions_mapping, organizations_mapping, target);
          // Read before data is destroyed, so freeing the shaped rows counts neither as shaping
          // nor, since that happens at the end of this block, as filling.
          shaping = shape_timer.elapsed();
          const long rows = data ? static_cast<long>(data->records.size()) : 0;
          const long columns = data ? static_cast<long>(data->column_mapping.size()) : 0;
          book.targets.push_back(target + ": " + std::to_string(rows) + " x " +
                                 std::to_string(columns));
          book.target_figures.push_back({{"target", target},
                                         {"source_type", source_type},
                                         {"rows", rows},
                                         {"columns", columns}});
        } else {
          book.targets.push_back(target + ": Variable");
        }
        const Timer fill_timer;
        ee::_process_sheet_excel(*workbook, sheet_config, *inclusions, *organizations,
                                 inclusions_mapping, organizations_mapping, vars, context);
        const Split filling = fill_timer.elapsed();
        book.phases["shape"] += shaping;
        // _process_sheet_excel shapes the rows again before it fills them
        // (a tiny target can come out a hair below zero: clamped).
        const Split fill_only = filling - shaping;
        book.phases["fill"] += {std::max(0.0, fill_only.wall), std::max(0.0, fill_only.cpu)};
      }
      timer = Timer();
      // Comes after the last sheet is filled and before the save, so that the saved file carries
      // the view captured at opening.
      ee::_restore_workbook_state(*workbook, &state, context);
      book.phases["view"] += timer.elapsed();
      timer = Timer();
      ee::_save_workbook_with_retry(*workbook, output_path);
      workbook->close_without_saving();
      book.phases["save"] += timer.elapsed();
      book.saved = fs::exists(output_path);
      book.peak_mib = peak_rss_mib();
    } catch (const std::exception& failure) {
      std::fprintf(stderr, "%s failed: %s\n", book.id.c_str(), failure.what());
    }
    books.push_back(std::move(book));
  }
  const double peak = peak_rss_mib();
  Split release;
  {
    const Timer timer;
    inclusions.reset();
    organizations.reset();
    release = timer.elapsed();
  }
  // Taken before any reporting. It exceeds the sum of the phases by the work done between the
  // timers.
  const Split all = whole.elapsed();

  std::map<std::string, Split> total;
  total["config"] = configuration;
  total["load"] = load;
  for (const WorkbookFigures& book : books) {
    for (const auto& [phase, split] : book.phases) total[phase] += split;
  }
  total["release"] = release;

  // The machine's load, printed so that a disturbed run can be recognised. A first value of -1
  // means the file was opened but not understood.
  double load_average[3] = {0, 0, 0};
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf %lf %lf", &load_average[0], &load_average[1], &load_average[2]) != 3)
      load_average[0] = -1;
    std::fclose(f);
  }
  std::printf("Excel-only export of %s, configuration %s; load %.1f %.1f %.1f\n", data_dir.c_str(),
              config_dir.c_str(), load_average[0], load_average[1], load_average[2]);
  std::printf("  %-28s %8s %8s\n", "phase", "wall s", "CPU s");
  std::printf("  %-28s %8.3f %8.3f\n", "configuration, checked", configuration.wall,
              configuration.cpu);
  std::printf("  %-28s %8.3f %8.3f\n", "load the two JSON files", load.wall, load.cpu);
  Json result_books = Json::array();
  bool all_saved = true;
  for (const WorkbookFigures& book : books) {
    std::string targets;
    for (const std::string& t : book.targets) targets += (targets.empty() ? "" : "; ") + t;
    std::printf("  %s%s (%s); peak RSS once saved %.0f MiB\n", book.id.c_str(),
                book.saved ? "" : " NOT SAVED", targets.c_str(), book.peak_mib);
    Json entry = {{"id", book.id},
                  {"rows", targets},
                  {"targets", book.target_figures},
                  {"saved", book.saved},
                  {"peak_mib", book.peak_mib}};
    for (const char* phase : PHASES) {
      const Split& split = book.phases.at(phase);
      std::printf("    %-26s %8.3f %8.3f\n", phase, split.wall, split.cpu);
      entry[phase] = split.json();
    }
    all_saved = all_saved && book.saved;
    result_books.push_back(std::move(entry));
  }
  std::printf("  %-28s %8.3f %8.3f\n", "release the loaded values", release.wall, release.cpu);
  std::printf("  %-28s %8.3f %8.3f\n", "all", all.wall, all.cpu);
  std::printf(
      "  RSS before loading %.0f MiB, after %.0f MiB (peak %.0f); peak at the end %.0f MiB\n",
      rss_before_load, rss_after_load, peak_after_load, peak);

  Json totals = Json::object();
  for (const auto& [phase, split] : total) totals[phase] = split.json();
  // These two keys sit beside the phase names in one object, so no phase may be called wall or
  // cpu.
  totals["wall"] = all.wall;
  totals["cpu"] = all.cpu;
  const Json result = {{"workbooks", result_books},
                       {"total", totals},
                       {"peak_mib", peak},
                       {"peak_after_load_mib", peak_after_load},
                       {"rss_after_load_mib", rss_after_load}};
  std::printf("RESULT %s\n", result.dump().c_str());
  // The table and the RESULT line are printed even when a workbook was not saved; the exit status
  // is what tells the caller.
  return all_saved ? 0 : 1;
}
