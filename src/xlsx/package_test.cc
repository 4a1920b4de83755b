#include "xlsx/package.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "xlsx/error.h"
#include "xlsx/test_zip.h"

namespace kalvora::xlsx {
namespace {

using ::testing::HasSubstr;
using xlsx::fixtures::Entries;
using xlsx::fixtures::make_zip;

const std::string kTypes =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/Workbook.xml" ContentType="wb"/></Types>)";

std::string error_of(const std::string& archive, const PackageLimits& limits = {}) {
  try {
    Package::read(archive, "book.xlsx", limits);
  } catch (const XlsxError& e) {
    return e.what();
  }
  return "(no error)";
}

// Rewrites, in both the local and the central header of entry `name`, the
// declared uncompressed size: what a zip bomb that lies about its size does.
void set_declared_size(std::string& zip, const std::string& name, std::uint32_t size) {
  for (std::size_t i = 0; i + 46 < zip.size(); ++i) {
    bool local = zip.compare(i, 4, "PK\x03\x04") == 0;
    bool central = zip.compare(i, 4, "PK\x01\x02") == 0;
    if (!local && !central) continue;
    std::size_t name_at = i + (local ? 30 : 46);
    std::size_t size_at = i + (local ? 22 : 24);
    std::size_t length_at = i + (local ? 26 : 28);
    std::uint16_t length = static_cast<unsigned char>(zip[length_at]) |
                           static_cast<unsigned char>(zip[length_at + 1]) << 8;
    if (length != name.size() || zip.compare(name_at, length, name) != 0) continue;
    for (int b = 0; b < 4; ++b) zip[size_at + b] = static_cast<char>((size >> (8 * b)) & 0xFF);
  }
}

TEST(ResolvePartName, FollowsOpcRules) {
  struct Case {
    std::string_view source, target;
    std::optional<std::string_view> expected;
  };
  const Case cases[] = {
      {"/", "xl/workbook.xml", "/xl/workbook.xml"},
      {"/xl/workbook.xml", "worksheets/sheet1.xml", "/xl/worksheets/sheet1.xml"},
      {"/xl/workbook.xml", "/xl/worksheets/sheet1.xml", "/xl/worksheets/sheet1.xml"},
      {"/xl/worksheets/sheet1.xml", "../tables/table1.xml", "/xl/tables/table1.xml"},
      {"/xl/workbook.xml", "./sheet%201.xml", "/xl/sheet 1.xml"},
      {"/xl/workbook.xml", "worksheets\\sheet1.xml", "/xl/worksheets/sheet1.xml"},
      {"/xl/workbook.xml", "../../secret.xml", std::nullopt},
      {"/", "../x.xml", std::nullopt},
      {"/xl/workbook.xml", "file:///etc/passwd", std::nullopt},
      {"/xl/workbook.xml", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " + " + std::string(c.target));
    auto got = resolve_part_name(c.source, c.target);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    }
  }
}

TEST(Package, KeepsEntriesInOrderAndFindsPartsWithoutRegardToCase) {
  Entries entries = {{"[Content_Types].xml", kTypes},
                     {"xl/Workbook.xml", "<workbook/>"},
                     {"docProps/app.xml", "<app/>"},
                     {"xl/media/", ""}};
  std::string zip = make_zip(entries);
  Package p = Package::read(zip, "book.xlsx");
  ASSERT_EQ(p.entries().size(), 4u);
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(p.entries()[i].name, entries[i].first);
  EXPECT_TRUE(p.entries()[3].is_directory);
  EXPECT_EQ(p.part("/XL/workbook.xml"), "<workbook/>");
  EXPECT_EQ(p.find("/xl/missing.xml"), nullptr);
  EXPECT_EQ(p.archive(), zip);
  EXPECT_EQ(p.content_type("/xl/workbook.xml"), "wb");
  EXPECT_EQ(p.content_type("/docProps/app.xml"), "application/xml");
  EXPECT_EQ(p.content_type("/xl/media/image1.png"), "");
}

TEST(Package, RefusesWhatIsNotAnOpcZip) {
  std::string zip = make_zip({{"[Content_Types].xml", kTypes}, {"a.xml", std::string(5000, 'a')}});
  struct Case {
    std::string name, bytes, message;
  };
  const Case cases[] = {
      {"empty", "", "the file is empty"},
      {"text", "hello, I am a CSV file\n1,2,3\n", "not a zip archive"},
      {"xls", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(600, '\0'),
       "Excel 97-2003 file or an encrypted workbook"},
      {"truncated", zip.substr(0, zip.size() / 2), "not a zip archive"},
      {"last byte cut", zip.substr(0, zip.size() - 1), "zip"},
      {"no content types", make_zip({{"xl/workbook.xml", "<workbook/>"}}),
       "[Content_Types].xml is missing"},
      {"content types malformed", make_zip({{"[Content_Types].xml", "<Types><Default"}}),
       "/[Content_Types].xml is not well-formed XML"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message = error_of(c.bytes);
    EXPECT_THAT(message, HasSubstr("book.xlsx: "));
    EXPECT_THAT(message, HasSubstr(c.message));
  }
}

TEST(Package, RefusesDuplicateEntryNames) {
  // libzip will not write two entries of one name; rename the second after the fact.
  std::string zip = make_zip({{"[Content_Types].xml", kTypes}, {"a.xml", "<a/>"}, {"b.xml", "<b/>"}});
  for (std::size_t at; (at = zip.find("b.xml")) != std::string::npos;) zip[at] = 'a';
  EXPECT_THAT(error_of(zip), HasSubstr("two entries have the same name"));

  // Part names ignore case, so these two would be one part.
  EXPECT_THAT(error_of(make_zip({{"[Content_Types].xml", kTypes}, {"a.xml", "1"}, {"A.XML", "2"}})),
              HasSubstr("duplicate zip entry 'A.XML'"));
}

TEST(Package, BoundsEntriesAndUnpackedSize) {
  std::string big(100'000, 'x');  // deflates to a few hundred bytes
  Entries entries = {{"[Content_Types].xml", kTypes}, {"a.bin", big}, {"b.bin", big}};
  std::string zip = make_zip(entries);
  struct Case {
    std::string name;
    PackageLimits limits;
    std::string message;
  };
  const Case cases[] = {
      {"entry count", {.max_entries = 2}, "too many zip entries (3, at most 2)"},
      {"entry size", {.max_entry_size = 99'999}, "zip entry 'a.bin' is too large once unpacked"},
      {"total size", {.max_total_size = 150'000}, "archive is too large once unpacked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(error_of(zip, c.limits), HasSubstr(c.message));
  }
  EXPECT_NO_THROW(Package::read(zip, "book.xlsx", {.max_entries = 3, .max_entry_size = 100'000,
                                                   .max_total_size = 250'000}));
}

TEST(Package, StopsInflatingAnEntryThatLiesAboutItsSize) {
  std::string zip = make_zip({{"[Content_Types].xml", kTypes}, {"bomb.bin", std::string(1 << 20, '\0')}});
  set_declared_size(zip, "bomb.bin", 1000);
  std::string message = error_of(zip);
  EXPECT_THAT(message, HasSubstr("book.xlsx: "));
  EXPECT_THAT(message, HasSubstr("bomb.bin"));
}

TEST(Package, ResolvesRelationshipsAndRefusesOnesLeavingThePackage) {
  const std::string rels_ns = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  Package p = Package::read(
      make_zip({{"[Content_Types].xml", kTypes},
                {"xl/_rels/workbook.xml.rels",
                 rels_ns + R"(<Relationship Id="rId1" Type="t1" Target="worksheets/sheet1.xml"/>)"
                           R"(<Relationship Id="rId2" Type="t2" Target="/xl/styles.xml"/>)"
                           R"(<Relationship Id="rId3" Type="t3" Target="https://example.org/" TargetMode="External"/>)"
                           "</Relationships>"},
                {"xl/worksheets/_rels/sheet1.xml.rels",
                 rels_ns + R"(<Relationship Id="rId9" Type="t" Target="../../../evil.xml"/></Relationships>)"}}),
      "book.xlsx");
  auto rels = p.relationships("/xl/workbook.xml");
  ASSERT_EQ(rels.size(), 3u);
  EXPECT_EQ(rels[0].target, "/xl/worksheets/sheet1.xml");
  EXPECT_EQ(rels[1].target, "/xl/styles.xml");
  EXPECT_TRUE(rels[2].external);
  EXPECT_EQ(rels[2].target, "https://example.org/");
  EXPECT_TRUE(p.relationships("/xl/styles.xml").empty());
  try {
    p.relationships("/xl/worksheets/sheet1.xml");
    ADD_FAILURE() << "no error";
  } catch (const XlsxError& e) {
    EXPECT_THAT(e.what(), HasSubstr("book.xlsx: relationship rId9 of /xl/worksheets/_rels/sheet1.xml.rels "
                                    "points outside the package (../../../evil.xml)"));
  }
}

TEST(RelationshipKind, ReadsTransitionalAndStrictAlike) {
  EXPECT_EQ(relationship_kind("http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet"),
            "worksheet");
  EXPECT_EQ(relationship_kind("http://purl.oclc.org/ooxml/officeDocument/relationships/worksheet"), "worksheet");
  EXPECT_EQ(relationship_kind("http://schemas.microsoft.com/office/2006/relationships/xlMacrosheet"), "");
}

}  // namespace
}  // namespace kalvora::xlsx
