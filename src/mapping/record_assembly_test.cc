/*
 * Exercises the record assembly from whole fixtures down to single lookups. The golden test sends
 * each fixture through a workbook, the loader and process_inclusions_mapping, and compares both
 * the record and the warnings. The smaller tests build their fields in memory and check
 * questionnaire lookup, merging into an existing record and use from several threads. The last one
 * checks how the plan and its view resolve a field name at a given row.
 */
#include "mapping/record_assembly.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundations/constants.h"
#include "foundations/log_capture.h"
#include "foundations/nested_value.h"
#include "foundations/test_dir.h"
#include "mapping/field_plan.h"
#include "mapping/mapping.h"
#include "mapping/testing/console_probe.h"
#include "mapping/testing/write_workbook.h"

namespace kalvora::mapping {
namespace {

using foundations::Json;

// A file that cannot be opened gives an empty text, which then goes to the parser.
Json read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return foundations::parse_json(text.str());
}

std::vector<std::string> warning_lines(const foundations::LogCapture& capture) {
  std::vector<std::string> lines;
  for (const auto& line : capture.messages()) {
    // The prefix is 10 characters long, so what remains is the bare message as the fixtures write
    // it.
    if (line.starts_with("WARNING - ")) lines.push_back(line.substr(10));
  }
  return lines;
}

// Each fixture in testdata/assembly holds the Inclusions_Mapping sheet as
// rows ("config", header first), the five sources, the expected record and
// the expected warning lines. The sheet goes through a real workbook and the
// loader, so the fixture shows what a data manager would type.
TEST(RecordAssembly, GoldenFixtures) {
  std::vector<std::filesystem::path> fixtures;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(KALVORA_TESTDATA_DIR) / "assembly")) {
    if (entry.path().extension() == ".json") fixtures.push_back(entry.path());
  }
  // The directory iterator gives no fixed order; sorting keeps the order of runs and failures
  // stable.
  std::sort(fixtures.begin(), fixtures.end());
  // Stops the test when no fixture is found, since the loop below would otherwise pass without
  // checking anything.
  ASSERT_FALSE(fixtures.empty());

  for (const auto& path : fixtures) {
    SCOPED_TRACE(path.filename().string());
    Json fixture = read_json_file(path);
    // A new directory and probe for each fixture keep one workbook and its output apart from the
    // next.
    foundations::TestDir dir;
    testing::write_workbook(dir.file(std::string(foundations::DASHBOARD_CONFIG_FILE_NAME)),
                            {{"Inclusions_Mapping", fixture["config"]}});
    testing::ConsoleProbe probe;
    InclusionsMappingConfig config =
        load_inclusions_mapping_config(probe.console(), dir.path().string());

    // Starts after the load, so only lines logged during the assembly are compared.
    foundations::LogCapture capture;
    Json record = Json::object();
    process_inclusions_mapping(config, record, fixture["inclusion"], fixture["record"],
                               fixture["request"], fixture["questionnaires"],
                               fixture["six_month_visit"]);
    // Compared as text: member order and whole versus fractional numbers count.
    EXPECT_EQ(foundations::to_json_text(record), foundations::to_json_text(fixture["expected"]));
    // A fixture without "warnings" expects none, so an unforeseen warning fails the test.
    EXPECT_EQ(warning_lines(capture), fixture.value("warnings", std::vector<std::string>{}));
  }
}

// Builds a field through make_field_config, as if it stood in sheet row 2. The path is dumped to
// text because the cell holds JSON as text. The result is dereferenced unchecked, so the arguments
// must describe a row that is neither skipped nor faulty.
FieldConfig field(std::string name, std::string group, Json source_id, Json path,
                  std::string source_name = "Platform") {
  Json cells = {{"field_name", name},
                {"field_group", group},
                {"source_name", source_name},
                {"source_id", source_id},
                {"field_path", path.dump()}};
  return *make_field_config(cells, 2);
}

TEST(RecordAssembly, QuestionnairesByNameAndCategoryTakeTheFirstMatchInIndexOrder) {
  // q2 stands before q1 on purpose: the expected score 2 shows that the order of the index
  // decides, where an object sorted by key would give 1.
  Json index = foundations::parse_json(R"({
    "q2": {"questionnaire": {"id": "q2", "name": "Pain", "category": "Follow-up"}, "answers": {"score": 2}},
    "q1": {"questionnaire": {"id": "q1", "name": "Pain", "category": "Follow-up"}, "answers": {"score": 1}}
  })");
  EXPECT_EQ(*_find_questionnaire_by_name(index, "Pain"), Json({{"score", 2}}));
  EXPECT_EQ(*_find_questionnaire_by_category(index, "Follow-up"), Json({{"score", 2}}));
  EXPECT_EQ(*_find_questionnaire_by_id(index, "q1"), Json({{"score", 1}}));
  // The search is case-sensitive, so "pain" does not find "Pain".
  EXPECT_EQ(_find_questionnaire_by_name(index, "pain"), nullptr);
  // An index that is null, or an array around a valid index, gives no match rather than an error.
  EXPECT_EQ(_find_questionnaire_by_id(Json(), "q1"), nullptr);
  EXPECT_EQ(_find_questionnaire_by_id(Json::array({index}), "q1"), nullptr);
}

TEST(RecordAssembly, QuestionnaireFieldsReadTheAnswersOrGiveNoData) {
  Json index = foundations::parse_json(
      R"({"q1": {"questionnaire": {"id": "q1", "name": "Pain"}, "answers": {"score": 2}}})");
  EXPECT_EQ(_get_field_value_from_questionnaire(
                index, field("S", "G", "q_name=Pain", Json::array({"score"}))),
            Json(2));
  // Two kinds of absence are kept apart: a questionnaire without the requested answer gives
  // "undefined", while a questionnaire that is not in the index gives the No-Data marker.
  EXPECT_EQ(_get_field_value_from_questionnaire(
                index, field("S", "G", "q_name=Pain", Json::array({"other"}))),
            Json("undefined"));
  EXPECT_TRUE(foundations::is_no_data(_get_field_value_from_questionnaire(
      index, field("S", "G", "q_id=q2", Json::array({"score"})))));
}

TEST(RecordAssembly, FillsARecordThatIsNotEmptyByMergingIntoIt) {
  InclusionsMappingConfig config(
      {field("Pseudo", "Patient", "inclusion", Json::array({"pseudo"}))});
  // The record already has members, which leads to the merging branch. "Pseudo" takes the new
  // value in its old place, while "Other" and the "Previous" group stay.
  Json record = {{"Previous", {{"x", 1}}}, {"Patient", {{"Pseudo", "old"}, {"Other", 2}}}};
  // The unused sources may be null, since the only field reads the inclusion.
  process_inclusions_mapping(config, record, {{"pseudo", "P-1"}}, nullptr, nullptr, nullptr,
                             nullptr);
  EXPECT_EQ(record.dump(), R"({"Previous":{"x":1},"Patient":{"Pseudo":"P-1","Other":2}})");
}

TEST(RecordAssembly, ConcurrentPatientsShareOneConfiguration) {
  // The pattern comes first and the field to search second. "Pseudo" is an earlier row than the
  // calculated field, so its value is ready when the search runs.
  Json regex_args = Json::array({"^p-[0-9]+$", "Pseudo"});
  std::vector<FieldConfig> fields = {
      field("Pseudo", "Patient", "inclusion", Json::array({"pseudo"})),
      field("Numbered", "Patient", "search_in_fields_using_regex", regex_args, "Calculated"),
  };
  InclusionsMappingConfig config(std::move(fields));

  std::vector<std::thread> threads;
  // All threads count into this, and it is checked once after they have joined.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t) {
    // The configuration and counter are shared by reference, which holds because the threads are
    // joined before either goes out of scope. The thread number is copied, as the loop changes it.
    threads.emplace_back([&config, &wrong, t] {
      for (int i = 0; i < 200; ++i) {
        // Odd rounds give a matching text: thread 3 in round 5 makes "P-3005", while round 4 makes
        // "X-3004". The pattern has a small p, so the expected match also relies on case being
        // ignored. Steps of 1000 with 200 rounds keep the texts of the threads distinct.
        Json inclusion = {{"pseudo", (i % 2 ? "P-" : "X-") + std::to_string(t * 1000 + i)}};
        Json record = Json::object();
        process_inclusions_mapping(config, record, inclusion, nullptr, nullptr, nullptr, nullptr);
        if (record["Patient"]["Numbered"] != Json(i % 2 == 1)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(FieldPlan, NamesResolveToTheFirstGroupHoldingThemAtEachRow) {
  // Rows: A.x, B.y, B.z, A.y -> groups A then B; at row 3, "y" is only in B.
  InclusionsMappingConfig config({
      field("x", "A", "inclusion", Json::array({"a"})),
      field("y", "B", "inclusion", Json::array({"b"})),
      field("z", "B", "inclusion", Json::array({"c"})),
      field("y", "A", "inclusion", Json::array({"d"})),
  });
  const FieldPlan& plan = config.plan();
  // All slots are filled from the start, so what a lookup finds depends on the current row alone
  // and not on values still missing.
  std::vector<Json> values = {"A.x", "B.y", "B.z", "A.y"};  // slots in creation order
  ASSERT_EQ(plan.slots.size(), 4u);
  SlotView view(plan, values);
  // Row 1 is B.y itself, and a field is not visible to its own row.
  view.set_current(1);
  EXPECT_EQ(view.find("y"), nullptr);
  // Rows 0 to 2 are visible, and among them group A holds only "x", so the search goes on to B.
  view.set_current(3);
  EXPECT_EQ(*view.find("y"), Json("B.y"));
  // One past the last row, where all fields are visible. Group A was created before B, so its "y"
  // now wins.
  view.set_current(4);
  EXPECT_EQ(*view.find("y"), Json("A.y"));
  EXPECT_EQ(plan.groups, (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace kalvora::mapping
