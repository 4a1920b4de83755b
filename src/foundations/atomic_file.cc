#include "foundations/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "foundations/errors.h"
#include "foundations/temporary_files.h"

namespace kalvora::foundations {
namespace {

std::string describe_errno(int err) { return std::strerror(err); }

mode_t default_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

PreparedFile prepare_file_atomically(const std::string& path,
                                     const std::function<void(const PieceWriter&)>& produce) {
  std::filesystem::path target(path);
  std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  remove_stale_temporaries(target);
  std::string pattern = (dir / temporary_name_prefix(target)).string() + "XXXXXX";

  int fd = mkstemp(pattern.data());
  if (fd < 0) {
    throw FileError("Cannot write " + path + ": " + describe_errno(errno));
  }
  auto registration = std::make_unique<RegisteredTemporary>(pattern);
  auto fail = [&](int err) {
    close(fd);
    unlink(pattern.c_str());
    throw FileError("Cannot write " + path + ": " + describe_errno(err));
  };

  // Keep the mode an existing file had; a new file gets the usual one.
  struct stat existing {};
  mode_t mode = stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : default_file_mode();
  if (fchmod(fd, mode) != 0) fail(errno);

  PieceWriter write = [&](std::string_view piece) {
    const char* data = piece.data();
    std::size_t left = piece.size();
    while (left > 0) {
      ssize_t written = ::write(fd, data, left);
      if (written < 0) {
        if (errno == EINTR) continue;
        throw FileError("Cannot write " + path + ": " + describe_errno(errno));
      }
      data += written;
      left -= static_cast<std::size_t>(written);
    }
  };
  try {
    produce(write);
  } catch (...) {
    // Whether the disk or the producer failed, the old file must stay.
    close(fd);
    unlink(pattern.c_str());
    throw;
  }
  if (fsync(fd) != 0) fail(errno);
  if (close(fd) != 0) {
    int err = errno;
    unlink(pattern.c_str());
    throw FileError("Cannot write " + path + ": " + describe_errno(err));
  }
  return PreparedFile(path, std::filesystem::path(pattern), std::move(registration));
}

void PreparedFile::commit() {
  if (temporary_.empty()) throw std::logic_error("PreparedFile::commit called twice for " + path_);
  if (rename(temporary_.c_str(), path_.c_str()) != 0) {
    int err = errno;
    discard();
    throw FileError("Cannot write " + path_ + ": " + describe_errno(err));
  }
  temporary_.clear();
  registration_.reset();
}

void commit_together(std::initializer_list<PreparedFile*> files) {
  // An open descriptor keeps each replaced file alive past its rename; its
  // space is freed when the descriptor closes, after the last rename.
  std::vector<int> replaced;
  replaced.reserve(files.size());
  struct CloseAll {
    std::vector<int>& fds;
    ~CloseAll() {
      for (int fd : fds) close(fd);
    }
  } close_all{replaced};
  for (PreparedFile* file : files) {
    int fd = open(file->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) replaced.push_back(fd);
  }
  for (PreparedFile* file : files) file->commit();
}

bool rename_without_replacing(const std::filesystem::path& from,
                              const std::filesystem::path& to) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int err = errno;
  if (err == EEXIST) return false;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without the flag: a hard link is refused just the same
    // when the name is taken.
    if (link(from.c_str(), to.c_str()) == 0) {
      unlink(from.c_str());
      return true;
    }
    err = errno;
    if (err == EEXIST) return false;
  }
  throw FileError("Cannot write " + to.string() + ": " + describe_errno(err));
}

std::error_code flush_to_disk(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) {
    std::error_code ec(errno, std::generic_category());
    if (fd >= 0) ::close(fd);
    return ec;
  }
  ::close(fd);
  return {};
}

std::string read_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError("Cannot read " + path + ": " + describe_errno(errno));
  struct stat info {};
  std::string content;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      close(fd);
      throw FileError("Cannot read " + path + ": " + describe_errno(err));
    }
    content.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return content;
}

}  // namespace kalvora::foundations
