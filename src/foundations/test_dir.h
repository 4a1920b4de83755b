#pragma once
// Test helper: a fresh temporary folder, removed with its content at scope end.

#include <stdlib.h>
#ifdef _WIN32
#include <process.h>
#endif

#include <filesystem>
#include <set>
#include <string>

#include "foundations/file_path.h"

namespace kalvora::foundations {

class TestDir {
 public:
#ifdef _WIN32
  // No mkdtemp on Windows: a name from the process and a counter, created
  // only if new.
  TestDir() {
    static int counter = 0;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("kalvora-test-" + std::to_string(_getpid()) + "-" + std::to_string(counter++));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
#else
  TestDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kalvora-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
#endif
  ~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The names of the entries of `dir` (files and folders alike).
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(path_utf8(entry.path().filename()));
  }
  return names;
}

}  // namespace kalvora::foundations
