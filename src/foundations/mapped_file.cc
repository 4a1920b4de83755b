#include "foundations/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundations/atomic_file.h"
#include "foundations/errors.h"

namespace kalvora::foundations {
namespace {

std::size_t page_size() {
  static const std::size_t PAGE = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return PAGE;
}

[[noreturn]] void fail(const std::string& path, int err) {
  throw FileError("Cannot read " + path + ": " + std::strerror(err));
}

}  // namespace

MappedFile::MappedFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(path, errno);
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    int err = errno;
    close(fd);
    fail(path, err);
  }
  void* data = MAP_FAILED;
  if (S_ISREG(info.st_mode) && info.st_size > 0) {
    data = mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  if (data == MAP_FAILED) {
    copy_ = read_file(path);
    data_ = copy_.data();
    size_ = copy_.size();
    return;
  }
  mapped_ = true;
  data_ = static_cast<const char*>(data);
  size_ = static_cast<std::size_t>(info.st_size);
}

MappedFile::~MappedFile() {
  if (mapped_) munmap(const_cast<char*>(data_), size_);
}

void MappedFile::advise_sequential() {
  if (mapped_) madvise(const_cast<char*>(data_), size_, MADV_SEQUENTIAL);
}

void MappedFile::release_before(const char* upto) {
  if (!mapped_) return;
  std::size_t end = static_cast<std::size_t>(upto - data_) / page_size() * page_size();
  if (end > released_) {
    madvise(const_cast<char*>(data_) + released_, end - released_, MADV_DONTNEED);
    released_ = end;
  }
}

}  // namespace kalvora::foundations
