#pragma once
// The temporary files this program writes beside its outputs
// (".<name>.tmp-<unique>"), so that an interrupted run removes the ones it
// was writing and a later run removes what a killed one left behind.

#include <chrono>
#include <filesystem>

#include "foundations/file_time.h"

namespace kalvora::foundations {

// The name every temporary file of `target` starts with: ".<file name>.tmp-".
std::filesystem::path temporary_name_prefix(const std::filesystem::path& target);

// Temporary files older than this are taken as left by a run that was killed:
// no write of ours lasts that long.
inline constexpr std::chrono::hours STALE_TEMPORARY_AGE{1};

// Removes the temporary files of `target` last modified before `now` minus
// STALE_TEMPORARY_AGE. Never throws: a file that cannot be removed stays.
void remove_stale_temporaries(const std::filesystem::path& target,
                              FileTime now = std::chrono::system_clock::now()) noexcept;

// Registers a temporary file being written for as long as it lives, so that
// remove_registered_temporaries() can remove it. Thread-safe.
class RegisteredTemporary {
 public:
  explicit RegisteredTemporary(std::filesystem::path path);
  ~RegisteredTemporary();
  RegisteredTemporary(const RegisteredTemporary&) = delete;
  RegisteredTemporary& operator=(const RegisteredTemporary&) = delete;

 private:
  std::filesystem::path path_;
};

// This process's id, to make temporary names unique between runs.
unsigned long process_id();

// Removes every registered temporary file, for a run that is being
// interrupted. Files are not unregistered: the process is about to end.
void remove_registered_temporaries() noexcept;

// Renames `from` to `to` unless `to` exists; false (and `from` untouched)
// when it does. Throws FileError naming `to` on any other failure.
bool rename_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `from` to `to` with its modification time, through a temporary file
// beside `to`: `to` is always whole, the old one or the new one. Throws
// FileError; no temporary file is then left.
void copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kalvora::foundations
