#include "xlsx/chart_follow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "xlsx/error.h"
#include "xlsx/package.h"
#include "xlsx/test_zip.h"

namespace kalvora::xlsx {
namespace {

namespace fs = std::filesystem;
using ::testing::_;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Pair;
using xlsx::fixtures::Entries;
using xlsx::fixtures::make_zip;

const fs::path kCorpus = KALVORA_XLSX_CORPUS_DIR;
const std::string kChartType = "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
const std::string kPivotType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.pivotCacheDefinition+xml";
const std::string kDeclaration =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";
const std::string kChartOpen =
    R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
    R"(<c:chart><c:plotArea><c:lineChart>)";
const std::string kChartClose = "</c:lineChart></c:plotArea></c:chart></c:chartSpace>";
const std::string kPivotOpen =
    R"(<pivotCacheDefinition xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" r:id="rId1")";

// A package holding `parts` ({name, content type, bytes}) and nothing else
// that the follower reads.
struct Part {
  std::string name, type, bytes;
};
Package package_of(const std::vector<Part>& parts) {
  std::string types =
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)";
  Entries entries;
  for (const Part& p : parts) {
    types += R"(<Override PartName="/)" + p.name + R"(" ContentType=")" + p.type + R"("/>)";
    entries.emplace_back(p.name, p.bytes);
  }
  entries.insert(entries.begin(), {"[Content_Types].xml", types + "</Types>"});
  return Package::read(make_zip(entries), "book.xlsx");
}

std::string one_series_chart(const std::string& formula) {
  return kDeclaration + kChartOpen + "<c:ser><c:idx val=\"0\"/><c:val><c:numRef><c:f>" + formula +
         "</c:f><c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"1\"/>"
         "<c:pt idx=\"0\"><c:v>5</c:v></c:pt></c:numCache></c:numRef></c:val></c:ser>" +
         kChartClose;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Package corpus(const std::string& name) { return Package::read(read_file(kCorpus / name), name); }

// The formulas of <c:f> elements, in document order.
std::vector<std::string> formulas(const std::string& chart) {
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(chart.c_str()));
  std::vector<std::string> out;
  for (auto f : doc.select_nodes("//c:f")) out.push_back(f.node().text().get());
  return out;
}

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Table T on Sheet1: header row 1, data B2:D4 grown to row 10.
const GrownRange kTable{"Sheet1", "T", {2, 2, 4, 4}, 10};

TEST(FollowGrownRanges, ExtendsAValuesReferenceCoveringExactlyTheDataRows) {
  struct Case {
    std::string name, formula;
    GrownRange grown;
    std::string expected;  // empty: the chart stays as it is
  };
  const Case cases[] = {
      {"absolute", "Sheet1!$B$2:$B$4", kTable, "Sheet1!$B$2:$B$10"},
      {"relative", "Sheet1!C2:C4", kTable, "Sheet1!C2:C10"},
      {"mixed marks", "Sheet1!$D2:D$4", kTable, "Sheet1!$D2:D$10"},
      {"sheet name in another case", "SHEET1!$B$2:$B$4", kTable, "SHEET1!$B$2:$B$10"},
      {"quoted sheet",
       "'My Sheet'!$B$2:$B$4",
       {"My Sheet", "T", {2, 2, 4, 4}, 10},
       "'My Sheet'!$B$2:$B$10"},
      {"quote inside the name",
       "'Bob''s data'!$C$2:$C$4",
       {"Bob's data", "T", {2, 2, 4, 4}, 7},
       "'Bob''s data'!$C$2:$C$7"},
      {"one template row as one cell",
       "Sheet1!$C$5",
       {"Sheet1", "N", {5, 2, 5, 4}, 9},
       "Sheet1!$C$5:$C$9"},
      {"one template row as a range", "data!B2:B2", {"data", "N", {2, 1, 2, 6}, 30}, "data!B2:B30"},
      {"blanks around the formula", "\n  Sheet1!$B$2:$B$4 ", kTable, "Sheet1!$B$2:$B$10"},
      {"rows short of the last", "Sheet1!$B$2:$B$3", kTable, ""},
      {"rows past the last", "Sheet1!$B$2:$B$5", kTable, ""},
      {"header included", "Sheet1!$B$1:$B$4", kTable, ""},
      {"other sheet", "Sheet2!$B$2:$B$4", kTable, ""},
      {"column left of the range", "Sheet1!$A$2:$A$4", kTable, ""},
      {"column right of the range", "Sheet1!$E$2:$E$4", kTable, ""},
      {"two columns", "Sheet1!$B$2:$C$4", kTable, ""},
      {"corners reversed", "Sheet1!$B$4:$B$2", kTable, ""},
      {"another workbook", "[1]Sheet1!$B$2:$B$4", kTable, ""},
      {"a union", "(Sheet1!$B$2:$B$3,Sheet1!$B$4)", kTable, ""},
      {"a defined name", "Sheet1!Values", kTable, ""},
      {"whole column", "Sheet1!$B:$B", kTable, ""},
      {"no sheet", "$B$2:$B$4", kTable, ""},
      {"range that did not grow", "Sheet1!$B$2:$B$4", {"Sheet1", "T", {2, 2, 4, 4}, 4}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Another sheet's range with the same rows comes first and must not
    // hide the one that matches.
    std::vector<GrownRange> grown{{"Elsewhere", "X", {2, 2, 4, 4}, 50}, c.grown};
    Package package =
        package_of({{"xl/charts/chart1.xml", kChartType, one_series_chart(c.formula)}});
    auto changed = follow_grown_ranges(package, grown);
    if (c.expected.empty()) {
      EXPECT_THAT(changed, IsEmpty());
      continue;
    }
    ASSERT_THAT(changed, ElementsAre(Pair("/xl/charts/chart1.xml", _)));
    const std::string& out = changed.begin()->second;
    EXPECT_THAT(formulas(out), ElementsAre(c.expected));
    EXPECT_EQ(count_of(out, "numCache"), 0) << out;
  }
}

TEST(FollowGrownRanges, RewritesOnlyTheReferenceAndDropsItsCache) {
  // Prolog, untouched series, spacing and escapes stay as written.
  const std::string chart =
      kDeclaration + "<!-- made by hand -->\n" + kChartOpen +
      "\n  <c:ser><c:tx><c:strRef><c:f>Sheet1!$B$1</c:f><c:strCache><c:ptCount val=\"1\"/>"
      "<c:pt idx=\"0\"><c:v>A &amp; B</c:v></c:pt></c:strCache></c:strRef></c:tx>"
      "<c:cat><c:strRef><c:f>Sheet1!$A$2:$A$4</c:f><c:strCache><c:ptCount val=\"3\"/>"
      "</c:strCache></c:strRef></c:cat>\n"
      "  <c:val><c:numRef><c:f>Sheet1!$B$2:$B$4</c:f><c:numCache><c:formatCode>0.0</c:formatCode>"
      "<c:ptCount val=\"3\"/></c:numCache><c:extLst><c:ext "
      "uri=\"{x}\"/></c:extLst></c:numRef></c:val>"
      "</c:ser>\n  <c:ser><c:val><c:numRef><c:f>Sheet1!$E$2:$E$4</c:f><c:numCache>"
      "<c:ptCount val=\"3\"/></c:numCache></c:numRef></c:val></c:ser>\n" +
      kChartClose + "\r\n";
  const std::string expected =
      kDeclaration + "<!-- made by hand -->\n" + kChartOpen +
      "\n  <c:ser><c:tx><c:strRef><c:f>Sheet1!$B$1</c:f><c:strCache><c:ptCount val=\"1\"/>"
      "<c:pt idx=\"0\"><c:v>A &amp; B</c:v></c:pt></c:strCache></c:strRef></c:tx>"
      "<c:cat><c:strRef><c:f>Sheet1!$A$2:$A$10</c:f></c:strRef></c:cat>\n"
      "  <c:val><c:numRef><c:f>Sheet1!$B$2:$B$10</c:f>"
      "<c:extLst><c:ext uri=\"{x}\"/></c:extLst></c:numRef></c:val>"
      "</c:ser>\n  <c:ser><c:val><c:numRef><c:f>Sheet1!$E$2:$E$4</c:f><c:numCache>"
      "<c:ptCount val=\"3\"/></c:numCache></c:numRef></c:val></c:ser>\n" +
      kChartClose + "\r\n";
  Package package = package_of({{"xl/charts/chart1.xml", kChartType, chart}});
  auto changed = follow_grown_ranges(package, {{"Sheet1", "T", {2, 1, 4, 4}, 10}});
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed["/xl/charts/chart1.xml"], expected);
}

TEST(FollowGrownRanges, FollowsEverySeriesPartButKeepsOneCellNames) {
  struct Case {
    std::string name, holder, ref, formula, expected;
  };
  const Case cases[] = {
      {"series name on the header", "tx", "strRef", "Sheet1!$B$1", "Sheet1!$B$1"},
      {"series name on one data cell", "tx", "strRef", "Sheet1!$B$2", "Sheet1!$B$2"},
      {"series name over the data rows", "tx", "strRef", "Sheet1!$B$2:$B$4", "Sheet1!$B$2:$B$10"},
      {"categories", "cat", "strRef", "Sheet1!$A$2:$A$4", "Sheet1!$A$2:$A$10"},
      {"date categories", "cat", "numRef", "Sheet1!$A$2:$A$4", "Sheet1!$A$2:$A$10"},
      {"multi-level categories", "cat", "multiLvlStrRef", "Sheet1!$A$2:$B$4", "Sheet1!$A$2:$B$10"},
      {"multi-level categories past the range", "cat", "multiLvlStrRef", "Sheet1!$D$2:$E$4",
       "Sheet1!$D$2:$E$4"},
      {"scatter x", "xVal", "numRef", "Sheet1!$C$2:$C$4", "Sheet1!$C$2:$C$10"},
      {"scatter y", "yVal", "numRef", "Sheet1!$D$2:$D$4", "Sheet1!$D$2:$D$10"},
      {"bubble sizes", "bubbleSize", "numRef", "Sheet1!$D$2:$D$4", "Sheet1!$D$2:$D$10"},
      {"not a series reference", "spPr", "numRef", "Sheet1!$D$2:$D$4", "Sheet1!$D$2:$D$4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string cache = c.ref == "numRef"   ? "numCache"
                        : c.ref == "strRef" ? "strCache"
                                            : "multiLvlStrCache";
    std::string chart = kChartOpen + "<c:ser><c:" + c.holder + "><c:" + c.ref + "><c:f>" +
                        c.formula + "</c:f><c:" + cache + "/></c:" + c.ref + "></c:" + c.holder +
                        "></c:ser>" + kChartClose;
    Package package = package_of({{"xl/charts/chart1.xml", kChartType, chart}});
    auto changed = follow_grown_ranges(package, {{"Sheet1", "T", {2, 1, 4, 4}, 10}});
    if (c.expected == c.formula) {
      EXPECT_THAT(changed, IsEmpty());
      continue;
    }
    ASSERT_EQ(changed.size(), 1u);
    const std::string& out = changed.begin()->second;
    EXPECT_THAT(formulas(out), ElementsAre(c.expected));
    EXPECT_EQ(count_of(out, cache), 0) << out;
  }
}

TEST(FollowGrownRanges, LeavesPivotChartsAndFilteredSeriesAlone) {
  const std::string series =
      "<c:ser><c:val><c:numRef><c:f>Sheet1!$B$2:$B$4</c:f></c:numRef></c:val></c:ser>";
  const std::string pivot_chart =
      R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
      "<c:pivotSource><c:name>[book.xlsx]Sheet2!PivotTable1</c:name></c:pivotSource>"
      "<c:chart><c:plotArea><c:barChart>" +
      series + "</c:barChart></c:plotArea></c:chart></c:chartSpace>";
  const std::string filtered =
      kChartOpen +
      "<c:extLst><c:ext uri=\"{f}\"><c15:filteredLineSeries "
      "xmlns:c15=\"http://schemas.microsoft.com/office/drawing/2012/chart\">" +
      series + "</c15:filteredLineSeries></c:ext></c:extLst>" + kChartClose;
  Package package = package_of({{"xl/charts/chart1.xml", kChartType, pivot_chart},
                                {"xl/charts/chart2.xml", kChartType, filtered}});
  EXPECT_THAT(follow_grown_ranges(package, {kTable}), IsEmpty());
}

TEST(FollowGrownRanges, FindsChartsByContentTypeOnly) {
  Package package =
      package_of({{"xl/charts/chart1.xml", "application/xml", one_series_chart("Sheet1!$B$2:$B$4")},
                  {"xl/other/graph.xml", kChartType, one_series_chart("Sheet1!$B$2:$B$4")}});
  auto changed = follow_grown_ranges(package, {kTable});
  EXPECT_THAT(changed, ElementsAre(Pair("/xl/other/graph.xml", _)));
}

TEST(FollowGrownRanges, LeavesPartsItCannotWriteBackInTheirEncoding) {
  std::string ascii = one_series_chart("Sheet1!$B$2:$B$4");
  std::string utf16 = "\xFF\xFE";
  for (char c : ascii.substr(ascii.find("<c:chartSpace"))) {
    utf16 += c;
    utf16 += '\0';
  }
  std::string latin1 =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + ascii.substr(ascii.find("<c:chartSpace"));
  Package package = package_of({{"xl/charts/chart1.xml", kChartType, utf16},
                                {"xl/charts/chart2.xml", kChartType, latin1},
                                {"xl/charts/chart3.xml", kChartType, ascii}});
  auto changed = follow_grown_ranges(package, {kTable});
  EXPECT_THAT(changed, ElementsAre(Pair("/xl/charts/chart3.xml", _)));
}

TEST(FollowGrownRanges, MarksPivotCachesOverAGrownSourceForRefresh) {
  struct Case {
    std::string name, root_attributes, source;
    std::string expected_source;  // empty: the cache stays as it is
  };
  // Header on row 2, data A3:C5.
  const std::vector<GrownRange> grown{{"Data", "Sales", {3, 1, 5, 3}, 40}};
  const Case cases[] = {
      {"table by name", "", R"(<worksheetSource name="Sales"/>)",
       R"(<worksheetSource name="Sales"/>)"},
      {"name in another case", "", R"(<worksheetSource name="SALES"/>)",
       R"(<worksheetSource name="SALES"/>)"},
      {"other name", "", R"(<worksheetSource name="Costs"/>)", ""},
      {"header and data", "", R"(<worksheetSource ref="A2:C5" sheet="Data"/>)",
       R"(<worksheetSource ref="A2:C40" sheet="Data"/>)"},
      {"data rows only", "", R"(<worksheetSource ref="A3:C5" sheet="Data"/>)",
       R"(<worksheetSource ref="A3:C40" sheet="Data"/>)"},
      {"wider than the range", "", R"(<worksheetSource ref="A2:E5" sheet="Data"/>)",
       R"(<worksheetSource ref="A2:E40" sheet="Data"/>)"},
      {"some of its columns", "", R"(<worksheetSource ref="B2:C5" sheet="Data"/>)",
       R"(<worksheetSource ref="B2:C40" sheet="Data"/>)"},
      {"absolute marks kept", "", R"(<worksheetSource ref="$A$2:$C$5" sheet="Data"/>)",
       R"(<worksheetSource ref="$A$2:$C$40" sheet="Data"/>)"},
      {"sheet in another case", "", R"(<worksheetSource ref="A2:C5" sheet="DATA"/>)",
       R"(<worksheetSource ref="A2:C40" sheet="DATA"/>)"},
      {"refresh flag off", R"( refreshOnLoad="0")",
       R"(<worksheetSource ref="A2:C5" sheet="Data"/>)",
       R"(<worksheetSource ref="A2:C40" sheet="Data"/>)"},
      {"ends before the last row", "", R"(<worksheetSource ref="A2:C4" sheet="Data"/>)", ""},
      {"ends past the last row", "", R"(<worksheetSource ref="A2:C6" sheet="Data"/>)", ""},
      {"starts above the header", "", R"(<worksheetSource ref="A1:C5" sheet="Data"/>)", ""},
      {"other sheet", "", R"(<worksheetSource ref="A2:C5" sheet="Other"/>)", ""},
      {"columns beside the range", "", R"(<worksheetSource ref="D2:F5" sheet="Data"/>)", ""},
      {"columns across its edge", "", R"(<worksheetSource ref="B2:E5" sheet="Data"/>)", ""},
      {"no sheet", "", R"(<worksheetSource ref="A2:C5"/>)", ""},
      {"another workbook", "", R"(<worksheetSource ref="A2:C5" sheet="Data" r:id="rId9"/>)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tail =
        R"(<cacheFields count="1"><cacheField name="x" formula="a&amp;&quot;b&quot;"/></cacheFields></pivotCacheDefinition>)";
    std::string part = kDeclaration + kPivotOpen + c.root_attributes +
                       R"(><cacheSource type="worksheet">)" + c.source + "</cacheSource>" + tail;
    Package package = package_of({{"xl/pivotCache/pivotCacheDefinition1.xml", kPivotType, part}});
    auto changed = follow_grown_ranges(package, grown);
    if (c.expected_source.empty()) {
      EXPECT_THAT(changed, IsEmpty());
      continue;
    }
    std::string expected = kDeclaration + kPivotOpen + R"( refreshOnLoad="1")" +
                           R"(><cacheSource type="worksheet">)" + c.expected_source +
                           "</cacheSource>" + tail;
    EXPECT_THAT(changed, ElementsAre(Pair("/xl/pivotCache/pivotCacheDefinition1.xml", expected)));
  }
}

TEST(FollowGrownRanges, LeavesOtherCacheSourcesAndFreshFlagsAlone) {
  const std::vector<GrownRange> grown{{"Data", "Sales", {3, 1, 5, 3}, 40}};
  const std::string sources[] = {
      // Already refreshing on load, by name: nothing to change.
      kPivotOpen +
          R"( refreshOnLoad="1"><cacheSource type="worksheet"><worksheetSource name="Sales"/></cacheSource></pivotCacheDefinition>)",
      kPivotOpen + R"(><cacheSource type="external" connectionId="1"/></pivotCacheDefinition>)",
      kPivotOpen +
          R"(><cacheSource type="consolidation"><consolidation><rangeSets count="1"><rangeSet ref="A2:C5" sheet="Data"/></rangeSets></consolidation></cacheSource></pivotCacheDefinition>)",
  };
  for (const auto& s : sources) {
    SCOPED_TRACE(s);
    Package package = package_of({{"xl/pivotCache/pivotCacheDefinition1.xml", kPivotType, s}});
    EXPECT_THAT(follow_grown_ranges(package, grown), IsEmpty());
  }
}

TEST(FollowGrownRanges, MalformedPartsFailNamingThePart) {
  struct Case {
    std::string type, name, bytes;
  };
  const Case cases[] = {
      {kChartType, "xl/charts/chart1.xml", kChartOpen + "<c:ser>"},
      {kPivotType, "xl/pivotCache/pivotCacheDefinition1.xml", kPivotOpen + "><cacheSource"},
      {kChartType, "xl/charts/chart1.xml",
       "<!DOCTYPE c [<!ENTITY a \"aaaa\">]>" +
           one_series_chart("Sheet1!$B$2:$B$4").substr(kDeclaration.size())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    Package package = package_of({{c.name, c.type, c.bytes}});
    try {
      follow_grown_ranges(package, {kTable});
      ADD_FAILURE() << "no error";
    } catch (const XlsxError& e) {
      EXPECT_THAT(e.what(), HasSubstr("book.xlsx"));
      EXPECT_THAT(e.what(), HasSubstr("/" + c.name));
    }
  }
}

TEST(FollowGrownRanges, NothingGrownReadsNothing) {
  Package package = package_of({{"xl/charts/chart1.xml", kChartType, "<not xml"}});
  EXPECT_THAT(follow_grown_ranges(package, {}), IsEmpty());
  EXPECT_THAT(follow_grown_ranges(package, {{"Sheet1", "T", {2, 2, 4, 4}, 4}}), IsEmpty());
}

// --- Workbooks made by Excel and others -------------------------------------

// Workbooks of the shared corpus beside the checkout; a clone without it
// skips these, saying so.
class FollowGrownRangesCorpus : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::is_directory(kCorpus)) GTEST_SKIP() << "no corpus at " << kCorpus;
  }
};

TEST_F(FollowGrownRangesCorpus, ExcelLineChartFollowsAGrownName) {
  Package package = corpus("WithChart.xlsx");
  // Sheet1!A1:B6 holds the two series; a name over them grows to row 20.
  auto changed = follow_grown_ranges(package, {{"Sheet1", "Values", {1, 1, 6, 2}, 20}});
  ASSERT_THAT(changed, ElementsAre(Pair("/xl/charts/chart1.xml", _)));
  const std::string& out = changed.begin()->second;
  EXPECT_THAT(formulas(out), ElementsAre("Sheet1!$A$1:$A$20", "Sheet1!$B$1:$B$20"));
  EXPECT_EQ(count_of(out, "numCache"), 0);
  const std::string& before = package.part("/xl/charts/chart1.xml");
  EXPECT_EQ(out.substr(0, 56), before.substr(0, 56));  // declaration kept
  EXPECT_THAT(out, HasSubstr("<c:tx><c:v>1st Column</c:v></c:tx>"));
  EXPECT_EQ(out.substr(out.find("<c:marker")), before.substr(before.find("<c:marker")));

  // Rows 2-6 only cover part of each series: nothing follows.
  EXPECT_THAT(follow_grown_ranges(package, {{"Sheet1", "T", {2, 1, 6, 2}, 20}}), IsEmpty());
}

TEST_F(FollowGrownRangesCorpus, OnlyChartsReadingTheGrownColumnsChange) {
  Package package = corpus("WithThreeCharts.xlsx");
  auto changed = follow_grown_ranges(package, {{"Sheet1", "Values", {1, 2, 6, 2}, 9}});
  ASSERT_THAT(changed,
              ElementsAre(Pair("/xl/charts/chart1.xml", _), Pair("/xl/charts/chart2.xml", _)));
  EXPECT_THAT(formulas(changed["/xl/charts/chart1.xml"]),
              ElementsAre("Sheet1!$A$1:$A$6", "Sheet1!$B$1:$B$9"));
  EXPECT_THAT(formulas(changed["/xl/charts/chart2.xml"]), ElementsAre("Sheet1!$B$1:$B$9"));
}

TEST_F(FollowGrownRangesCorpus, PrettyPrintedChartsOnATemplateRow) {
  Package package = corpus("123233_charts.xlsx");
  // data_Page1_1_3 holds a header row and one template row, A2:F2.
  auto changed = follow_grown_ranges(package, {{"data_Page1_1_3", "T", {2, 1, 2, 6}, 30}});
  ASSERT_THAT(changed, ElementsAre(Pair("/xl/charts/chart3.xml", _)));
  const std::string& out = changed.begin()->second;
  auto f = formulas(out);
  ASSERT_EQ(f.size(), 15u);
  for (std::size_t i = 0; i < f.size(); i += 3) {
    std::string column(1, static_cast<char>('B' + i / 3));
    EXPECT_EQ(f[i], "data_Page1_1_3!" + column + "1");  // series names stay on the header
    EXPECT_EQ(f[i + 1], "data_Page1_1_3!A2:A30");
    EXPECT_EQ(f[i + 2], "data_Page1_1_3!" + column + "2:" + column + "30");
  }
  // Indentation survives.
  EXPECT_THAT(out, HasSubstr("\n    <c:ser>\n     <c:idx val=\"0\"/>"));
}

TEST_F(FollowGrownRangesCorpus, ExcelPivotCachesBySourceKind) {
  Package package = corpus("ExcelPivotTableSample.xlsx");
  const std::string one = "/xl/pivotCache/pivotCacheDefinition1.xml";
  const std::string two = "/xl/pivotCache/pivotCacheDefinition2.xml";

  // Table Tabelle1 (E1:G4 on sheet Tabelle1) is the second cache's source by name.
  auto by_name = follow_grown_ranges(package, {{"Tabelle1", "Tabelle1", {2, 5, 4, 7}, 50}});
  ASSERT_THAT(by_name, ElementsAre(Pair(two, _)));
  const std::string& before = package.part(two);
  // The flag goes last on the root element; every other byte stays.
  std::string expected = before;
  auto root_end = before.find("\"><cacheSource") + 1;
  expected.insert(root_end, " refreshOnLoad=\"1\"");
  EXPECT_EQ(by_name[two], expected);

  // A1:C4 on Tabelle1 is the first cache's source by reference.
  auto by_ref = follow_grown_ranges(package, {{"Tabelle1", "Input", {2, 1, 4, 3}, 12}});
  ASSERT_THAT(by_ref, ElementsAre(Pair(one, _)));
  EXPECT_THAT(by_ref[one], HasSubstr(R"(<worksheetSource ref="A1:C12" sheet="Tabelle1"/>)"));
  EXPECT_THAT(by_ref[one], HasSubstr(R"(refreshOnLoad="1")"));
  EXPECT_EQ(by_ref[one].size(),
            package.part(one).size() + std::string(R"( refreshOnLoad="1")").size() + 1);
}

}  // namespace
}  // namespace kalvora::xlsx

namespace kalvora::xlsx {
namespace {

TEST(RefreshChartCaches, SeriesOverFreshCellsGetTheirPointsFromTheCells) {
  // Data!A1:A3 shows 1.5, nothing (a formula left to the spreadsheet) and
  // "x"; Other!B1 shows 7 but is not fresh.
  auto shown = [](std::string_view sheet, int row, int column) -> Shown {
    if (sheet == "Data" && column == 1) {
      if (row == 1) return {1.5, true};
      if (row == 2) return {std::monostate{}, true};
      if (row == 3) return {std::string("x<y"), true};
    }
    if (sheet == "Other") return {7.0, false};
    return {};
  };
  const std::string num_rebuilt =
      "<c:numCache><c:formatCode>General</c:formatCode><c:ptCount val=\"3\"/>"
      "<c:pt idx=\"0\"><c:v>1.5</c:v></c:pt></c:numCache>";
  const std::string str_rebuilt =
      "<c:strCache><c:ptCount val=\"3\"/><c:pt idx=\"0\"><c:v>1.5</c:v></c:pt>"
      "<c:pt idx=\"2\"><c:v>x&lt;y</c:v></c:pt></c:strCache>";
  struct Case {
    std::string what, series, expected;  // expected: "" when the part stays as stored
  };
  const std::vector<Case> cases = {
      {"a stale number cache is rebuilt, texts and empty cells without points",
       "<c:val><c:numRef><c:f>Data!$A$1:$A$3</c:f><c:numCache><c:formatCode>General"
       "</c:formatCode><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>5</c:v></c:pt></c:numCache>"
       "</c:numRef></c:val>",
       "<c:val><c:numRef><c:f>Data!$A$1:$A$3</c:f>" + num_rebuilt + "</c:numRef></c:val>"},
      {"a missing text cache is made, after the reference",
       "<c:cat><c:strRef><c:f>'Data'!A1:A3</c:f><c:extLst/></c:strRef></c:cat>",
       "<c:cat><c:strRef><c:f>'Data'!A1:A3</c:f>" + str_rebuilt + "<c:extLst/></c:strRef></c:cat>"},
      {"a cache that says what the cells show stays as stored",
       "<c:val><c:numRef><c:f>Data!$A$1:$A$3</c:f><c:numCache><c:formatCode>0.0"
       "</c:formatCode><c:ptCount val=\"3\"/><c:pt idx=\"0\"><c:v>1.50</c:v></c:pt>"
       "</c:numCache></c:numRef></c:val>",
       ""},
      {"cells none of which is fresh keep the producer's cache",
       "<c:val><c:numRef><c:f>Other!$B$1</c:f><c:numCache><c:ptCount val=\"1\"/>"
       "</c:numCache></c:numRef></c:val>",
       ""},
      {"another workbook's cells are not read",
       "<c:val><c:numRef><c:f>[1]Data!$A$1:$A$3</c:f></c:numRef></c:val>", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string chart =
        kDeclaration + kChartOpen + "<c:ser><c:idx val=\"0\"/>" + c.series + "</c:ser>" + kChartClose;
    Package package = package_of({{"xl/charts/chart1.xml", kChartType, chart}});
    auto changed = refresh_chart_caches(package, {}, shown);
    if (c.expected.empty()) {
      EXPECT_THAT(changed, IsEmpty());
    } else {
      EXPECT_THAT(changed, ElementsAre(Pair("/xl/charts/chart1.xml",
                                            kDeclaration + kChartOpen + "<c:ser><c:idx val=\"0\"/>" +
                                                c.expected + "</c:ser>" + kChartClose)));
    }
  }
}

TEST(RefreshChartCaches, ANumberCacheTakesTheFormatOfTheRangesFirstCell) {
  // Data!A1:A2 show two dates; the first cell's format says how, the second
  // cell's is never asked.
  auto shown = [](std::string_view, int row, int) -> Shown { return {45671.0 + row, true}; };
  auto format = [](std::string_view sheet, int row, int column) -> std::string {
    if (sheet == "Data" && row == 1 && column == 1) return "dd/mm/yyyy";
    if (sheet == "Data" && row == 1 && column == 2) return "";  // not known
    return "0.00";
  };
  const std::string points =
      "<c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>45672</c:v></c:pt>"
      "<c:pt idx=\"1\"><c:v>45673</c:v></c:pt>";
  struct Case {
    std::string what, series, expected;
  };
  const std::vector<Case> cases = {
      {"a number cache written as General gets the cells' date format",
       "<c:cat><c:numRef><c:f>Data!$A$1:$A$2</c:f><c:numCache><c:formatCode>General"
       "</c:formatCode><c:ptCount val=\"1\"/></c:numCache></c:numRef></c:cat>",
       "<c:cat><c:numRef><c:f>Data!$A$1:$A$2</c:f><c:numCache><c:formatCode>dd/mm/yyyy"
       "</c:formatCode>" + points + "</c:numCache></c:numRef></c:cat>"},
      {"a cache dropped by a grown range gets it too",
       "<c:val><c:numRef><c:f>Data!$A$1:$A$2</c:f></c:numRef></c:val>",
       "<c:val><c:numRef><c:f>Data!$A$1:$A$2</c:f><c:numCache><c:formatCode>dd/mm/yyyy"
       "</c:formatCode>" + points + "</c:numCache></c:numRef></c:val>"},
      {"a format not known keeps the cache's",
       "<c:val><c:numRef><c:f>Data!$B$1:$B$2</c:f><c:numCache><c:formatCode>0.0"
       "</c:formatCode></c:numCache></c:numRef></c:val>",
       "<c:val><c:numRef><c:f>Data!$B$1:$B$2</c:f><c:numCache><c:formatCode>0.0"
       "</c:formatCode>" + points + "</c:numCache></c:numRef></c:val>"},
      {"a text cache has no format",
       "<c:cat><c:strRef><c:f>Data!$A$1:$A$2</c:f></c:strRef></c:cat>",
       "<c:cat><c:strRef><c:f>Data!$A$1:$A$2</c:f><c:strCache>" + points +
           "</c:strCache></c:strRef></c:cat>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string chart =
        kDeclaration + kChartOpen + "<c:ser><c:idx val=\"0\"/>" + c.series + "</c:ser>" + kChartClose;
    Package package = package_of({{"xl/charts/chart1.xml", kChartType, chart}});
    EXPECT_THAT(refresh_chart_caches(package, {}, shown, format),
                ElementsAre(Pair("/xl/charts/chart1.xml",
                                 kDeclaration + kChartOpen + "<c:ser><c:idx val=\"0\"/>" +
                                     c.expected + "</c:ser>" + kChartClose)));
  }
}

TEST(RefreshChartCaches, ATextCacheShowsNumbersThroughTheirCellsFormats) {
  // Data!A1 holds the case's value under the case's format; a fake
  // formatter knows a date and a percentage, and says so when asked about
  // General or an unknown format, so that asking it there shows.
  auto number_text = [](double number, std::string_view code) -> std::optional<std::string> {
    if (code == "dd/mm/yyyy" && number == 45366) return "15/03/2024";
    if (code == "0%" && number == 0.25) return "25%";
    if (code == "0%" && number == 1) return "100%";
    if (code == "General" || code == "general" || code.empty()) return "asked about General";
    return std::nullopt;  // "[$-40C]mmmm": not one it can apply
  };
  struct Case {
    std::string what;
    ShownValue value;
    bool boolean;
    std::string format;
    std::string kind;      // "strRef" or "numRef"
    std::string stored;    // the cache as stored, after the reference
    std::string expected;  // the point's text; "" when the part stays as stored
    bool with_formatter = true;
  };
  const std::vector<Case> cases = {
      {"a date shows its date", 45366.0, false, "dd/mm/yyyy", "strRef", "", "15/03/2024"},
      {"a percentage shows its percent", 0.25, false, "0%", "strRef", "", "25%"},
      {"General keeps the number's text", 1234.5, false, "General", "strRef", "", "1234.5"},
      {"General in another case too", 0.1 + 0.2, false, "general", "strRef", "",
       "0.30000000000000004"},
      {"a format the formatter cannot apply keeps the number's text", 45366.0, false,
       "[$-40C]mmmm", "strRef", "", "45366"},
      {"a cell whose format is not known keeps the number's text", 45366.0, false, "", "strRef",
       "", "45366"},
      {"a boolean shows no format", 1.0, true, "0%", "strRef", "", "1"},
      {"a text stays as it is", std::string("Q1"), false, "0%", "strRef", "", "Q1"},
      {"without a formatter the number's text", 45366.0, false, "dd/mm/yyyy", "strRef", "",
       "45366", false},
      {"a number cache keeps the number, its format beside it", 45366.0, false, "dd/mm/yyyy",
       "numRef", "", "45366"},
      {"a text cache already showing the date stays as stored", 45366.0, false, "dd/mm/yyyy",
       "strRef",
       "<c:strCache><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>15/03/2024</c:v></c:pt>"
       "</c:strCache>",
       ""},
      {"a text cache holding the serial is rebuilt", 45366.0, false, "dd/mm/yyyy", "strRef",
       "<c:strCache><c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>45366</c:v></c:pt>"
       "</c:strCache>",
       "15/03/2024"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto shown = [&](std::string_view, int, int) -> Shown { return {c.value, true, c.boolean}; };
    auto format = [&](std::string_view, int, int) { return c.format; };
    const bool numeric = c.kind == "numRef";
    const std::string open = "<c:cat><c:" + c.kind + "><c:f>Data!$A$1</c:f>";
    const std::string close = "</c:" + c.kind + "></c:cat>";
    const std::string chart = kDeclaration + kChartOpen + "<c:ser><c:idx val=\"0\"/>" + open +
                              c.stored + close + "</c:ser>" + kChartClose;
    Package package = package_of({{"xl/charts/chart1.xml", kChartType, chart}});
    auto changed = refresh_chart_caches(package, {}, shown, format,
                                        c.with_formatter ? NumberTextFormatter(number_text)
                                                         : NumberTextFormatter());
    if (c.expected.empty()) {
      EXPECT_THAT(changed, IsEmpty());
      continue;
    }
    const std::string cache =
        numeric ? "<c:numCache><c:formatCode>" + c.format + "</c:formatCode>" : "<c:strCache>";
    const std::string rebuilt = cache + "<c:ptCount val=\"1\"/><c:pt idx=\"0\"><c:v>" +
                                c.expected + "</c:v></c:pt>" +
                                (numeric ? "</c:numCache>" : "</c:strCache>");
    EXPECT_THAT(changed, ElementsAre(Pair("/xl/charts/chart1.xml",
                                          kDeclaration + kChartOpen + "<c:ser><c:idx val=\"0\"/>" +
                                              open + rebuilt + close + "</c:ser>" + kChartClose)));
  }
}

TEST(RefreshChartCaches, StartsFromThePartsAlreadyChangedAndLeavesPivotChartsAlone) {
  auto shown = [](std::string_view, int, int) -> Shown { return {2.0, true}; };
  const std::string grown = one_series_chart("Data!$A$1:$A$2");
  Package package = package_of(
      {{"xl/charts/chart1.xml", kChartType, one_series_chart("Data!$A$1")},
       {"xl/charts/chart2.xml", kChartType,
        kDeclaration + R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
                       R"(<c:pivotSource/><c:chart><c:plotArea><c:lineChart><c:ser><c:val><c:numRef>)"
                       R"(<c:f>Data!$A$1</c:f></c:numRef></c:val></c:ser>)" + kChartClose}});
  auto changed = refresh_chart_caches(package, {{"/xl/charts/chart1.xml", grown}}, shown);
  ASSERT_THAT(changed, ElementsAre(Pair("/xl/charts/chart1.xml", _)));
  EXPECT_THAT(changed.begin()->second, HasSubstr("<c:f>Data!$A$1:$A$2</c:f>"));
  EXPECT_THAT(changed.begin()->second,
              HasSubstr("<c:ptCount val=\"2\"/><c:pt idx=\"0\"><c:v>2</c:v></c:pt>"
                        "<c:pt idx=\"1\"><c:v>2</c:v></c:pt>"));
}

}  // namespace
}  // namespace kalvora::xlsx
