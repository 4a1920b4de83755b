// On Windows the file is read whole rather than mapped: a file with a
// mapping open cannot be replaced, and this program writes its outputs over
// the files it has just read.
#include "foundations/atomic_file.h"
#include "foundations/mapped_file.h"

namespace kalvora::foundations {

MappedFile::MappedFile(const std::string& path) {
  copy_ = read_file(path);
  data_ = copy_.data();
  size_ = copy_.size();
}

MappedFile::~MappedFile() = default;

void MappedFile::advise_sequential() {}

void MappedFile::release_before(const char*) {}

}  // namespace kalvora::foundations
