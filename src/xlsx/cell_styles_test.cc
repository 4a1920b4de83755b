#include "xlsx/cell_styles.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "xlsx/package.h"
#include "xlsx/test_zip.h"

namespace kalvora::xlsx {
namespace {

using fixtures::make_zip;
using fixtures::set_part;
using fixtures::workbook_parts;

TEST(IsDateFormatCode, SeesDateAndTimeDirectivesOutsideLiterals) {
  struct Case {
    std::string_view code;
    bool date;
  };
  const Case cases[] = {
      {"dd/mm/yyyy", true},
      {"yyyy-mm-dd hh:mm", true},
      {"h:mm", true},
      {"[h]:mm:ss", true},
      {"[$-40C]d mmmm yyyy", true},
      {"[Red]dd/mm/yy;@", true},
      {"mm:ss.0", true},
      {"h:mm AM/PM", true},
      {"0.00", false},
      {"#,##0", false},
      {"[Red]0", false},
      {"\"d\"0", false},
      {"0\\d", false},
      {"_(* #,##0_);_(* (#,##0)", false},
      {"0.00E+00", false},
      {"General", false},
      {"@", false},
      {"[$€-407] #,##0.00", false},
      {"0 \"days\"", false},
      {"#,##0;[Red]-#,##0", false},
      {"*d0", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(is_date_format_code(c.code), c.date);
  }
}

TEST(CellStyles, KnowsWhichCellFormatsShowDates) {
  auto parts = workbook_parts("");
  set_part(
      parts, "xl/styles.xml",
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<numFmts count="3"><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/>)"
      R"(<numFmt numFmtId="165" formatCode="0.0&quot;h&quot;"/><numFmt numFmtId="14" formatCode="0.00"/></numFmts>)"
      R"(<cellXfs count="8"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="22"/>)"
      R"(<xf numFmtId="4"/><xf numFmtId="14"/><xf numFmtId="47"/><xf/></cellXfs></styleSheet>)");
  Package package = Package::read(make_zip(parts), "book.xlsx");
  CellStyles styles(package, "/xl/styles.xml");
  // 5 uses id 14, which the workbook redefined as a number format.
  const bool expected[] = {false, true, false, true, false, false, true, false, false};
  for (unsigned s = 0; s < 9; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(styles.is_date_style(s), expected[s]);
  }
  CellStyles none(package, "");
  EXPECT_FALSE(none.is_date_style(0));
}

TEST(CellStyles, GivesEachCellFormatsCodeAsExcelWritesItIntoACache) {
  auto parts = workbook_parts("");
  set_part(
      parts, "xl/styles.xml",
      R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<numFmts count="2"><numFmt numFmtId="164" formatCode="dd/mm/yyyy"/>)"
      R"(<numFmt numFmtId="14" formatCode="0.000"/></numFmts>)"
      R"(<cellXfs count="8"><xf numFmtId="0"/><xf numFmtId="164"/><xf numFmtId="9"/>)"
      R"(<xf numFmtId="14"/><xf numFmtId="22"/><xf numFmtId="31"/><xf numFmtId="7"/><xf/>)"
      R"(</cellXfs></styleSheet>)");
  Package package = Package::read(make_zip(parts), "book.xlsx");
  CellStyles styles(package, "/xl/styles.xml");
  const std::vector<std::pair<unsigned, std::string>> cases = {
      {0, "General"},
      {1, "dd/mm/yyyy"},     // a custom code as stored
      {2, "0%"},             // a built-in one in Excel's English form
      {3, "0.000"},          // a built-in id the workbook redefined
      {4, "m/d/yyyy h:mm"},
      {5, "m/d/yyyy"},       // an East Asian date: a date all the same
      {6, ""},               // a currency of the locale's: unknown here
      {7, "General"},        // an xf without numFmtId
      {8, "General"},        // past the part's formats
  };
  for (const auto& [style, code] : cases) {
    SCOPED_TRACE(style);
    EXPECT_EQ(styles.format_code(style), code);
  }
  EXPECT_EQ(CellStyles(package, "").format_code(0), "General");
}

}  // namespace
}  // namespace kalvora::xlsx
