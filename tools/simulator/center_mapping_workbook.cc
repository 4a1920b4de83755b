/*
 * Turns an organization list into rows that pair organization names with centre names, and writes
 * such rows to an xlsx file. The two steps are separate: center_mapping_rows is a pure computation
 * on JSON, while write_center_mapping_workbook takes finished rows and does not check or reorder
 * them. Filtering, sorting, dropping the last organization and altering the second happen in that
 * order, so the outcome depends on the names and not on the order of the input.
 */
#include "simulator/center_mapping_workbook.h"

#include <fmt/format.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>

#include "foundations/constants.h"

namespace kalvora::simulator {

namespace {

using foundations::Json;

// A missing member and one that is not text both come back as an empty string, so callers need a
// single test for either.
std::string text_member(const Json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_excluded(const Json& organization) {
  const std::string id = text_member(organization, "id");
  const auto& excluded = foundations::RC_KALVORA_EXCLUDED_CENTERS;
  return std::find(excluded.begin(), excluded.end(), id) != excluded.end();
}

// Changes A to Z only. The bytes of a multi-byte UTF-8 character lie outside that range, so "É"
// stays as it is and the text remains valid UTF-8.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::vector<CenterMappingRow> center_mapping_rows(const Json& organizations) {
  // Pointers into `organizations` spare copying the objects; they are used only during this call.
  std::vector<const Json*> regular;
  if (organizations.is_array()) {
    for (const Json& organization : organizations) {
      if (!organization.is_object() || is_excluded(organization)) continue;
      if (text_member(organization, "name").empty()) continue;
      regular.push_back(&organization);
    }
  }
  // Strings compare by unsigned byte, which for UTF-8 is code-point order. Being stable, the sort
  // keeps organizations of the same name in input order.
  std::stable_sort(regular.begin(), regular.end(), [](const Json* a, const Json* b) {
    return text_member(*a, "name") < text_member(*b, "name");
  });
  if (regular.size() >= 3) regular.pop_back();  // the one the users have not mapped yet

  std::vector<CenterMappingRow> rows;
  std::set<std::string> centers;  // lower-cased: the dashboard refuses a repeated centre
  for (std::size_t i = 0; i < regular.size(); ++i) {
    const Json& organization = *regular[i];
    std::string name = text_member(organization, "name");
    std::string city = text_member(organization, "city");
    std::string code = text_member(organization, "code");
    // Without a city the organization name stands in; without a code the city stands alone.
    std::string center = city.empty() ? name : code.empty() ? city : city + " (" + code + ")";
    std::string unique = center;
    // insert() both tests and reserves the name. Each try starts again from `center`, so a third
    // "Lyon (LYO)" becomes "Lyon (LYO) #3", not "Lyon (LYO) #2 #3".
    for (int n = 2; !centers.insert(ascii_lower(unique)).second; ++n) {
      unique = fmt::format("{} #{}", center, n);
    }
    // Done after the centre name is built, since that may be taken from the organization name and
    // must keep its spelling.
    if (i == 1) name = "  " + ascii_lower(name) + " ";
    rows.push_back({std::move(name), std::move(unique)});
  }
  return rows;
}

void write_center_mapping_workbook(const std::string& path,
                                   const std::vector<CenterMappingRow>& rows) {
  lxw_workbook* workbook = workbook_new(path.c_str());
  if (workbook == nullptr) throw std::runtime_error(fmt::format("cannot create \"{}\"", path));
  // A fixed creation date keeps the file the same from run to run. This
  // libxlsxwriter declares the fields as char*, though it only reads them.
  static char author[] = "Kalvora study data management";
  static char title[] = "Organization to centre mapping";
  lxw_doc_properties properties{};
  properties.author = author;
  properties.title = title;
  properties.created = 1765756800;  // 2025-12-15
  workbook_set_properties(workbook, &properties);

  lxw_worksheet* sheet = workbook_add_worksheet(
      workbook, std::string(foundations::ORG_CENTER_MAPPING_TABLE_NAME).c_str());
  // Once false, it stays false: later puts do nothing, and the failure is reported after closing.
  bool written = sheet != nullptr;
  auto put = [&](lxw_row_t row, lxw_col_t column, const std::string& text) {
    if (written)
      written = worksheet_write_string(sheet, row, column, text.c_str(), nullptr) == LXW_NO_ERROR;
  };
  put(0, 0, "Organization_Name");
  put(0, 1, "Center_Name");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Row 0 holds the headings, so rows[0] goes to sheet row 1.
    put(static_cast<lxw_row_t>(i + 1), 0, rows[i].organization_name);
    put(static_cast<lxw_row_t>(i + 1), 1, rows[i].center_name);
  }
  if (written) worksheet_set_column(sheet, 0, 1, 48, nullptr);
  // Closing frees the workbook whatever happened.
  if (workbook_close(workbook) != LXW_NO_ERROR || !written) {
    throw std::runtime_error(fmt::format("cannot write \"{}\"", path));
  }
}

}  // namespace kalvora::simulator
