/*
 * Builds small workbooks in memory, opens their shared strings as a table, adds texts and checks
 * both the indexes handed out and the XML that serialize() gives. Two of the tests also put that
 * XML back into a workbook and read it with read_shared_strings, so that writing and reading are
 * held to the same rules. The table is opened either on an existing part or with an empty part
 * name, which starts it with no entries.
 */
#include "xlsx/shared_string_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "xlsx/cell_text.h"
#include "xlsx/package.h"
#include "xlsx/test_zip.h"

namespace kalvora::xlsx {
namespace {

using fixtures::make_zip;
using fixtures::workbook_parts;
using ::testing::HasSubstr;

// Two runs whose joined text is "bold tail"; the space sits at the start of the second run, so a
// reader that trimmed it would give "boldtail".
const std::string kRich =
    "<si><r><rPr><b/></rPr><t>bold</t></r><r><t xml:space=\"preserve\"> tail</t></r></si>";

Package package_with(const std::string& items) {
  return Package::read(make_zip(workbook_parts("", items)), "book.xlsx");
}

TEST(SharedStringTable, KeepsStoredItemsAndAppendsNewOnes) {
  Package package = package_with("<si><t>plain</t></si>" + kRich);
  SharedStringTable table(package, "/xl/sharedStrings.xml");
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.text(1), "bold tail");
  EXPECT_FALSE(table.modified());

  EXPECT_EQ(table.add("plain"), 0u);      // a plain entry is reused
  EXPECT_EQ(table.add("bold tail"), 2u);  // a rich one is not: its look would come along
  EXPECT_EQ(table.add("bold tail"), 2u);
  // The repeated "bold tail" took index 2 again, so this text gets 3 and the table ends with 4
  // entries, the uniqueCount expected below.
  EXPECT_EQ(table.add(" x "), 3u);
  EXPECT_TRUE(table.modified());
  EXPECT_EQ(table.text(3), " x ");
  EXPECT_EQ(table.text(99), "");

  std::string xml = table.serialize();
  EXPECT_THAT(xml, HasSubstr(kRich));
  EXPECT_THAT(xml, HasSubstr("uniqueCount=\"4\""));
  EXPECT_THAT(
      xml, HasSubstr("<si><t>bold tail</t></si><si><t xml:space=\"preserve\"> x </t></si></sst>"));
  // What was written reads back as the same texts.
  Package again = package_with("");
  std::vector<std::string> reread;
  {
    auto parts = workbook_parts("", "<si/>");
    fixtures::set_part(parts, "xl/sharedStrings.xml", xml);
    reread = read_shared_strings(Package::read(make_zip(parts), "b.xlsx"), "/xl/sharedStrings.xml");
  }
  EXPECT_EQ(reread, (std::vector<std::string>{"plain", "bold tail", "bold tail", " x "}));
}

TEST(SharedStringTable, EscapesWhatXmlCannotHoldAndReadsItBack) {
  struct Case {
    std::string text, stored;
  };
  const Case cases[] = {
      {std::string("a\x01z", 3), "a_x0001_z"},
      {"line\r\nbreak", "line_x000D_\nbreak"},
      {"tab\tkept", "tab\tkept"},
      {"_x0041_", "_x005F_x0041_"},
      {"_x41_ and _x", "_x41_ and _x"},
      {"<b> & \"q\"", "&lt;b&gt; &amp; \"q\""},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SharedStringTable table(package_with(""), "");
    table.add(c.text);
    std::string xml = table.serialize();
    EXPECT_THAT(xml, HasSubstr(">" + c.stored + "</t>"));
    auto parts = workbook_parts("", "<si/>");
    fixtures::set_part(parts, "xl/sharedStrings.xml", xml);
    auto reread =
        read_shared_strings(Package::read(make_zip(parts), "b.xlsx"), "/xl/sharedStrings.xml");
    ASSERT_EQ(reread.size(), 1u);
    // The 0xFF byte was stored as U+FFFD and cannot come back, so that case is checked only in its
    // stored form.
    if (c.text.find('\xFF') == std::string::npos) {
      EXPECT_EQ(reread[0], c.text);
    }
  }
}

TEST(SharedStringTable, StartsAnEmptyTableWhenTheWorkbookHasNone) {
  // The empty part name makes the table start at index 0 whatever the package holds.
  SharedStringTable table(package_with(""), "");
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(table.add("first"), 0u);
  EXPECT_THAT(
      table.serialize(),
      HasSubstr(
          "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"1\" "
          "uniqueCount=\"1\"><si><t>first</t></si></sst>"));
}

}  // namespace
}  // namespace kalvora::xlsx
