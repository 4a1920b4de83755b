// The export of whole workbooks on the file engine: the output-file policy,
// the per-workbook failure paths, what the console and the log say, and the
// instance's settings around each workbook.

#include "excel_export/workbook_export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "excel_export/export_dependencies.h"
#include "foundations/constants.h"
#include "foundations/fake_clock.h"
#include "foundations/log_capture.h"
#include "foundations/test_dir.h"
#include "mapping/mapping.h"
#include "mapping/testing/console_probe.h"
#include "workbook_automation/fault_injection.h"
#include "workbook_automation/file_engine.h"
#include "xlsx/workbook.h"

#ifdef KALVORA_HAVE_XLSXWRITER
#include <xlsxwriter.h>
#include <zip.h>
#endif

namespace kalvora::excel_export {
namespace {

namespace fs = std::filesystem;
using console::Style;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using workbook_automation::Application;
using workbook_automation::FaultPlan;
using workbook_automation::FaultyInstances;
using workbook_automation::Instances;

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

fs::file_time_type file_time(std::chrono::sys_seconds instant) {
  return std::chrono::file_clock::from_sys(instant);
}

// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool has_line(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.starts_with(prefix); });
}

// ---------------------------------------------------------------------------
// The output-file policy on a folder of files.

TEST(HandleOutputExists, PicksThePathAndLeavesTheRightFiles) {
  struct Case {
    std::string_view name;
    std::vector<std::string> existing;
    std::string output;
    std::string_view action;
    std::string expected;                  // the path returned, in the folder
    std::vector<std::string> files_after;  // sorted
    std::string backup;                    // the copy made, if any
  };
  const Case cases[] = {
      {"nothing there, any action", {}, "report.xlsx", "Backup", "report.xlsx", {}, ""},
      {"overwrite",
       {"report.xlsx"},
       "report.xlsx",
       "Overwrite",
       "report.xlsx",
       {"report.xlsx"},
       ""},
      {"increment from 1",
       {"report.xlsx"},
       "report.xlsx",
       "Increment",
       "report_1.xlsx",
       {"report.xlsx"},
       ""},
      {"increment fills the gap",
       {"report.xlsx", "report_1.xlsx", "report_3.xlsx"},
       "report.xlsx",
       "Increment",
       "report_2.xlsx",
       {"report.xlsx", "report_1.xlsx", "report_3.xlsx"},
       ""},
      {"increment without extension",
       {"report"},
       "report",
       "Increment",
       "report_1",
       {"report"},
       ""},
      {"increment of a leading-dot name",
       {".report"},
       ".report",
       "Increment",
       ".report_1",
       {".report"},
       ""},
      {"increment before the last suffix only",
       {"data.tar.gz"},
       "data.tar.gz",
       "Increment",
       "data.tar_1.gz",
       {"data.tar.gz"},
       ""},
      {"backup next to an earlier backup",
       {"report.xlsx", "report_backup_1.xlsx"},
       "report.xlsx",
       "Backup",
       "report.xlsx",
       {"report.xlsx", "report_backup_1.xlsx", "report_backup_2.xlsx"},
       "report_backup_2.xlsx"},
      {"backup of a leading-dot name",
       {".report"},
       ".report",
       "Backup",
       ".report",
       {".report", ".report_backup_1"},
       ".report_backup_1"},
      {"unknown action",
       {"report.xlsx"},
       "report.xlsx",
       "Skip",
       "report.xlsx",
       {"report.xlsx"},
       ""},
  };
  const auto earlier = file_time(std::chrono::sys_days{std::chrono::year{2020} / 1 / 2});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    foundations::TestDir dir;
    for (const std::string& name : c.existing) {
      write_bytes(dir.path() / name, "content of " + name);
      fs::last_write_time(dir.path() / name, earlier);
    }
    foundations::LogCapture log;
    EXPECT_EQ(_handle_output_exists(dir.path() / c.output, c.action), dir.path() / c.expected);
    std::vector<std::string> expected_files = c.files_after;
    std::sort(expected_files.begin(), expected_files.end());
    EXPECT_EQ(names_in(dir.path()), expected_files);
    for (const std::string& name : c.existing) {
      EXPECT_EQ(read_bytes(dir.path() / name), "content of " + name) << name;
    }
    if (!c.backup.empty()) {
      EXPECT_EQ(read_bytes(dir.path() / c.backup), "content of " + c.output);
      EXPECT_EQ(fs::last_write_time(dir.path() / c.backup), earlier);
    }
    EXPECT_THAT(log.messages(), IsEmpty());
  }
}

TEST(HandleOutputExists, FailedBackupIsLoggedAndThrown) {
  foundations::TestDir dir;
  // A folder where the output file should be: it cannot be copied.
  fs::create_directory(dir.path() / "report.xlsx");
  foundations::LogCapture log;
  EXPECT_THROW(_handle_output_exists(dir.path() / "report.xlsx", "Backup"), std::exception);
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_THAT(log.messages()[0], StartsWith("ERROR - Backup failed: "));
}

#ifdef KALVORA_HAVE_XLSXWRITER

// ---------------------------------------------------------------------------
// The export on the file engine.

// "Dash" (B2 named Stamp, holding "placeholder") and "Notes".
void write_dash_template(const fs::path& path) {
  lxw_workbook* wb = workbook_new(path.string().c_str());
  lxw_worksheet* dash = workbook_add_worksheet(wb, "Dash");
  lxw_worksheet* notes = workbook_add_worksheet(wb, "Notes");
  worksheet_write_string(dash, 1, 1, "placeholder", nullptr);
  worksheet_write_string(notes, 0, 0, "notes", nullptr);
  workbook_define_name(wb, "Stamp", "=Dash!$B$2");
  ASSERT_EQ(workbook_close(wb), LXW_NO_ERROR);
}

// The inclusions file's time stamp is the extraction date-time.
const std::chrono::sys_seconds EXTRACTION = std::chrono::sys_days{std::chrono::year{2020} / 3 / 4} +
                                            std::chrono::hours{5} + std::chrono::minutes{6} +
                                            std::chrono::seconds{7};
constexpr std::string_view EXTRACTION_STAMP = "20200304_050607";

Json workbook(std::string_view id, std::string_view template_name, std::string_view output,
              std::string_view action = "Overwrite") {
  return {{"workbook_id", id},
          {"workbook_template_name", template_name},
          {"output_file_name_template", output},
          {"if_output_exists", action}};
}

Json stamp_sheet(std::string_view id) {
  return {{"workbook_id", id},
          {"source_type", "Variable"},
          {"source", "{extract_date_time_utc:%Y%m%d_%H%M%S}"},
          {"target_name", "Stamp"},
          {"filter_condition", nullptr},
          {"sort_keys", nullptr},
          {"value_replacement", nullptr}};
}

// A sheet configuration of no workbook under test: the export needs some.
Json unrelated_sheet() { return stamp_sheet("unrelated"); }

// Does `on_reach` each time an instance is reached, that is while the
// export is under way: what another program might do in the meantime.
class ReachingInstances : public Instances {
 public:
  ReachingInstances(Instances& inner, std::function<void()> on_reach)
      : inner_(inner), on_reach_(std::move(on_reach)) {}
  bool is_running() override { return inner_.is_running(); }
  Application& active() override {
    on_reach_();
    return inner_.active();
  }
  Application& start_invisible() override {
    on_reach_();
    return inner_.start_invisible();
  }

 private:
  Instances& inner_;
  std::function<void()> on_reach_;
};

class WorkbookExport : public ::testing::Test {
 protected:
  void SetUp() override {
    write_dash_template(config_.path() / "Dash.xlsx");
    write_bytes(inclusions_file(), "[]");
    fs::last_write_time(inclusions_file(), file_time(EXTRACTION));
    use_instances(&faulty_);
    set_export_console(&probe_.console());
  }
  void TearDown() override {
    set_export_dependencies({});
    set_export_console(nullptr);
  }

  void use_instances(Instances* instances) {
    set_export_dependencies({instances, &clock_, out_.path(), config_.path()});
  }
  fs::path inclusions_file() const {
    return out_.path() / std::string(foundations::INCLUSIONS_FILE_NAME);
  }
  // The user's own instance, running and shown.
  Application& open_user_instance() {
    Application& application = engine_->start_invisible();
    application.set_visible(true);
    application.set_screen_updating(true);
    return application;
  }

  ExportResult run(std::vector<Json> workbooks, std::vector<Json> sheets) {
    return export_to_excel(Json::array(), Json::array(), ExcelConfig{workbooks, sheets},
                           inclusions_mapping_, organizations_mapping_);
  }
  // The output folder's files, without the inclusions file.
  std::vector<std::string> outputs() const {
    std::vector<std::string> names = names_in(out_.path());
    std::erase(names, std::string(foundations::INCLUSIONS_FILE_NAME));
    return names;
  }
  Json stamp_of(const std::string& output) const {
    xlsx::Workbook book = xlsx::Workbook::open(out_.path() / output);
    return book.sheet("Dash")->value(2, 2);
  }
  std::vector<std::string> screen() const { return probe_.screen(); }

  foundations::TestDir out_;
  foundations::TestDir config_;
  foundations::FakeClock clock_;
  std::unique_ptr<Instances> engine_ = workbook_automation::make_file_instances();
  FaultPlan plan_;
  FaultyInstances faulty_{*engine_, plan_};
  mapping::testing::ConsoleProbe probe_;
  mapping::InclusionsMappingConfig inclusions_mapping_;
  std::vector<Json> organizations_mapping_;
};

TEST_F(WorkbookExport, CreatesTheOutputFromTheTemplateAndLeavesTheTemplateAlone) {
  const std::string template_bytes = read_bytes(config_.path() / "Dash.xlsx");
  const auto template_time = fs::last_write_time(config_.path() / "Dash.xlsx");
  foundations::LogCapture log;

  ExportResult result = run({workbook("dash", "Dash.xlsx", "report.xlsx")}, {stamp_sheet("dash")});

  EXPECT_TRUE(result.success);
  EXPECT_EQ(result.failed, 0);
  EXPECT_THAT(outputs(), ElementsAre("report.xlsx"));
  EXPECT_EQ(stamp_of("report.xlsx"), EXTRACTION_STAMP);
  EXPECT_EQ(read_bytes(config_.path() / "Dash.xlsx"), template_bytes);
  EXPECT_EQ(fs::last_write_time(config_.path() / "Dash.xlsx"), template_time);
  EXPECT_THAT(
      screen(),
      ElementsAre("✓ Created: report.xlsx (0.00s)", "",
                  "✓ Excel export completed successfully: 1/1 workbooks generated (0.00s)"));
  EXPECT_TRUE(probe_.printed("✓ Created: report.xlsx", Style::kGreen));
  EXPECT_TRUE(probe_.printed("✓ Excel export completed successfully", Style::kGreen));
  EXPECT_THAT(log.messages(), IsEmpty());
}

TEST_F(WorkbookExport, HidesTheUsersInstanceAndSetsItBackInOrder) {
  Application& user = open_user_instance();
  ASSERT_TRUE(user.display_alerts());

  run({workbook("dash", "Dash.xlsx", "report.xlsx")}, {unrelated_sheet()});

  const std::string saved = "SaveAs " + (out_.path() / "report.xlsx").string();
  // The instance's settings and the workbook's life; the view-state restore
  // may show the instance for a moment while the workbook is open.
  std::vector<std::string> settings;
  bool open = false;
  for (const std::string& call : plan_.calls()) {
    if (call.starts_with("Open ")) open = true;
    if ((call.starts_with("SetVisible ") && !open) || call.starts_with("SetScreenUpdating ") ||
        call.starts_with("SetDisplayAlerts ") || call.starts_with("Open ") || call == saved ||
        call == "Close") {
      settings.push_back(call);
    }
    if (call == "Close") open = false;
  }
  EXPECT_THAT(settings, ElementsAre("SetVisible false", "SetScreenUpdating false",
                                    "Open " + (config_.path() / "Dash.xlsx").string(),
                                    "SetDisplayAlerts false", saved, "SetDisplayAlerts true",
                                    "Close", "SetScreenUpdating true", "SetVisible true"));
  EXPECT_TRUE(user.visible());
  EXPECT_TRUE(user.screen_updating());
  EXPECT_TRUE(user.display_alerts());
  EXPECT_THAT(outputs(), ElementsAre("report.xlsx"));
}

TEST_F(WorkbookExport, AStartedInstanceIsLeftRunningHidden) {
  run({workbook("a", "Dash.xlsx", "a.xlsx"), workbook("b", "Dash.xlsx", "b.xlsx")},
      {unrelated_sheet()});

  // The second workbook finds the instance the first one started.
  EXPECT_THAT(plan_.calls_of(workbook_automation::CALL_START_INVISIBLE),
              ElementsAre("StartInvisible"));
  ASSERT_TRUE(engine_->is_running());
  EXPECT_FALSE(engine_->active().visible());
  EXPECT_TRUE(engine_->active().screen_updating());
  EXPECT_THAT(outputs(), ElementsAre("a.xlsx", "b.xlsx"));
}

TEST_F(WorkbookExport, SummaryTakesOneOfThreeForms) {
  struct Case {
    std::string_view name;
    std::vector<Json> workbooks;
    ExportResult result;
    std::vector<std::string> summary;  // after the blank line
    Style style;                       // of the summary's first line
  };
  const Case cases[] = {
      {"all created",
       {workbook("a", "Dash.xlsx", "a.xlsx"), workbook("b", "Dash.xlsx", "b.xlsx")},
       {true, 0},
       {"✓ Excel export completed successfully: 2/2 workbooks generated (0.00s)"},
       Style::kGreen},
      {"mixed",
       {workbook("a", "Dash.xlsx", "a.xlsx"), workbook("b", "Missing.xlsx", "b.xlsx"),
        workbook("c", "Dash.xlsx", "c_{nope}.xlsx")},
       {false, 2},
       {"⚠ Excel export completed with errors (0.00s)", "  1 workbook(s) generated successfully",
        "  2 workbook(s) failed"},
       Style::kYellow},
      {"all failed",
       {workbook("a", "Missing.xlsx", "a.xlsx"), workbook("b", "Dash.xlsx", "b_{nope}.xlsx")},
       {false, 2},
       {"✗ Excel export failed: all 2 workbook(s) failed (0.00s)"},
       Style::kBoldRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mapping::testing::ConsoleProbe probe;
    set_export_console(&probe.console());
    ExportResult result = run(c.workbooks, {stamp_sheet("a")});
    EXPECT_EQ(result.success, c.result.success);
    EXPECT_EQ(result.failed, c.result.failed);
    std::vector<std::string> lines = probe.screen();
    ASSERT_GT(lines.size(), c.summary.size());
    std::vector<std::string> tail(lines.end() - static_cast<long>(c.summary.size()) - 1,
                                  lines.end());
    std::vector<std::string> expected = {""};
    expected.insert(expected.end(), c.summary.begin(), c.summary.end());
    EXPECT_EQ(tail, expected);
    EXPECT_TRUE(probe.printed(c.summary.front(), c.style));
    if (c.summary.size() == 3) {
      EXPECT_TRUE(probe.printed(c.summary[1], Style::kGreen));
      EXPECT_TRUE(probe.printed(c.summary[2], Style::kBoldRed));
    }
  }
}

TEST_F(WorkbookExport, DurationsComeFromTheExportClock) {
  // Two failed attempts before the save goes through: two retry pauses.
  plan_.fail(workbook_automation::CALL_SAVE_AS, "AutomationError", "busy", std::nullopt, 1, 2);

  run({workbook("dash", "Dash.xlsx", "report.xlsx")}, {unrelated_sheet()});

  EXPECT_THAT(
      screen(),
      ElementsAre("✓ Created: report.xlsx (1.00s)", "",
                  "✓ Excel export completed successfully: 1/1 workbooks generated (1.00s)"));
}

TEST_F(WorkbookExport, NoConfigurationIsASkip) {
  struct Case {
    std::string_view name;
    std::optional<ExcelConfig> config;
  };
  const std::vector<Json> one_workbook = {workbook("dash", "Dash.xlsx", "report.xlsx")};
  const std::vector<Json> one_sheet = {stamp_sheet("dash")};
  const Case cases[] = {
      {"absent", std::nullopt},
      {"no workbooks", ExcelConfig{std::nullopt, one_sheet}},
      {"empty workbooks", ExcelConfig{std::vector<Json>{}, one_sheet}},
      {"no sheets", ExcelConfig{one_workbook, std::nullopt}},
      {"empty sheets", ExcelConfig{one_workbook, std::vector<Json>{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mapping::testing::ConsoleProbe probe;
    set_export_console(&probe.console());
    ExportResult result = export_to_excel(Json::array(), Json::array(), c.config,
                                          inclusions_mapping_, organizations_mapping_);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.failed, 0);
    EXPECT_THAT(probe.screen(), ElementsAre("⚠ No Excel export configuration found, skipping"));
    EXPECT_TRUE(probe.printed("⚠ No Excel export configuration found", Style::kYellow));
    EXPECT_THAT(outputs(), IsEmpty());
  }
}

TEST_F(WorkbookExport, NameFailuresTouchNothing) {
  struct Case {
    std::string_view name;
    std::string output_template;
    std::string console_prefix;
    std::vector<std::string> log_prefixes;
  };
  const Case cases[] = {
      {"unknown variable", "report_{nope:%Y}.xlsx", "✗ Unknown variable in template: 'nope'", {}},
      {"malformed template",
       "report_{extract_date_time_utc.xlsx",
       "✗ Error processing workbook dash: ",
       {"ERROR - Excel workbook processing error: ", "Traceback: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mapping::testing::ConsoleProbe probe;
    set_export_console(&probe.console());
    plan_.clear_calls();
    foundations::LogCapture log;
    ExportResult result =
        run({workbook("dash", "Dash.xlsx", c.output_template, "Backup")}, {stamp_sheet("dash")});
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.failed, 1);
    std::vector<std::string> lines = probe.screen();
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines[0], StartsWith(c.console_prefix));
    EXPECT_TRUE(probe.printed(c.console_prefix, Style::kBoldRed));
    std::vector<std::string> messages = log.messages();
    ASSERT_EQ(messages.size(), c.log_prefixes.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
      EXPECT_THAT(messages[i], StartsWith(c.log_prefixes[i]));
    }
    EXPECT_THAT(plan_.calls(), IsEmpty());
    EXPECT_THAT(outputs(), IsEmpty());
  }
}

TEST_F(WorkbookExport, ExcelWorkFailuresFailTheWorkbookAndSetTheInstanceBack) {
  struct Case {
    std::string_view name;
    std::string template_name;
    std::function<void(FaultPlan&)> faults;
    std::string error;               // the failure's text, after "Error processing report.xlsx: "
    bool opened;                     // the workbook was open, so it is closed
    std::vector<std::string> files;  // in the output folder afterwards
  };
  const Case cases[] = {
      {"template missing", "Missing.xlsx", [](FaultPlan&) {}, "", false, {}},
      {"template refused",
       "Dash.xlsx",
       [](FaultPlan& plan) {
         plan.fail(workbook_automation::CALL_OPEN, "AutomationError", "locked");
       },
       "AutomationError: locked",
       false,
       {}},
      {"save fails every attempt",
       "Dash.xlsx",
       [](FaultPlan& plan) {
         plan.fail_always(workbook_automation::CALL_SAVE_AS, "AutomationError", "disk full");
       },
       "AutomationError: disk full",
       true,
       {}},
      {"close fails",
       "Dash.xlsx",
       [](FaultPlan& plan) {
         plan.fail(workbook_automation::CALL_CLOSE, "AutomationError", "busy");
       },
       "AutomationError: busy",
       true,
       {"report.xlsx"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    foundations::TestDir out;
    write_bytes(out.path() / std::string(foundations::INCLUSIONS_FILE_NAME), "[]");
    std::unique_ptr<Instances> engine = workbook_automation::make_file_instances();
    Application& user = engine->start_invisible();
    user.set_visible(true);
    FaultPlan plan;
    c.faults(plan);
    FaultyInstances faulty(*engine, plan);
    set_export_dependencies({&faulty, &clock_, out.path(), config_.path()});
    mapping::testing::ConsoleProbe probe;
    set_export_console(&probe.console());
    foundations::LogCapture log;

    ExportResult result =
        run({workbook("dash", c.template_name, "report.xlsx")}, {unrelated_sheet()});

    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.failed, 1);
    const std::string console_line = "✗ Error processing report.xlsx: " + c.error;
    const std::string log_line = "ERROR - Excel export error for report.xlsx: " + c.error;
    EXPECT_TRUE(probe.printed(console_line, Style::kBoldRed));
    std::vector<std::string> messages = log.messages();
    // The export's own lines come last (the save logs its attempts before).
    ASSERT_GE(messages.size(), 2u);
    EXPECT_THAT(messages[messages.size() - 2], StartsWith(log_line));
    EXPECT_THAT(messages.back(), StartsWith("Traceback: "));
    EXPECT_EQ(plan.calls_of(workbook_automation::CALL_CLOSE).size(), c.opened ? 1u : 0u);
    EXPECT_TRUE(user.visible());
    EXPECT_TRUE(user.screen_updating());
    EXPECT_TRUE(user.display_alerts());
    std::vector<std::string> files = names_in(out.path());
    std::erase(files, std::string(foundations::INCLUSIONS_FILE_NAME));
    EXPECT_EQ(files, c.files);
  }
}

// The bytes of entry `name` of the zip archive at `path`; empty when absent.
std::string zip_entry(const fs::path& path, const std::string& name) {
  int error = 0;
  zip_t* zip = zip_open(path.string().c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return "";
  std::string out;
  zip_stat_t st;
  if (zip_stat(zip, name.c_str(), 0, &st) == 0) {
    out.resize(st.size);
    zip_file_t* file = zip_fopen(zip, name.c_str(), 0);
    if (file == nullptr ||
        zip_fread(file, out.data(), st.size) != static_cast<zip_int64_t>(st.size))
      out.clear();
    if (file != nullptr) zip_fclose(file);
  }
  zip_discard(zip);
  return out;
}

// The Dash template with a third sheet listed as Excel lists a legacy
// dialog sheet it saved without a part (an empty relationship id), and the
// name OnDialog on that sheet.
void write_template_with_sheet_without_part(const fs::path& path) {
  write_dash_template(path);
  std::string xml = zip_entry(path, "xl/workbook.xml");
  ASSERT_NE(xml.find("</sheets>"), std::string::npos);
  xml.insert(xml.find("</sheets>"), R"(<sheet name="Dialog1" sheetId="3" r:id=""/>)");
  xml.insert(xml.find("</definedNames>"),
             R"(<definedName name="OnDialog">Dialog1!$A$1</definedName>)");
  int error = 0;
  zip_t* zip = zip_open(path.string().c_str(), 0, &error);
  ASSERT_NE(zip, nullptr);
  zip_source_t* source = zip_source_buffer(zip, xml.data(), xml.size(), 0);
  ASSERT_GE(zip_file_add(zip, "xl/workbook.xml", source, ZIP_FL_OVERWRITE), 0);
  ASSERT_EQ(zip_close(zip), 0);
}

TEST_F(WorkbookExport, ASheetWithoutPartIsKeptUnlessATargetIsOnIt) {
  write_template_with_sheet_without_part(config_.path() / "Legacy.xlsx");
  organizations_mapping_ = {Json{{"field_name", "id"}, {"Cols", 1}}};
  const std::string on_dialog =
      "Legacy.xlsx: defined name 'OnDialog' refers to sheet 'Dialog1', which the workbook lists "
      "without a part (a legacy dialog or macro sheet), so nothing there can be filled";
  struct Case {
    std::string_view name;
    std::string source_type;
    std::string target;
    std::string output;
    std::string error;  // after "✗ Error processing <output>: "; empty when created
  };
  const Case cases[] = {
      {"a variable elsewhere", "Variable", "Stamp", "elsewhere.xlsx", ""},
      {"a variable on that sheet", "Variable", "OnDialog", "variable.xlsx", on_dialog},
      {"a table target on that sheet", "Organizations", "OnDialog", "rows.xlsx", on_dialog},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json sheet = stamp_sheet("legacy");
    sheet["target_name"] = c.target;
    sheet["source_type"] = c.source_type;
    if (c.source_type != "Variable") sheet["source"] = "Cols";

    ExportResult result = run({workbook("legacy", "Legacy.xlsx", c.output)}, {sheet});

    const fs::path output = out_.path() / c.output;
    if (c.error.empty()) {
      EXPECT_TRUE(result.success);
      EXPECT_EQ(stamp_of(c.output), EXTRACTION_STAMP);
      EXPECT_THAT(zip_entry(output, "xl/workbook.xml"),
                  HasSubstr(R"(<sheet name="Dialog1" sheetId="3" r:id=""/>)"));
    } else {
      EXPECT_EQ(result.failed, 1);
      EXPECT_TRUE(
          probe_.printed("✗ Error processing " + c.output + ": " + c.error, Style::kBoldRed));
      EXPECT_FALSE(fs::exists(output));
    }
  }
}

TEST_F(WorkbookExport, WithoutAutomationEveryWorkbookFails) {
  use_instances(nullptr);
  foundations::LogCapture log;

  ExportResult result =
      run({workbook("a", "Dash.xlsx", "a.xlsx"), workbook("b", "Dash.xlsx", "b.xlsx")},
          {unrelated_sheet()});

  EXPECT_FALSE(result.success);
  EXPECT_EQ(result.failed, 2);
  std::vector<std::string> lines = screen();
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines[0], StartsWith("✗ Error processing a.xlsx: "));
  EXPECT_THAT(lines[0], HasSubstr("not installed"));
  EXPECT_EQ(lines.back(), "✗ Excel export failed: all 2 workbook(s) failed (0.00s)");
  EXPECT_THAT(outputs(), IsEmpty());
}

TEST_F(WorkbookExport, AFailedSaveLeavesTheEarlierFileAsItWas) {
  write_bytes(out_.path() / "report.xlsx", "earlier report");
  plan_.fail_always(workbook_automation::CALL_SAVE_AS, "AutomationError", "disk full");

  ExportResult result = run({workbook("dash", "Dash.xlsx", "report.xlsx")}, {stamp_sheet("dash")});

  EXPECT_EQ(result.failed, 1);
  EXPECT_EQ(plan_.calls_of(workbook_automation::CALL_SAVE_AS).size(),
            static_cast<std::size_t>(foundations::EXCEL_COM_MAX_RETRIES));
  EXPECT_THAT(clock_.sleeps(),
              ElementsAre(foundations::EXCEL_COM_RETRY_DELAY, foundations::EXCEL_COM_RETRY_DELAY));
  EXPECT_THAT(outputs(), ElementsAre("report.xlsx"));
  EXPECT_EQ(read_bytes(out_.path() / "report.xlsx"), "earlier report");
}

TEST_F(WorkbookExport, AnOutputFolderThatCannotTakeTheFileKeepsWhatIsThere) {
  // The engine's own save fails (the name is taken by a folder): nothing
  // of the output is left behind, beside or inside it.
  fs::create_directory(out_.path() / "report.xlsx");
  write_bytes(out_.path() / "report.xlsx" / "inside", "kept");

  ExportResult result = run({workbook("dash", "Dash.xlsx", "report.xlsx")}, {unrelated_sheet()});

  EXPECT_EQ(result.failed, 1);
  EXPECT_THAT(outputs(), ElementsAre("report.xlsx"));
  EXPECT_THAT(names_in(out_.path() / "report.xlsx"), ElementsAre("inside"));
  EXPECT_EQ(read_bytes(out_.path() / "report.xlsx" / "inside"), "kept");
}

TEST_F(WorkbookExport, ABackupStaysWhenTheWorkbookThenFails) {
  write_bytes(out_.path() / "report.xlsx", "earlier report");
  foundations::LogCapture log;

  ExportResult result =
      run({workbook("dash", "Missing.xlsx", "report.xlsx", "Backup")}, {stamp_sheet("dash")});

  EXPECT_EQ(result.failed, 1);
  EXPECT_THAT(outputs(), ElementsAre("report.xlsx", "report_backup_1.xlsx"));
  EXPECT_EQ(read_bytes(out_.path() / "report.xlsx"), "earlier report");
  EXPECT_EQ(read_bytes(out_.path() / "report_backup_1.xlsx"), "earlier report");
}

TEST_F(WorkbookExport, AFailedBackupFailsTheWorkbookBeforeExcel) {
  fs::create_directory(out_.path() / "report.xlsx");
  foundations::LogCapture log;

  ExportResult result = run({workbook("dash", "Dash.xlsx", "report.xlsx", "Backup"),
                             workbook("next", "Dash.xlsx", "next.xlsx")},
                            {unrelated_sheet()});

  EXPECT_EQ(result.failed, 1);
  EXPECT_TRUE(probe_.printed("✗ Error processing workbook dash: ", Style::kBoldRed));
  std::vector<std::string> messages = log.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_THAT(messages[0], StartsWith("ERROR - Backup failed: "));
  EXPECT_THAT(messages[1], StartsWith("ERROR - Excel workbook processing error: "));
  EXPECT_THAT(messages[2], StartsWith("Traceback: "));
  // Excel saw only the next workbook.
  EXPECT_THAT(plan_.calls_of(workbook_automation::CALL_OPEN), ElementsAre(HasSubstr("Dash.xlsx")));
  EXPECT_THAT(outputs(), ElementsAre("next.xlsx", "report.xlsx"));
}

TEST_F(WorkbookExport, AnInstanceThatCannotBeManagedIsWorkedWithout) {
  struct Case {
    std::string_view name;
    bool user_instance;
    std::string_view call;
  };
  const Case cases[] = {
      {"no running check", false, workbook_automation::CALL_IS_RUNNING},
      {"no active instance", true, workbook_automation::CALL_ACTIVE_INSTANCE},
      {"visibility unreadable", true, workbook_automation::CALL_VISIBLE},
      {"cannot hide", true, workbook_automation::CALL_SET_VISIBLE},
      {"screen updating stays on", true, workbook_automation::CALL_SET_SCREEN_UPDATING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    foundations::TestDir out;
    std::unique_ptr<Instances> engine = workbook_automation::make_file_instances();
    if (c.user_instance) engine->start_invisible().set_visible(true);
    FaultPlan plan;
    plan.fail(c.call, "AutomationError", "refused");
    FaultyInstances faulty(*engine, plan);
    set_export_dependencies({&faulty, &clock_, out.path(), config_.path()});
    mapping::testing::ConsoleProbe probe;
    set_export_console(&probe.console());
    foundations::LogCapture log;

    ExportResult result = run({workbook("dash", "Dash.xlsx", "report.xlsx")}, {unrelated_sheet()});

    EXPECT_TRUE(result.success);
    EXPECT_THAT(
        log.messages(),
        ElementsAre("WARNING - Failed to manage Excel visibility: AutomationError: refused"));
    EXPECT_TRUE(probe.printed("✓ Created: report.xlsx", Style::kGreen));
    EXPECT_TRUE(fs::exists(out.path() / "report.xlsx"));
    // Without a handle the alerts are left alone.
    EXPECT_THAT(plan.calls_of(workbook_automation::CALL_SET_DISPLAY_ALERTS), IsEmpty());
    // The user's window is not left hidden.
    if (c.user_instance) EXPECT_TRUE(engine->active().visible());
  }
}

TEST_F(WorkbookExport, ASecondWorkbookOfTheSameNameAppliesItsOwnAction) {
  struct Case {
    std::string_view action;
    std::vector<std::string> files;
    std::string second_save;
  };
  const Case cases[] = {
      {"Overwrite", {"report.xlsx"}, "report.xlsx"},
      {"Increment", {"report.xlsx", "report_1.xlsx"}, "report_1.xlsx"},
      {"Backup", {"report.xlsx", "report_backup_1.xlsx"}, "report.xlsx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    foundations::TestDir out;
    set_export_dependencies({&faulty_, &clock_, out.path(), config_.path()});
    mapping::testing::ConsoleProbe probe;
    set_export_console(&probe.console());
    plan_.clear_calls();

    ExportResult result = run({workbook("first", "Dash.xlsx", "report.xlsx"),
                               workbook("second", "Dash.xlsx", "report.xlsx", c.action)},
                              {unrelated_sheet()});

    EXPECT_TRUE(result.success);
    EXPECT_EQ(names_in(out.path()), c.files);
    // An incremented output is saved under a temporary name, then claimed.
    const std::string second_save =
        c.action == "Increment"
            ? "SaveAs " + (out.path() / ("." + c.second_save + ".tmp-claim-")).string()
            : "SaveAs " + (out.path() / c.second_save).string();
    EXPECT_THAT(plan_.calls_of(workbook_automation::CALL_SAVE_AS),
                ElementsAre("SaveAs " + (out.path() / "report.xlsx").string(),
                            StartsWith(second_save)));
    // The console names the file written.
    EXPECT_THAT(probe.screen(), Contains("✓ Created: " + c.second_save + " (0.00s)"));
  }
}

TEST_F(WorkbookExport, IncrementNeverReplacesAFileAnotherRunWrote) {
  struct Case {
    std::string_view name;
    std::vector<std::string> before;
    std::string taken;
    std::string written;
  };
  const Case cases[] = {
      {"new name taken", {}, "report.xlsx", "report_1.xlsx"},
      {"numbered name taken", {"report.xlsx"}, "report_1.xlsx", "report_2.xlsx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    foundations::TestDir out;
    write_bytes(out.path() / std::string(foundations::INCLUSIONS_FILE_NAME), "[]");
    fs::last_write_time(out.path() / std::string(foundations::INCLUSIONS_FILE_NAME),
                        file_time(EXTRACTION));
    for (const std::string& name : c.before) write_bytes(out.path() / name, "earlier");
    // Another run taking the name while this one fills: the name is claimed
    // without replacing, so each run keeps its own file.
    const fs::path taken = out.path() / c.taken;
    ReachingInstances claiming(*engine_,
                               [&taken] { write_bytes(taken, "the other run's workbook"); });
    set_export_dependencies({&claiming, &clock_, out.path(), config_.path()});
    mapping::testing::ConsoleProbe probe;
    set_export_console(&probe.console());

    ExportResult result =
        run({workbook("dash", "Dash.xlsx", "report.xlsx", "Increment")}, {stamp_sheet("dash")});

    EXPECT_TRUE(result.success);
    std::vector<std::string> expected = c.before;
    expected.push_back(std::string(foundations::INCLUSIONS_FILE_NAME));
    expected.push_back(c.taken);
    expected.push_back(c.written);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(out.path()), expected) << "no temporary file is left";
    EXPECT_EQ(read_bytes(out.path() / c.taken), "the other run's workbook");
    EXPECT_EQ(xlsx::Workbook::open(out.path() / c.written).sheet("Dash")->value(2, 2),
              EXTRACTION_STAMP);
    EXPECT_THAT(probe.screen(), Contains("✓ Created: " + c.written + " (0.00s)"));
  }
}

TEST_F(WorkbookExport, OutputNamesWindowsRefusesFailTheWorkbookEverywhere) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"a:b.xlsx", ":"},   {"a<b.xlsx", "<"},  {"a>b.xlsx", ">"},  {"a\"b.xlsx", "\""},
      {"a/b.xlsx", "/"},   {"a\\b.xlsx", "\\"}, {"a|b.xlsx", "|"},  {"a?b.xlsx", "?"},
      {"a*b.xlsx", "*"},   {"a\tb.xlsx", "a control character (U+0009)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mapping::testing::ConsoleProbe probe;
    set_export_console(&probe.console());
    plan_.clear_calls();
    ExportResult result =
        run({workbook("dash", "Dash.xlsx", c.name)}, {stamp_sheet("dash")});
    EXPECT_FALSE(result.success);
    EXPECT_THAT(probe.screen(),
                Contains("✗ Error processing workbook dash: Invalid output file name '" + c.name +
                         "': " + c.shown + " is not allowed in a file name"));
    EXPECT_THAT(plan_.calls(), IsEmpty());
    EXPECT_THAT(outputs(), IsEmpty());
  }
}

TEST_F(WorkbookExport, AllWorkbooksShareOneExtractionDate) {
  // The inclusions file's time stamp moves each time an instance is reached,
  // as a collection finishing during the export would.
  const fs::path file = inclusions_file();
  ReachingInstances touching(faulty_, [&file] {
    fs::last_write_time(file, fs::last_write_time(file) + std::chrono::hours{24 * 400});
  });
  use_instances(&touching);

  ExportResult result =
      run({workbook("a", "Dash.xlsx", "a_{extract_date_time_utc:%Y%m%d_%H%M%S}.xlsx"),
           workbook("b", "Dash.xlsx", "b_{extract_date_time_utc:%Y%m%d_%H%M%S}.xlsx")},
          {stamp_sheet("a"), stamp_sheet("b")});

  EXPECT_TRUE(result.success);
  const std::string a = "a_" + std::string(EXTRACTION_STAMP) + ".xlsx";
  const std::string b = "b_" + std::string(EXTRACTION_STAMP) + ".xlsx";
  EXPECT_THAT(outputs(), ElementsAre(a, b));
  EXPECT_EQ(stamp_of(a), EXTRACTION_STAMP);
  EXPECT_EQ(stamp_of(b), EXTRACTION_STAMP);
}

TEST_F(WorkbookExport, EachWorkbookGetsOnlyItsOwnSheets) {
  Json other = stamp_sheet("other");
  other["source"] = "other";
  Json numeric = stamp_sheet("dash");
  numeric["workbook_id"] = 7;  // a number never matches a text id
  numeric["source"] = "numeric";

  run({workbook("dash", "Dash.xlsx", "dash.xlsx"), workbook("other", "Dash.xlsx", "other.xlsx")},
      {stamp_sheet("dash"), other, numeric});

  EXPECT_EQ(stamp_of("dash.xlsx"), EXTRACTION_STAMP);
  EXPECT_EQ(stamp_of("other.xlsx"), "other");
}

TEST_F(WorkbookExport, AbsoluteOutputNamesAreUsedAsTheyAre) {
  foundations::TestDir elsewhere;
  const std::string absolute = (elsewhere.path() / "report.xlsx").string();

  run({workbook("dash", "Dash.xlsx", absolute)}, {unrelated_sheet()});

  EXPECT_THAT(names_in(elsewhere.path()), ElementsAre("report.xlsx"));
  EXPECT_THAT(outputs(), IsEmpty());
}

TEST_F(WorkbookExport, WithoutAConsoleNothingIsPrinted) {
  set_export_console(nullptr);

  ExportResult result = run(
      {workbook("dash", "Dash.xlsx", "report.xlsx"), workbook("bad", "Dash.xlsx", "r_{nope}.xlsx")},
      {unrelated_sheet()});

  EXPECT_EQ(result.failed, 1);
  EXPECT_THAT(outputs(), ElementsAre("report.xlsx"));
  EXPECT_THAT(screen(), IsEmpty());
}

#endif  // KALVORA_HAVE_XLSXWRITER

}  // namespace
}  // namespace kalvora::excel_export
