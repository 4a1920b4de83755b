#include "foundations/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "foundations/errors.h"
#include "foundations/test_dir.h"

namespace kalvora::foundations {
namespace {

TEST(WriteFileAtomically, ReplacesContentAndLeavesNoTemporaryFile) {
  TestDir dir;
  std::string path = dir.file("kalvora_inclusions.json");
  write_file_atomically(path, "first");
#ifndef _WIN32  // Windows files have no such mode
  chmod(path.c_str(), 0640);
#endif
  write_file_atomically(path, "[]");
  EXPECT_EQ(read_file(path), "[]");
#ifndef _WIN32
  struct stat info {};
  stat(path.c_str(), &info);
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "the mode of the replaced file is kept";
#endif
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteFileAtomically, AFailedWriteLeavesTheOldFileWhole) {
  TestDir dir;
  std::string path = dir.file("out.json");
  write_file_atomically(path, "precious");
  // A folder where the file should go makes the final rename fail.
  std::string blocked = dir.file("blocked");
  std::filesystem::create_directory(blocked);
  std::filesystem::create_directory(blocked + "/child");
  EXPECT_THROW(write_file_atomically(blocked, "new"), FileError);
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/child"));
  EXPECT_THROW(write_file_atomically(dir.file("missing/out.json"), "x"), FileError);
  EXPECT_EQ(read_file(path), "precious");
  int entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2);
}

TEST(ReadFile, NamesTheMissingFile) {
  try {
    read_file("/nonexistent/kalvora.json");
    FAIL();
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/kalvora.json"), std::string::npos);
  }
}

}  // namespace
}  // namespace kalvora::foundations
