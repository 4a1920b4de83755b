#include "app/normal_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "foundations/atomic_file.h"
#include "foundations/errors.h"
#include "foundations/test_dir.h"

namespace kalvora::app {
namespace {

namespace fs = std::filesystem;
using foundations::Json;
using foundations::read_file;

std::vector<Json> records(int count) {
  std::vector<Json> list;
  for (int i = 0; i < count; ++i) {
    list.push_back(foundations::parse_json(
        R"({"Patient_Identification": {"Pseudo": "KV-)" + std::to_string(i) +
        R"(", "Organisation_Name": "Hôpital \"Nord\""}, "Inclusion": {"Score": 2.0, "Tags": []}})"));
  }
  return list;
}

TEST(WriteOutputFiles, WritesBothFilesInTheOutputTextForm) {
  struct Case {
    std::string name;
    int inclusions, organizations;
  };
  const Case cases[] = {
      {"none", 0, 0},
      {"a few", 3, 2},
      {"several pieces each", 12000, 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    foundations::TestDir dir;
    const std::string inclusions_path = dir.file("kalvora_inclusions.json");
    const std::string organizations_path = dir.file("kalvora_organizations.json");
    foundations::write_file_atomically(inclusions_path, "old");
    const std::vector<Json> inclusions = records(c.inclusions);
    const std::vector<Json> organizations = records(c.organizations);
    write_output_files(inclusions_path, inclusions, organizations_path, organizations);
    EXPECT_EQ(read_file(inclusions_path),
              foundations::to_json_text(Json(inclusions), foundations::OUTPUT_LINE_END));
    EXPECT_EQ(read_file(organizations_path),
              foundations::to_json_text(Json(organizations), foundations::OUTPUT_LINE_END));
    EXPECT_EQ(foundations::names_in(dir.path()),
              (std::set<std::string>{"kalvora_inclusions.json", "kalvora_organizations.json"}));
  }
}

TEST(WriteOutputFiles, WhenEitherCannotBeWrittenBothOldFilesStay) {
  for (bool inclusions_fail : {true, false}) {
    SCOPED_TRACE(inclusions_fail ? "inclusions file" : "organizations file");
    foundations::TestDir dir;
    const std::string inclusions_path = dir.file("kalvora_inclusions.json");
    const std::string organizations_path = dir.file("kalvora_organizations.json");
    const std::string unwritable = dir.file("gone/kalvora.json");
    foundations::write_file_atomically(inclusions_path, "old inclusions");
    foundations::write_file_atomically(organizations_path, "old organizations");
    EXPECT_THROW(write_output_files(inclusions_fail ? unwritable : inclusions_path, records(5),
                                    inclusions_fail ? organizations_path : unwritable, records(2)),
                 foundations::FileError);
    EXPECT_EQ(read_file(inclusions_path), "old inclusions");
    EXPECT_EQ(read_file(organizations_path), "old organizations");
    EXPECT_EQ(foundations::names_in(dir.path()),
              (std::set<std::string>{"kalvora_inclusions.json", "kalvora_organizations.json"}));
  }
}

}  // namespace
}  // namespace kalvora::app
