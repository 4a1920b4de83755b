#pragma once
// The workbook's shared-string table, open for additions. Existing entries
// keep their XML as stored (rich text runs, phonetic hints); new texts are
// appended as plain entries. Internal to the xlsx library.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kalvora::xlsx {

class Package;

class SharedStringTable {
 public:
  // `part_name` is empty when the workbook has no shared-string part.
  // Throws XlsxError on a malformed part.
  SharedStringTable(const Package& package, std::string_view part_name);
  SharedStringTable(SharedStringTable&&) noexcept;
  ~SharedStringTable();

  // The index of a plain entry equal to `text`, appended when there is none.
  std::uint32_t add(std::string_view text);
  // The entry's text (rich runs joined); empty for an index out of range.
  const std::string& text(std::uint32_t index) const;
  std::size_t size() const;
  // Whether add() appended anything since construction.
  bool modified() const;
  // The part's new XML: original entries as stored, new ones appended,
  // uniqueCount set.
  std::string serialize() const;
  // The same text handed to `out` in pieces, never whole.
  void serialize_in_pieces(const std::function<void(std::string_view)>& out) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// `text` as OOXML stores it inside XML: control characters other than tab
// and line feed (carriage return included, which XML would turn into a line
// feed) as "_xHHHH_", an underscore that would read as the start of such an
// escape as "_x005F_", bytes that are not UTF-8 as U+FFFD.
std::string encode_escapes(std::string_view text);

// Appends `text` with the XML markup characters escaped ("&lt;" ...); quotes
// too when `attribute`.
void append_xml_escaped(std::string& out, std::string_view text, bool attribute = false);

}  // namespace kalvora::xlsx
