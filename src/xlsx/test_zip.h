#pragma once
// Test helpers: zip archives and minimal workbooks built in memory, so that
// each test shows the very bytes it reads.

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kalvora::xlsx::fixtures {

using Entries = std::vector<std::pair<std::string, std::string>>;

// The attributes that bind a SpreadsheetML root element's namespaces, and
// the start of every relationship type.
inline const std::string kNs =
    R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
inline const std::string kRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A zip archive holding `entries` in order, deflated or stored.
std::string make_zip(const Entries& entries, bool deflate = true);

// The parts of a one-sheet workbook: sheet "Sheet1" whose <sheetData> holds
// `sheet_data`, and a shared-string table of `shared_strings` (<si> items as
// XML) when it is not empty. Tests add or replace parts before zipping.
Entries workbook_parts(const std::string& sheet_data, const std::string& shared_strings = "");

// Each entry's stored form, by name: method, CRC and compressed bytes, as
// the archive holds them, so that a test sees whether an entry was copied
// untouched. Throws std::runtime_error when libzip's strict check refuses
// the archive.
std::map<std::string, std::string> stored_forms(const std::string& archive);

// Replaces (or adds) the part named `name`.
void set_part(Entries& entries, const std::string& name, const std::string& content);

}  // namespace kalvora::xlsx::fixtures
