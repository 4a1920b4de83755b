// The modification time through the wide Windows API, in the file system's
// own 100 ns steps (MinGW's std::filesystem keeps only whole seconds).
#include <windows.h>

#include "foundations/file_time.h"

namespace kalvora::foundations {
namespace {

namespace chrono = std::chrono;
namespace fs = std::filesystem;

using Ticks = chrono::duration<long long, std::ratio<1, 10'000'000>>;

// 1601-01-01, the origin of FILETIME, before 1970-01-01.
constexpr Ticks FILETIME_TO_UNIX{116'444'736'000'000'000LL};

FileTime from_filetime(const FILETIME& value) {
  const long long ticks = static_cast<long long>(
      (static_cast<unsigned long long>(value.dwHighDateTime) << 32) | value.dwLowDateTime);
  return FileTime(chrono::duration_cast<FileTime::duration>(Ticks(ticks) - FILETIME_TO_UNIX));
}

FILETIME to_filetime(FileTime time) {
  const Ticks since_1601 = chrono::floor<Ticks>(time.time_since_epoch()) + FILETIME_TO_UNIX;
  const auto ticks = static_cast<unsigned long long>(since_1601.count());
  FILETIME value;
  value.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFULL);
  value.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return value;
}

std::error_code last_error() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

}  // namespace

FileTime file_modification_time(const fs::path& path, std::error_code& error) noexcept {
  error.clear();
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    error = last_error();
    return {};
  }
  return from_filetime(data.ftLastWriteTime);
}

void set_file_modification_time(const fs::path& path, FileTime time,
                                std::error_code& error) noexcept {
  error.clear();
  // Only the attributes are opened, sharing everything, so that a reader
  // holding the file open does not stop it.
  HANDLE handle = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = last_error();
    return;
  }
  const FILETIME written = to_filetime(time);
  if (!SetFileTime(handle, nullptr, nullptr, &written)) error = last_error();
  CloseHandle(handle);
}

}  // namespace kalvora::foundations
