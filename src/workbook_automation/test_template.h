#pragma once
// Test helper: small templates written with libxlsxwriter.

#include <filesystem>
#include <string>

namespace kalvora::workbook_automation::testing {

// "Patients": PatientTable A4:C5 (header id, name, twice; template row 5
//   holds 7, "x" and =A5*2), one cell C3; "Monthly Report": one table
//   MonthlyTable B2:C3. Names: Target -> Patients!$B$10:$H$10,
//   Monthly -> 'Monthly Report'!$A$5:$F$5, Constant -> 42.
std::filesystem::path write_fill_template(const std::string& file_name);

}  // namespace kalvora::workbook_automation::testing
