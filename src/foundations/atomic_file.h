#pragma once

#include <string>
#include <string_view>

namespace kalvora::foundations {

// Replaces `path` with `content`: writes a temporary file in the same folder,
// flushes it to disk, then renames it over the old file, so readers see the
// old file or the new one, never a half-written one. Throws FileError naming
// the file; the old file is then untouched and no temporary file remains.
void write_file_atomically(const std::string& path, std::string_view content);

// Reads a whole file. Throws FileError naming the file.
std::string read_file(const std::string& path);

}  // namespace kalvora::foundations
