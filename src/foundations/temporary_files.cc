#include "foundations/temporary_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <fstream>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "foundations/atomic_file.h"
#include "foundations/errors.h"
#include "foundations/file_path.h"

namespace kalvora::foundations {
namespace {

namespace fs = std::filesystem;

std::mutex _temporaries_lock;

std::multiset<fs::path>& registered() {
  static std::multiset<fs::path> paths;
  return paths;
}

}  // namespace

fs::path temporary_name_prefix(const fs::path& target) {
  return fs::path(L".") += target.filename() += fs::path(L".tmp-");
}

void remove_stale_temporaries(const fs::path& target, FileTime now) noexcept {
  try {
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string prefix = path_utf8(temporary_name_prefix(target));
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path& entry = it->path();
      const std::string name = path_utf8(entry.filename());
      // Only what our writer names so, and only plain files.
      if (name.size() <= prefix.size() || !name.starts_with(prefix)) continue;
      std::error_code type_ec;
      if (!it->is_regular_file(type_ec)) continue;
      std::error_code time_ec;
      const FileTime modified = file_modification_time(entry, time_ec);
      if (time_ec || now - modified < STALE_TEMPORARY_AGE) continue;
      stale.push_back(entry);
    }
    for (const fs::path& path : stale) {
      std::error_code remove_ec;
      fs::remove(path, remove_ec);
    }
  } catch (...) {
    // Tidying is best effort: the write itself must not fail for it.
  }
}

RegisteredTemporary::RegisteredTemporary(fs::path path) : path_(std::move(path)) {
  std::lock_guard lock(_temporaries_lock);
  registered().insert(path_);
}

RegisteredTemporary::~RegisteredTemporary() {
  std::lock_guard lock(_temporaries_lock);
  auto& paths = registered();
  if (auto it = paths.find(path_); it != paths.end()) paths.erase(it);
}

unsigned long process_id() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(getpid());
#endif
}

void remove_registered_temporaries() noexcept {
  std::lock_guard lock(_temporaries_lock);
  for (const fs::path& path : registered()) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
}

void copy_file_atomically(const fs::path& from, const fs::path& to) {
  const std::string to_text = path_utf8(to);
  std::error_code time_ec;
  const FileTime modified = file_modification_time(from, time_ec);
  if (time_ec) throw FileError("Cannot read " + path_utf8(from) + ": " + time_ec.message());
  std::ifstream in(from, std::ios::binary);
  if (!in) throw FileError("Cannot read " + path_utf8(from));
  write_file_atomically_in_pieces(
      to_text,
      [&](const PieceWriter& write) {
        std::vector<char> buffer(1 << 20);
        while (in) {
          in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
          if (in.gcount() > 0) write({buffer.data(), static_cast<std::size_t>(in.gcount())});
        }
        if (in.bad()) throw FileError("Cannot read " + path_utf8(from));
      },
      [&](const fs::path& temporary) {
        std::error_code ec;
        set_file_modification_time(temporary, modified, ec);
        if (ec) throw FileError("Cannot write " + to_text + ": " + ec.message());
      });
}

}  // namespace kalvora::foundations
