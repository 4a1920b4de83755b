#pragma once
// A file's bytes in memory without copying them: mapped read-only when the
// file is a non-empty regular file, read whole otherwise (pipes, empty files;
// every file on Windows, where a mapped file could not be replaced).
// This program never truncates a file under a mapping: it writes files aside
// and renames them over, so a mapped text never changes under its reader.

#include <cstddef>
#include <string>
#include <string_view>

namespace kalvora::foundations {

class MappedFile {
 public:
  // Throws FileError "Cannot read {path}: {reason}".
  explicit MappedFile(const std::string& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view text() const { return {data_, size_}; }

  // The text will be read front to back once.
  void advise_sequential();

  // Hands the whole pages before `upto` back to the system. They are read
  // again from the file if touched, so this only lowers resident memory.
  void release_before(const char* upto);

 private:
  const char* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;
  std::string copy_;  // the text when the file could not be mapped
  std::size_t released_ = 0;
};

}  // namespace kalvora::foundations
