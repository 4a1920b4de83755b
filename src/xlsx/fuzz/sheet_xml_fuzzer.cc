// libFuzzer target for the part readers behind the zip layer: mutated zip
// bytes mostly fail their checksums, so here the input is the XML itself.
// Its first byte picks the part it stands for; the rest of the workbook is
// well formed.

#include <cstddef>
#include <cstdint>
#include <string>

#include "xlsx/test_zip.h"
#include "xlsx/workbook.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvora::xlsx;
  if (size < 1) return 0;
  static const char* const kParts[] = {"xl/worksheets/sheet1.xml", "xl/sharedStrings.xml",
                                       "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
                                       "xl/tables/table1.xml", "[Content_Types].xml"};
  const char* part = kParts[data[0] % 6];
  std::string xml(reinterpret_cast<const char*>(data + 1), size - 1);
  auto entries = fixtures::workbook_parts(
      R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><f t="shared" ref="B1:B2" si="0">A1+1</f><v>1</v></c></row>)"
      R"(<row r="2"><c r="B2"><f t="shared" si="0"/><v>2</v></c></row>)",
      "<si><t>x</t></si>");
  fixtures::set_part(entries, "xl/worksheets/_rels/sheet1.xml.rels",
                     R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                     R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/table" Target="../tables/table1.xml"/></Relationships>)");
  fixtures::set_part(entries, "xl/tables/table1.xml", R"(<table name="T" displayName="T" ref="A1:B2"/>)");
  fixtures::set_part(entries, part, xml);
  try {
    Workbook wb = Workbook::open_bytes(fixtures::make_zip(entries, /*deflate=*/false), "fuzz.xlsx");
    for (const std::string& name : wb.sheet_names()) {
      const Sheet* sheet = wb.sheet(name);
      for (int r = 1; r <= sheet->max_row() && r <= 64; ++r) {
        for (int c = 1; c <= sheet->max_column() && c <= 64; ++c) sheet->stored_value(r, c);
      }
    }
  } catch (const XlsxError&) {
  }
  return 0;
}
