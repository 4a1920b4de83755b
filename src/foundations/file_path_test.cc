// Files under folder names outside ASCII, and replacement of a file that
// someone is reading: what differs on Windows, checked everywhere.
#include "foundations/file_path.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "foundations/atomic_file.h"
#include "foundations/errors.h"
#include "foundations/file_names.h"
#include "foundations/mapped_file.h"
#include "foundations/test_dir.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace kalvora::foundations {
namespace {

TEST(FilePath, KeepsNamesOutsideAsciiBothWays) {
  for (std::string text : {"Études/Anaïs", "Ωmega", "données_😀.json", "plain.txt"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(path_utf8(utf8_path(text)), text);
  }
#ifdef _WIN32
  EXPECT_EQ(utf8_path("\xc3\x89tudes").wstring(), L"\u00c9tudes");
#endif
}

TEST(FilePath, AWorkingFolderWithAccentsHoldsTheFiles) {
  TestDir dir;
  const std::string folder = path_utf8(dir.path()) + "/Études/Anaïs";
  ASSERT_TRUE(std::filesystem::create_directories(utf8_path(folder)));
  const std::string file = folder + "/kalvora_inclusions.json";

  write_file_atomically(file, "[\"élève\"]");
  write_file_atomically(file, "[\"Anaïs\"]");
  EXPECT_EQ(read_file(file), "[\"Anaïs\"]");
  EXPECT_EQ(MappedFile(file).text(), "[\"Anaïs\"]");
  EXPECT_EQ(get_old_filename(file), folder + "/kalvora_inclusions_old.json");

  // Listed under its own name, from the folder's wide name too.
  EXPECT_EQ(names_in(utf8_path(path_utf8(dir.path()) + "/Études")), std::set<std::string>{"Anaïs"});
  EXPECT_EQ(names_in(utf8_path(folder)), std::set<std::string>{"kalvora_inclusions.json"});
  // A stream opened from the path reads the same file.
  std::ifstream stream(utf8_path(file), std::ios::binary);
  std::string line;
  std::getline(stream, line);
  EXPECT_EQ(line, "[\"Anaïs\"]");
}

TEST(FilePath, AFailedWriteUnderAccentsNamesTheFile) {
  TestDir dir;
  const std::string file = path_utf8(dir.path()) + "/Élodie/absent/out.json";
  try {
    write_file_atomically(file, "x");
    FAIL() << "no folder to write in";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("Élodie/absent/out.json"), std::string::npos) << e.what();
  }
}

// A reader that opens files as this program's own readers do (sharing
// deletion, on Windows).
class OpenReader {
 public:
  explicit OpenReader(const std::string& path) {
#ifdef _WIN32
    handle_ = CreateFileW(utf8_path(path).c_str(), GENERIC_READ,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE);
#else
    stream_.open(path, std::ios::binary);
    EXPECT_TRUE(stream_.is_open());
#endif
  }
  ~OpenReader() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
#endif
  }
  std::string read_all() {
#ifdef _WIN32
    char buffer[256];
    DWORD got = 0;
    ReadFile(handle_, buffer, sizeof buffer, &got, nullptr);
    return std::string(buffer, got);
#else
    return std::string(std::istreambuf_iterator<char>(stream_), {});
#endif
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  std::ifstream stream_;
#endif
};

TEST(FilePath, ReplacesAFileThatIsOpenForReading) {
  TestDir dir;
  const std::string file = path_utf8(dir.path()) + "/kalvora_inclusions.json";
  write_file_atomically(file, "old");
  OpenReader reader(file);

#ifdef _WIN32
  // Windows keeps the name of an open file until its last handle closes,
  // even one that shares deletion: the replacement is refused, and the old
  // file stays whole for the reader and for the next run.
  EXPECT_THROW(write_file_atomically(file, "new"), FileError);
  EXPECT_EQ(reader.read_all(), "old");
  EXPECT_EQ(read_file(file), "old");
#else
  write_file_atomically(file, "new");
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(reader.read_all(), "old") << "the open reader keeps the file it opened";
#endif
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"kalvora_inclusions.json"});
}

TEST(FilePath, ReplacesAFileThatWasReadBefore) {
  // The run reads the previous run's file, then writes the new one over it:
  // no handle of the reading may still be open then (on Windows it would
  // block the replacement).
  TestDir dir;
  const std::string file = path_utf8(dir.path()) + "/kalvora_organizations.json";
  write_file_atomically(file, "one");
  MappedFile mapped(file);
  write_file_atomically(file, "two");
  EXPECT_EQ(mapped.text(), "one");
  EXPECT_EQ(read_file(file), "two");
}

#ifdef _WIN32
TEST(FilePath, AFileLockedByAnotherProgramStaysWhole) {
  // Another program (an editor, Excel) holding the file without sharing
  // deletion: the replacement fails, the old file stays and no temporary
  // file is left behind.
  TestDir dir;
  const std::string file = path_utf8(dir.path()) + "/Anaïs.json";
  write_file_atomically(file, "kept");
  HANDLE locked = CreateFileW(utf8_path(file).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  EXPECT_THROW(write_file_atomically(file, "lost"), FileError);
  CloseHandle(locked);
  EXPECT_EQ(read_file(file), "kept");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"Anaïs.json"});
}

TEST(FilePath, TheExecutableFolderExists) {
  const std::string dir = executable_dir();
  ASSERT_FALSE(dir.empty());
  EXPECT_TRUE(std::filesystem::is_directory(utf8_path(dir)));
}
#endif

}  // namespace
}  // namespace kalvora::foundations
