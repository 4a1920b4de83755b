#include "quality_checks/json_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundations/log_capture.h"
#include "foundations/test_dir.h"
#include "quality_checks/test_support.h"

namespace kalvora::quality_checks {
namespace {

using foundations::Json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

TEST(LoadJsonFile, MissingFileIsNullWithoutAWord) {
  foundations::TestDir dir;
  CapturedConsole out;
  foundations::LogCapture log;
  EXPECT_TRUE(load_json_file(out.console(), dir.path(), "absent.json").is_null());
  EXPECT_TRUE(out.lines().empty());
  EXPECT_TRUE(log.messages().empty());
}

TEST(LoadJsonFile, ReturnsWhateverValueTheFileHolds) {
  foundations::TestDir dir;
  CapturedConsole out;
  write_json(dir.file("v.json"), Json{{"a", 1}});
  EXPECT_EQ(load_json_file(out.console(), dir.path(), "v.json"), (Json{{"a", 1}}));
}

TEST(LoadJsonFile, UnreadableFileIsWarnedLoggedAndNull) {
  foundations::TestDir dir;
  CapturedConsole out;
  foundations::LogCapture log;
  foundations::write_file_atomically(dir.file("bad.json"), "[{\"a\": ");
  EXPECT_TRUE(load_json_file(out.console(), dir.path(), "bad.json").is_null());
  ASSERT_EQ(out.lines().size(), 1u);
  EXPECT_THAT(out.lines()[0], StartsWith("⚠ Warning: Could not load JSON file 'bad.json': "));
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_THAT(log.messages()[0], StartsWith("WARNING - Could not load JSON file 'bad.json': "));
}

TEST(LoadJsonRecords, AFileHoldingNoSequenceIsRefused) {
  foundations::TestDir dir;
  CapturedConsole out;
  write_json(dir.file("object.json"), Json{{"a", 1}});
  EXPECT_TRUE(load_json_records(out.console(), dir.path(), "object.json").is_null());
  EXPECT_THAT(out.lines(), ElementsAre("⚠ Warning: Could not load JSON file 'object.json': it does "
                                       "not hold a JSON array of records"));
}

}  // namespace
}  // namespace kalvora::quality_checks
