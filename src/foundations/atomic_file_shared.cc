// The atomic writer's parts that are the same on every system; preparing a
// file and its commit (a rename that replaces) are per system.

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#include "foundations/atomic_file.h"
#include "foundations/temporary_files.h"

namespace kalvora::foundations {

void write_file_atomically(const std::string& path, std::string_view content) {
  write_file_atomically_in_pieces(path, [&](const PieceWriter& write) { write(content); });
}

void write_file_atomically_in_pieces(const std::string& path,
                                     const std::function<void(const PieceWriter&)>& produce) {
  write_file_atomically_in_pieces(path, produce, {});
}

void write_file_atomically_in_pieces(
    const std::string& path, const std::function<void(const PieceWriter&)>& produce,
    const std::function<void(const std::filesystem::path& temporary)>& before_rename) {
  PreparedFile prepared = prepare_file_atomically(path, produce);
  if (before_rename) before_rename(prepared.temporary());
  prepared.commit();
}

PreparedFile::PreparedFile(std::string path, std::filesystem::path temporary,
                           std::unique_ptr<RegisteredTemporary> registration)
    : path_(std::move(path)),
      temporary_(std::move(temporary)),
      registration_(std::move(registration)) {}

PreparedFile::PreparedFile(PreparedFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, {})),
      registration_(std::move(other.registration_)) {}

PreparedFile::~PreparedFile() { discard(); }

void PreparedFile::discard() noexcept {
  if (temporary_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(temporary_, ignored);
  temporary_.clear();
  registration_.reset();
}

}  // namespace kalvora::foundations
