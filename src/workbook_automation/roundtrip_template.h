#pragma once
// A fill template written with libxlsxwriter, for the corpus round trip.

#include <filesystem>

namespace kalvora::workbook_automation {

void write_xlsxwriter_template(const std::filesystem::path& path);

}  // namespace kalvora::workbook_automation
