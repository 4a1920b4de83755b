#pragma once
// A file's modification time with the file system's full precision.
// std::filesystem::last_write_time keeps only whole seconds on some
// standard libraries (MinGW's), so a backup copy would not keep its
// original's time exactly and the extraction time read from a file would
// lose its fraction.

#include <chrono>
#include <filesystem>
#include <system_error>

namespace kalvora::foundations {

using FileTime = std::chrono::system_clock::time_point;

FileTime file_modification_time(const std::filesystem::path& path, std::error_code& error) noexcept;
void set_file_modification_time(const std::filesystem::path& path, FileTime time,
                                std::error_code& error) noexcept;

// Throws std::filesystem::filesystem_error when the file cannot be read.
inline FileTime file_modification_time(const std::filesystem::path& path) {
  std::error_code error;
  FileTime time = file_modification_time(path, error);
  if (error) {
    throw std::filesystem::filesystem_error("cannot read the modification time", path, error);
  }
  return time;
}

// Throws std::filesystem::filesystem_error when the time cannot be set.
inline void set_file_modification_time(const std::filesystem::path& path, FileTime time) {
  std::error_code error;
  set_file_modification_time(path, time, error);
  if (error) {
    throw std::filesystem::filesystem_error("cannot set the modification time", path, error);
  }
}

}  // namespace kalvora::foundations
