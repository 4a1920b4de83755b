// The modification time through std::filesystem, which keeps nanoseconds on
// POSIX systems.
#include "foundations/file_time.h"

namespace kalvora::foundations {

namespace chrono = std::chrono;
namespace fs = std::filesystem;

FileTime file_modification_time(const fs::path& path, std::error_code& error) noexcept {
  const fs::file_time_type modified = fs::last_write_time(path, error);
  if (error) return {};
  return chrono::time_point_cast<FileTime::duration>(chrono::file_clock::to_sys(modified));
}

void set_file_modification_time(const fs::path& path, FileTime time,
                                std::error_code& error) noexcept {
  fs::last_write_time(
      path,
      chrono::time_point_cast<fs::file_time_type::duration>(chrono::file_clock::from_sys(time)),
      error);
}

}  // namespace kalvora::foundations
