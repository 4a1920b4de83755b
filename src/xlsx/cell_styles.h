#pragma once
// What the editor needs to know of the styles part: which cell formats show
// a date or a time. Internal to the xlsx library.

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

 private:
  std::vector<bool> date_styles_;
};

// Whether a number-format code shows a date or a time ("dd/mm/yyyy", "h:mm",
// "[$-40C]d mmmm yyyy"; not "0.00", "#,##0", "[Red]0", "\"d\"0").
bool is_date_format_code(std::string_view code);

}  // namespace kalvora::xlsx
