#include "foundations/file_time.h"

#include <gtest/gtest.h>

#include <fstream>

#include "foundations/test_dir.h"

namespace kalvora::foundations {
namespace {

namespace chrono = std::chrono;

FileTime at(chrono::sys_days day, chrono::nanoseconds time_of_day) {
  return FileTime(chrono::duration_cast<FileTime::duration>(day.time_since_epoch() + time_of_day));
}

// Whole 100 ns steps: the finest every supported file system keeps.
TEST(FileTime, SetAndReadBackKeepTheFractionOfASecond) {
  TestDir dir;
  const std::string file = dir.file("kalvora_inclusions.json");
  std::ofstream(file) << "[]";
  const struct {
    const char* label;
    FileTime time;
  } cases[] = {
      {"sub-second", at(chrono::year(2025) / 2 / 3, chrono::hours(4) + chrono::minutes(5) +
                                                        chrono::nanoseconds(6'789'012'300))},
      {"microseconds", at(chrono::year(2030) / 6 / 1, chrono::hours(12) + chrono::microseconds(1))},
      {"before 2000", at(chrono::year(1999) / 12 / 31, chrono::nanoseconds(86'399'999'999'900))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    set_file_modification_time(file, c.time);
    EXPECT_EQ(file_modification_time(file), c.time);
  }
}

TEST(FileTime, AMissingFileIsAnError) {
  TestDir dir;
  const std::string file = dir.file("missing.json");
  std::error_code error;
  file_modification_time(file, error);
  EXPECT_TRUE(error);
  set_file_modification_time(file, FileTime(), error);
  EXPECT_TRUE(error);
  EXPECT_THROW(file_modification_time(file), std::filesystem::filesystem_error);
  EXPECT_THROW(set_file_modification_time(file, FileTime()), std::filesystem::filesystem_error);
}

}  // namespace
}  // namespace kalvora::foundations
