#include "foundations/temporary_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "foundations/atomic_file.h"
#include "foundations/errors.h"
#include "foundations/file_path.h"
#include "foundations/test_dir.h"

namespace kalvora::foundations {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

void put(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TEST(StaleTemporaries, OnlyOldTemporaryFilesOfTheSameFileGo) {
  TestDir dir;
  const FileTime now = std::chrono::system_clock::now();
  struct Case {
    std::string name;
    std::chrono::minutes age;
    bool removed;
  };
  const Case cases[] = {
      {".out.json.tmp-Ab12Cd", std::chrono::minutes(61), true},
      {".out.json.tmp-1234-7", std::chrono::minutes(600), true},
      {".out.json.tmp-Zz99Yy", std::chrono::minutes(59), false},      // may be a running write
      {".other.json.tmp-Ab12Cd", std::chrono::minutes(600), false},   // another file's
      {"out.json.tmp-Ab12Cd", std::chrono::minutes(600), false},      // not our name
      {".out.json.tmp-", std::chrono::minutes(600), false},           // nothing after the prefix
      {"out.json", std::chrono::minutes(600), false},
  };
  for (const Case& c : cases) {
    put(dir.path() / c.name, "x");
    set_file_modification_time(dir.path() / c.name, now - c.age);
  }
  remove_stale_temporaries(dir.path() / "out.json", now);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(dir.path() / c.name), !c.removed);
  }
}

TEST(StaleTemporaries, AWriteTidiesWhatAKilledRunLeft) {
  TestDir dir;
  const fs::path left = dir.path() / ".out.json.tmp-QwErTy";
  put(left, "half a fi");
  set_file_modification_time(left, std::chrono::system_clock::now() - std::chrono::hours(2));
  write_file_atomically(dir.file("out.json"), "[]");
  EXPECT_THAT(names_in(dir.path()), ElementsAre("out.json"));
}

TEST(RegisteredTemporaries, AnInterruptRemovesTheFileBeingWrittenAndKeepsTheOldOne) {
  TestDir dir;
  const std::string path = dir.file("out.json");
  write_file_atomically(path, "precious");
  std::set<std::string> during;
  EXPECT_THROW(write_file_atomically_in_pieces(path,
                                               [&](const PieceWriter& write) {
                                                 write("new content");
                                                 remove_registered_temporaries();
                                                 during = names_in(dir.path());
                                               }),
               FileError);
#ifndef _WIN32
  // Windows removes a file still open for writing when its last handle
  // closes (at the latest when the interrupted process ends): until then
  // the name stays listed.
  EXPECT_THAT(during, ElementsAre("out.json"));
#endif
  EXPECT_EQ(read_file(path), "precious");
  EXPECT_THAT(names_in(dir.path()), ElementsAre("out.json"));
}

TEST(RegisteredTemporaries, AFinishedWriteIsNoLongerRegistered) {
  TestDir dir;
  const std::string path = dir.file("out.json");
  write_file_atomically(path, "done");
  remove_registered_temporaries();
  EXPECT_EQ(read_file(path), "done");
}

TEST(RenameWithoutReplacing, RefusesATakenName) {
  TestDir dir;
  put(dir.path() / "a", "A");
  put(dir.path() / "b", "B");
  EXPECT_FALSE(rename_without_replacing(dir.path() / "a", dir.path() / "b"));
  EXPECT_EQ(read_file(dir.file("a")), "A");
  EXPECT_EQ(read_file(dir.file("b")), "B");
  EXPECT_TRUE(rename_without_replacing(dir.path() / "a", dir.path() / "c"));
  EXPECT_THAT(names_in(dir.path()), UnorderedElementsAre("b", "c"));
  EXPECT_EQ(read_file(dir.file("c")), "A");
  EXPECT_THROW(rename_without_replacing(dir.path() / "missing", dir.path() / "d"), FileError);
}

TEST(CopyFileAtomically, CopiesWithItsTimeAndLeavesNoTemporary) {
  TestDir dir;
  const fs::path from = dir.path() / "report.xlsx";
  const fs::path to = dir.path() / "report_backup_1.xlsx";
  std::string content(3 << 20, 'z');  // more than one piece
  content[12345] = 'a';
  put(from, content);
  const FileTime when = std::chrono::system_clock::now() - std::chrono::hours(30);
  set_file_modification_time(from, when);
  copy_file_atomically(from, to);
  EXPECT_EQ(read_file(path_utf8(to)), content);
  EXPECT_EQ(file_modification_time(to), file_modification_time(from));
  EXPECT_THAT(names_in(dir.path()), UnorderedElementsAre("report.xlsx", "report_backup_1.xlsx"));
}

TEST(CopyFileAtomically, AMissingSourceLeavesTheTargetAlone) {
  TestDir dir;
  put(dir.path() / "kept", "old");
  EXPECT_THROW(copy_file_atomically(dir.path() / "missing", dir.path() / "kept"), FileError);
  EXPECT_EQ(read_file(dir.file("kept")), "old");
  EXPECT_THAT(names_in(dir.path()), ElementsAre("kept"));
}

}  // namespace
}  // namespace kalvora::foundations
