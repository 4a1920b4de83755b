// Atomic replacement on Windows: the temporary file is flushed, then moved
// over the old one with MoveFileExW, which replaces it in one step. Our own
// readers open files sharing deletion, so that a replacement can go through
// while one of them still reads the old file.
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>

#include "foundations/atomic_file.h"
#include "foundations/errors.h"
#include "foundations/file_path.h"
#include "foundations/temporary_files.h"
#include "foundations/windows_error.h"

namespace kalvora::foundations {
namespace {

[[noreturn]] void fail_write(const std::string& path, DWORD code) {
  throw FileError("Cannot write " + path + ": " + describe_windows_error(code));
}

struct Handle {
  HANDLE value = INVALID_HANDLE_VALUE;
  ~Handle() {
    if (value != INVALID_HANDLE_VALUE) CloseHandle(value);
  }
  // Closes now, answering the error code, 0 when it went well.
  DWORD close() {
    const HANDLE h = value;
    value = INVALID_HANDLE_VALUE;
    return CloseHandle(h) ? 0 : GetLastError();
  }
};

// A new temporary file beside `target`, under a name no one else uses.
std::filesystem::path create_temporary(const std::filesystem::path& target, Handle& handle,
                                       const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  for (int attempt = 0;; ++attempt) {
    std::filesystem::path candidate =
        dir / (temporary_name_prefix(target).wstring() + std::to_wstring(GetCurrentProcessId()) +
               L"-" + std::to_wstring(counter++));
    // Shared for deletion only, so that an interrupt can remove it while it
    // is still being written (it goes when the process's handle closes).
    handle.value = CreateFileW(candidate.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle.value != INVALID_HANDLE_VALUE) return candidate;
    const DWORD code = GetLastError();
    if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt >= 100) {
      fail_write(path, code);
    }
  }
}

}  // namespace

PreparedFile prepare_file_atomically(const std::string& path,
                                     const std::function<void(const PieceWriter&)>& produce) {
  const std::filesystem::path target = utf8_path(path);
  remove_stale_temporaries(target);
  Handle handle;
  const std::filesystem::path temporary = create_temporary(target, handle, path);
  auto registration = std::make_unique<RegisteredTemporary>(temporary);
  auto remove_temporary = [&] {
    if (handle.value != INVALID_HANDLE_VALUE) handle.close();
    DeleteFileW(temporary.c_str());
  };

  PieceWriter write = [&](std::string_view piece) {
    const char* data = piece.data();
    std::size_t left = piece.size();
    while (left > 0) {
      const DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
      DWORD written = 0;
      if (!WriteFile(handle.value, data, chunk, &written, nullptr))
        fail_write(path, GetLastError());
      data += written;
      left -= written;
    }
  };
  try {
    produce(write);
    if (!FlushFileBuffers(handle.value)) fail_write(path, GetLastError());
    if (DWORD code = handle.close(); code != 0) fail_write(path, code);
  } catch (...) {
    // Whether the disk or the producer failed, the old file must stay.
    remove_temporary();
    throw;
  }
  return PreparedFile(path, temporary, std::move(registration));
}

void PreparedFile::commit() {
  if (temporary_.empty()) throw std::logic_error("PreparedFile::commit called twice for " + path_);
  if (!MoveFileExW(temporary_.c_str(), utf8_path(path_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = GetLastError();
    discard();
    fail_write(path_, code);
  }
  temporary_.clear();
  registration_.reset();
}

void commit_together(std::initializer_list<PreparedFile*> files) {
  for (PreparedFile* file : files) file->commit();
}

bool rename_without_replacing(const std::filesystem::path& from,
                              const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move is refused when `to` exists.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return false;
  fail_write(path_utf8(to), code);
}

std::error_code flush_to_disk(const std::filesystem::path& path) {
  // Flushing needs write access to the file.
  Handle handle;
  handle.value = CreateFileW(path.c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle.value == INVALID_HANDLE_VALUE || !FlushFileBuffers(handle.value)) {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
  }
  if (DWORD code = handle.close(); code != 0) {
    return std::error_code(static_cast<int>(code), std::system_category());
  }
  return {};
}

std::string read_file(const std::string& path) {
  Handle handle;
  handle.value = CreateFileW(utf8_path(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle.value == INVALID_HANDLE_VALUE) {
    throw FileError("Cannot read " + path + ": " + describe_windows_error(GetLastError()));
  }
  std::string content;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(handle.value, &size) && size.QuadPart > 0) {
    content.reserve(static_cast<std::size_t>(size.QuadPart));
  }
  char buffer[1 << 16];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(handle.value, buffer, sizeof buffer, &got, nullptr)) {
      throw FileError("Cannot read " + path + ": " + describe_windows_error(GetLastError()));
    }
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

}  // namespace kalvora::foundations
