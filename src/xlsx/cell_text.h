#pragma once
// Text as spreadsheet parts store it. Internal to the xlsx library.

#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::xlsx {

class Package;

// Decodes the "_xHHHH_" escapes by which OOXML stores characters that XML
// cannot carry (control characters, lone line feeds in some producers);
// "_x005F_" escapes a literal underscore.
std::string decode_escapes(std::string_view text);

// The text of a string item (<si>, <is>): its <t>, or the <t> of each of its
// rich-text runs joined; phonetic hints (<rPh>) are not part of the text.
std::string string_item_text(pugi::xml_node item);

inline constexpr std::size_t XLSX_MAX_SHARED_STRINGS = 5'000'000;

// The shared-string table of the workbook, in index order. Throws XlsxError
// past XLSX_MAX_SHARED_STRINGS items.
std::vector<std::string> read_shared_strings(const Package& package, std::string_view part_name);

}  // namespace kalvora::xlsx
