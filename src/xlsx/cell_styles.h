#pragma once
// What the editor needs to know of the styles part: which cell formats show
// a date or a time, and their number-format codes. Internal to the xlsx
// library.

#include <string>
#include <string_view>
#include <vector>

namespace kalvora::xlsx {

class Package;

class CellStyles {
 public:
  // `part_name` is empty when the workbook has no styles part. Throws
  // XlsxError on a malformed part.
  CellStyles(const Package& package, std::string_view part_name);
  // Whether cell format `style` (the "s" attribute of a cell) has a date or
  // time number format: a built-in one (14-22, 45-47) or a custom code with
  // date or time directives outside quotes, brackets and escapes.
  bool is_date_style(unsigned style) const;
  // The number-format code of cell format `style` as Excel writes it into a
  // chart's cache: a custom code as stored, a built-in one in Excel's
  // English form ("m/d/yyyy" for 14, "0%" for 9), "General" for 0 and for a
  // style the part lacks. A built-in id of a locale's own (currencies 5-8,
  // the East Asian dates) has no code here: empty, or "m/d/yyyy" for a date.
  const std::string& format_code(unsigned style) const;

 private:
  std::vector<bool> date_styles_;
  std::vector<std::string> format_codes_;
};

// Whether a number-format code shows a date or a time ("dd/mm/yyyy", "h:mm",
// "[$-40C]d mmmm yyyy"; not "0.00", "#,##0", "[Red]0", "\"d\"0").
bool is_date_format_code(std::string_view code);

}  // namespace kalvora::xlsx
