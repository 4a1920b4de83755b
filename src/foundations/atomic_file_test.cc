#include "foundations/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include "foundations/errors.h"
#include "foundations/temporary_files.h"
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

PreparedFile prepare(const std::string& path, std::string_view content) {
  return prepare_file_atomically(path, [&](const PieceWriter& write) {
    write(content.substr(0, content.size() / 2));
    write(content.substr(content.size() / 2));
  });
}

TEST(PreparedFile, ReplacesNothingUntilCommittedThenEachInTurn) {
  TestDir dir;
  const std::string a = dir.file("kalvora_inclusions.json");
  const std::string b = dir.file("kalvora_organizations.json");
  write_file_atomically(a, "old a");
  write_file_atomically(b, "old b");
  PreparedFile new_a = prepare(a, "new a");
  PreparedFile new_b = prepare(b, "new b");
  EXPECT_EQ(read_file(a), "old a");
  EXPECT_EQ(read_file(b), "old b");
  EXPECT_EQ(read_file(new_b.temporary().string()), "new b") << "complete before its rename";
  EXPECT_EQ(names_in(dir.path()).size(), 4u);
  new_a.commit();
  EXPECT_EQ(read_file(a), "new a");
  EXPECT_EQ(read_file(b), "old b");
  new_b.commit();
  EXPECT_EQ(read_file(b), "new b");
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"kalvora_inclusions.json", "kalvora_organizations.json"}));
}

TEST(PreparedFile, AFailureWritingEitherFileLeavesBothOldFilesAndNoTemporary) {
  struct Case {
    std::string name;
    bool first_fails;   // otherwise the second one
    bool disk_failure;  // a folder that does not exist; otherwise the producer throws
  };
  const Case cases[] = {
      {"first, producer", true, false},
      {"first, disk", true, true},
      {"second, producer", false, false},
      {"second, disk", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    const std::string a = dir.file("a.json");
    const std::string b = dir.file("b.json");
    write_file_atomically(a, "old a");
    write_file_atomically(b, "old b");
    auto write_pair = [&] {
      auto produce = [&](bool fails) {
        return [fails, &c](const PieceWriter& write) {
          write(std::string(100000, 'x'));
          if (fails && !c.disk_failure) throw std::runtime_error("record list broken");
        };
      };
      const std::string missing = dir.file("missing/x.json");
      PreparedFile first = prepare_file_atomically(c.first_fails && c.disk_failure ? missing : a,
                                                   produce(c.first_fails));
      PreparedFile second = prepare_file_atomically(!c.first_fails && c.disk_failure ? missing : b,
                                                    produce(!c.first_fails));
      first.commit();
      second.commit();
    };
    if (c.disk_failure) {
      EXPECT_THROW(write_pair(), FileError);
    } else {
      EXPECT_THROW(write_pair(), std::runtime_error);
    }
    EXPECT_EQ(read_file(a), "old a");
    EXPECT_EQ(read_file(b), "old b");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.json", "b.json"}));
  }
}

TEST(PreparedFile, AFailedRenameRemovesTheTemporaryAndNamesTheFile) {
  TestDir dir;
  // A folder with content where the file should go refuses the rename.
  const std::string blocked = dir.file("blocked.json");
  std::filesystem::create_directories(blocked + "/child");
  PreparedFile file = prepare(blocked, "new");
  try {
    file.commit();
    FAIL() << "the rename went through";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("blocked.json"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(std::filesystem::is_directory(blocked + "/child"));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"blocked.json"}));
}

TEST(PreparedFile, AMovedFileIsRemovedOnceAndCommittedByItsNewOwner) {
  TestDir dir;
  const std::string path = dir.file("out.json");
  std::optional<PreparedFile> owner;
  {
    PreparedFile first = prepare(path, "moved");
    owner.emplace(std::move(first));
  }
  EXPECT_EQ(names_in(dir.path()).size(), 1u) << "the moved-from file removed nothing";
  owner->commit();
  owner.reset();
  EXPECT_EQ(read_file(path), "moved");
  { PreparedFile dropped = prepare(path, "dropped"); }
  EXPECT_EQ(read_file(path), "moved");
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"out.json"}));
}

TEST(CommitTogether, PutsEachFileInPlaceInOrderAndStopsAtTheFirstFailure) {
  struct Case {
    std::string name;
    bool second_blocked;
  };
  const Case cases[] = {{"both go through", false}, {"the second is refused", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    const std::string a = dir.file("a.json");
    const std::string b = dir.file("b.json");
    write_file_atomically(a, "old a");
    if (c.second_blocked) {
      std::filesystem::create_directories(b + "/child");
    } else {
      write_file_atomically(b, "old b");
    }
    {
      PreparedFile new_a = prepare(a, "new a");
      PreparedFile new_b = prepare(b, "new b");
      if (c.second_blocked) {
        EXPECT_THROW(commit_together({&new_a, &new_b}), FileError);
      } else {
        commit_together({&new_a, &new_b});
      }
    }
    EXPECT_EQ(read_file(a), "new a");
    if (c.second_blocked) {
      EXPECT_TRUE(std::filesystem::is_directory(b + "/child"));
    } else {
      EXPECT_EQ(read_file(b), "new b");
    }
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.json", "b.json"}));
  }
}

TEST(PreparedFile, AnInterruptRemovesEveryPreparedTemporaryAndKeepsTheOldFiles) {
  TestDir dir;
  const std::string a = dir.file("a.json");
  const std::string b = dir.file("b.json");
  write_file_atomically(a, "old a");
  write_file_atomically(b, "old b");
  PreparedFile new_a = prepare(a, "new a");
  PreparedFile new_b = prepare(b, "new b");
  remove_registered_temporaries();
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.json", "b.json"}));
  EXPECT_EQ(read_file(a), "old a");
  EXPECT_EQ(read_file(b), "old b");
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
