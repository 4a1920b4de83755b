#include "foundations/file_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundations/file_path.h"

namespace kalvora::foundations {
namespace {

TEST(GetOldFilename, PutsTheSuffixBeforeTheLastExtension) {
  struct Case {
    std::string_view name, expected;
  };
  const Case cases[] = {
      {"kalvora_inclusions.json", "kalvora_inclusions_old.json"},
      {"kalvora_organizations.json", "kalvora_organizations_old.json"},
      {"data", "data_old"},
      {".profile", ".profile_old"},
      {"archive.tar.gz", "archive.tar_old.gz"},
      {R"(site.a\data)", R"(site.a\data_old)"},
      {"site.a/data", "site.a/data_old"},
      {"dir/x.json", "dir/x_old.json"},
      {"name.", "name_old."},
      {"..", ".._old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(get_old_filename(c.name), c.expected);
  }
  EXPECT_EQ(get_old_filename("a.xlsx", "_bak"), "a_bak.xlsx");
}

TEST(GetConfigPath, PrefersTheEnvironmentThenBesideTheExecutableThenTheDevelopmentTree) {
  auto with = [](std::optional<std::string> dir) -> Environment {
    return [dir](const std::string& name) -> std::optional<std::string> {
      if (name == "KALVORA_CONFIG_DIR") return dir;
      return std::nullopt;
    };
  };
  EXPECT_EQ(get_config_path(with("/opt/study/config")), "/opt/study/config");
  // The test binary is not installed, so the development tree's folder counts.
  EXPECT_EQ(get_config_path(with(std::nullopt)), "config");
  EXPECT_EQ(get_config_path(with("")), "config");

  // Unpacked from the Windows zip, the program may be started from any
  // folder: the config folder beside the executable is found all the same.
  // (In this test, not another: CTest runs test cases side by side, and the
  // folder would change the answer above.)
  const std::filesystem::path beside = utf8_path(executable_dir()) / "config";
  ASSERT_FALSE(std::filesystem::exists(beside)) << path_utf8(beside) << " is in the way";
  std::filesystem::create_directory(beside);
  struct Remove {
    std::filesystem::path dir;
    ~Remove() { std::filesystem::remove(dir); }
  } remove{beside};
  EXPECT_EQ(get_config_path(with(std::nullopt)), path_utf8(beside));
  EXPECT_EQ(get_config_path(with("/opt/study/config")), "/opt/study/config");
}

}  // namespace
}  // namespace kalvora::foundations
