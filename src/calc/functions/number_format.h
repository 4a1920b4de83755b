#pragma once
// Number formats as TEXT applies them, with an English locale (point for
// decimals, comma for thousands, English month and day names, AM/PM).
//
// Understood: digit placeholders 0 # ?, the decimal point, thousands
// commas and trailing commas that divide by 1000, %, exponents E+ E- e+ e-,
// "General", @, literal text in double quotes, \x escapes, _x (a space),
// *x (ignored: there is no column width to fill), [$sym-locale] (the
// symbol), [Red] and other colours (ignored); dates and times with y yy yyyy
// m mm mmm mmmm mmmmm d dd ddd dddd h hh m mm (minutes after h or before s)
// s ss .0 .00 .000, AM/PM A/P, elapsed [h] [mm] [ss]; fractions with or
// without a whole part ("# ?/?", "# ??/??", "?/8", "0 #/100": the closest
// fraction with as many denominator digits, or the fixed denominator);
// conditions ([>100], [<=9999999], [=0], [<>0] ...) on the first two
// sections, the third taking the rest; up to four sections (positive;
// negative; zero; text).
//
// Where Excel's text is not known to us, format_number throws
// CaseNotComputed (function.h), so that the formula is left to the
// spreadsheet: a letter with no meaning in an English format (a French
// Excel reads "jj/mm/aaaa"), an unknown bracketed code, month or day names
// in another language ("[$-40C]mmmm"), a system date format ("[$-F800]"),
// a negative number under conditions (but in the plain negative section),
// a number that no condition takes (Excel fills the cell with #), and a
// few fractions (a zero fraction under "#" or "0" placeholders or over a
// fixed denominator, "0" placeholders in a denominator, -0.5 under "# ?/?").

#include <optional>
#include <string>
#include <string_view>

namespace kalvora::calc {

// `number` as `format` shows it; nullopt where Excel's TEXT gives #VALUE!
// (a date outside the calendar: a negative serial, one past 9999).
std::optional<std::string> format_number(double number, std::string_view format, bool date1904);
// A text through a format's text section ("@" stands for the text); a
// format without one shows the text as it is.
std::optional<std::string> format_text(const std::string& text, std::string_view format);

}  // namespace kalvora::calc
