#pragma once
// The organization-to-centre mapping workbook that the data managers keep
// beside the dashboard ("kv_org_center_mapping.xlsx"), written for a study so
// that a demo run shows centre names. Like a real one it is not quite tidy:
// one organization has no row, and one row spells its organization name with
// other case and surrounding blanks.

#include <string>
#include <vector>

#include "foundations/json.h"

namespace kalvora::simulator {

struct CenterMappingRow {
  std::string organization_name;  // as typed in the workbook
  std::string center_name;
};

// The rows for an organization list: the regular organizations (the excluded
// test centres are never mapped) in code-point order of their names, each
// with the centre name "<city> (<code>)", unique whatever the case. With
// three organizations or more the last one is left out; with two or more the
// second is written in lower case between blanks. Organizations without a
// text "name" are passed over.
std::vector<CenterMappingRow> center_mapping_rows(const foundations::Json& organizations);

// Writes the rows as sheet "Org_Center_Mapping" (row 1: "Organization_Name",
// "Center_Name"). The same rows give the same file, byte for byte. Throws
// std::runtime_error naming `path` when it cannot be written.
void write_center_mapping_workbook(const std::string& path,
                                   const std::vector<CenterMappingRow>& rows);

}  // namespace kalvora::simulator
