#pragma once
// An OPC package (the zip container of an xlsx file) held whole in memory.
// Entries keep their original order and their uncompressed bytes, and the
// original archive bytes are kept too, so that a writer can later replace a
// few parts and copy every other entry exactly as it was.
// Internal to the xlsx library.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kalvora::xlsx {

// Bounds that keep a hostile archive from exhausting memory or time. A file
// over any of them is refused before (declared sizes) or while (actual bytes)
// it is inflated.
struct PackageLimits {
  std::size_t max_entries = 10'000;
  std::uint64_t max_entry_size = 256ull << 20;
  std::uint64_t max_total_size = 512ull << 20;
};

struct PackageEntry {
  std::string name;  // as stored in the zip: "xl/workbook.xml", no leading '/'
  std::string data;  // uncompressed bytes; empty for a directory entry
  std::uint16_t compression = 0;  // zip method (0 stored, 8 deflate), for rewriting
  bool is_directory = false;
};

struct Relationship {
  std::string id;
  std::string type;    // full relationship type URI
  std::string target;  // resolved part name ("/xl/worksheets/sheet1.xml"), or the raw target when external
  bool external = false;
};

class Package {
 public:
  // Reads a zip archive. `source_name` names the file in error messages.
  // Throws XlsxError ("<source_name>: <what is wrong>").
  static Package read(std::string archive, std::string source_name,
                      const PackageLimits& limits = {});

  const std::string& source_name() const { return source_name_; }
  const std::vector<PackageEntry>& entries() const { return entries_; }
  const std::string& archive() const { return archive_; }

  // The entry holding part `part_name` ("/xl/workbook.xml"), matched without
  // regard to ASCII case as OPC part names are; nullptr when absent.
  const PackageEntry* find(std::string_view part_name) const;
  // Like find(), but a missing part throws XlsxError naming it.
  const std::string& part(std::string_view part_name) const;

  // The content type of a part, from [Content_Types].xml (override first,
  // then the default for its extension); empty when none applies.
  std::string content_type(std::string_view part_name) const;

  // The relationships whose source is `source_part` ("/" for the package),
  // read from the matching _rels part; empty when it has none. Targets are
  // resolved to part names; one that climbs out of the package throws.
  std::vector<Relationship> relationships(std::string_view source_part) const;

  // Throws XlsxError "<source_name>: <message>".
  [[noreturn]] void fail(std::string_view message) const;

 private:
  Package() = default;
  void load_content_types();

  std::string source_name_;
  std::string archive_;
  std::vector<PackageEntry> entries_;
  std::unordered_map<std::string, std::size_t> index_;  // lower-cased part name -> entry
  std::unordered_map<std::string, std::string> default_types_;   // lower-cased extension
  std::unordered_map<std::string, std::string> override_types_;  // lower-cased part name
};

// The relationship type's last segment ("worksheet", "officeDocument") when
// `type` belongs to the transitional or the strict OOXML vocabulary; empty
// otherwise. Both dialects then read alike.
std::string_view relationship_kind(std::string_view type);

// Resolves `target` against the part `source_part` as OPC does: an absolute
// target starts at the package root, a relative one at the source's folder;
// "." and ".." segments are applied, percent escapes decoded. nullopt when
// the result would leave the package.
std::optional<std::string> resolve_part_name(std::string_view source_part, std::string_view target);

// The bytes of a workbook file, refused before reading when it is missing,
// not a regular file, or larger than any package the limits let through.
// Throws XlsxError naming the file.
std::string read_workbook_file(const std::filesystem::path& path);

}  // namespace kalvora::xlsx
