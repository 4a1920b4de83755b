// Tests of the text functions.
//
// Where Excel and LibreOffice differ, these follow Excel:
// | case                          | Excel        | LibreOffice  | why Excel                     |
// |-------------------------------|--------------|--------------|-------------------------------|
// | TEXT(5,"#.##")                | "5."         | "5"          | the point always shows        |
// | TEXT(0.99999999,"hh:mm:ss")   | "00:00:00"   | "23:59:59"   | Excel rounds to the second    |
// | TEXT(1,"yyyy-mm-dd") and all  | 1900-01-01   | 1899-12-31   | Excel's calendar counts from  |
// | serials up to 60 (1900 system)|              |              | 1 January 1900 with a 29 Feb  |
// | VALUE(TRUE)                   | #VALUE!      | TRUE         | VALUE takes texts and numbers |
// | VALUE("1 Mar 2020")           | 43891        | Err:502      | Excel reads day-month-year    |
// | LEN("a😀"), FIND("x","😀x")     | 3, 3         | 2, 2         | Excel counts UTF-16 units     |
// | TEXT(TRUE,"0")                | "TRUE"       | "1"          | TEXT shows a boolean as text  |
// | UPPER("ß")                    | "ß"          | "ẞ"          | no simple capital in Unicode  |
// | TEXT(-5,"[<0]0;0")            | not known    | "5"          | left to the spreadsheet: under|
// | TEXT(-5,"[>100]0;0.0")        |              | "5.0"        | conditions LibreOffice drops  |
// | TEXT(-5,"[<-1]0;0")           |              | "-5"         | the minus by rules of its own |
// | TEXT(-50,"[>0]0")             | not known    | "50"         | the same                      |
// | TEXT(1.9999,"# ?/8")          | not known    | "2   "       | LibreOffice pads one space    |
// |                               |              |              | fewer than under "# ?/?"      |
// | TEXT(0.2,"0 ?/?%")            | not known    | Err:502      | left to the spreadsheet       |
// Texts that spell dates are read day first ("1/3/2020" is 1 March), as the
// study writes them, where an English Excel or LibreOffice reads 3 January.
#include <gtest/gtest.h>

#include "calc/functions/number_format.h"
#include "calc/testing/function_cases.h"
#include "calc/testing/print_value.h"
#include "calc/testing/fake_range.h"

namespace kalvora::calc {
namespace {

using testing::call;
using testing::call_value;
using testing::column_arg;
using testing::describe;
using testing::range_arg;
using testing::v;

using Case = testing::FunctionCase;

void check(const std::vector<Case>& cases, bool date1904 = false) {
  testing::check_function_cases(cases, date1904);
}

TEST(TextFunctions, CutAndMeasureByCharacters) {
  check({
      {"LEN", "LEN", {v("abc")}, 3.0},
      {"LEN of accented letters", "LEN", {v("école")}, 5.0},
      {"LEN of an emoji counts two units", "LEN", {v("a\xF0\x9F\x98\x80")}, 3.0},
      {"LEN of a number as General shows it", "LEN", {v(123.456)}, 7.0},
      {"LEN of TRUE", "LEN", {v(true)}, 4.0},
      {"LEN of a blank", "LEN", {v(Value())}, 0.0},
      {"LEN of an error", "LEN", {v(ErrorCode::kNA)}, ErrorCode::kNA},
      {"LEFT default one", "LEFT", {v("abc")}, "a"},
      {"LEFT", "LEFT", {v("école"), v(2)}, "éc"},
      {"LEFT empty count", "LEFT", {v("abc"), Arg::missing()}, ""},
      {"LEFT past the end", "LEFT", {v("abc"), v(10)}, "abc"},
      {"LEFT negative", "LEFT", {v("abc"), v(-1)}, ErrorCode::kValue},
      {"LEFT of a number", "LEFT", {v(2020.5), v(4)}, "2020"},
      {"LEFT count error", "LEFT", {v("abc"), v(ErrorCode::kDiv0)}, ErrorCode::kDiv0},
      {"RIGHT", "RIGHT", {v("abcdef"), v(2)}, "ef"},
      {"RIGHT past the start", "RIGHT", {v("abc"), v(5)}, "abc"},
      {"RIGHT count as text", "RIGHT", {v("abc"), v("2")}, "bc"},
      {"MID", "MID", {v("abcdef"), v(3), v(2)}, "cd"},
      {"MID past the end", "MID", {v("abcdef"), v(3), v(10)}, "cdef"},
      {"MID start past the end", "MID", {v("abc"), v(5), v(1)}, ""},
      {"MID start zero", "MID", {v("abc"), v(0), v(1)}, ErrorCode::kValue},
      {"MID negative count", "MID", {v("abc"), v(1), v(-1)}, ErrorCode::kValue},
      {"MID truncates", "MID", {v("abcdef"), v(2.9), v(2.9)}, "bc"},
      {"REPLACE", "REPLACE", {v("abcdef"), v(2), v(3), v("X")}, "aXef"},
      {"REPLACE past the end appends", "REPLACE", {v("abc"), v(5), v(1), v("X")}, "abcX"},
      {"REPLACE start zero", "REPLACE", {v("abc"), v(0), v(1), v("X")}, ErrorCode::kValue},
      {"REPT", "REPT", {v("ab"), v(3)}, "ababab"},
      {"REPT zero", "REPT", {v("ab"), v(0)}, ""},
      {"REPT negative", "REPT", {v("ab"), v(-1)}, ErrorCode::kValue},
      {"REPT past a cell's length", "REPT", {v("ab"), v(20000)}, ErrorCode::kValue},
  });
}

TEST(TextFunctions, ChangeCaseAndClean) {
  check({
      {"UPPER", "UPPER", {v("straße école")}, "STRAßE ÉCOLE"},
      {"LOWER", "LOWER", {v("ÀÉÎ Abc")}, "àéî abc"},
      {"UPPER of TRUE", "UPPER", {v(true)}, "TRUE"},
      {"PROPER", "PROPER", {v("2-way it's ÉCOLE du NORD")}, "2-Way It'S École Du Nord"},
      {"PROPER after digits", "PROPER", {v("123abc")}, "123Abc"},
      {"TRIM", "TRIM", {v("  a   b  ")}, "a b"},
      {"TRIM keeps a no-break space", "TRIM", {v("a\xC2\xA0 b")}, "a\xC2\xA0 b"},
      {"CLEAN", "CLEAN", {v("a\tb\nc\x7f")}, "abc\x7f"},
      {"EXACT is case-sensitive", "EXACT", {v("a"), v("A")}, false},
      {"EXACT number and text", "EXACT", {v(1.5), v("1.5")}, true},
      {"EXACT error", "EXACT", {v("a"), v(ErrorCode::kNA)}, ErrorCode::kNA},
  });
}

TEST(TextFunctions, JoinValues) {
  const Arg cells = range_arg({{"a", Value()}, {1.5, true}});
  const Arg with_error = column_arg({"a", ErrorCode::kRef});
  check({
      {"CONCAT over a range", "CONCAT", {v("<"), cells, v(">")}, "<a1.5TRUE>"},
      {"CONCAT of an error", "CONCAT", {v("x"), with_error}, ErrorCode::kRef},
      {"CONCAT of an array", "CONCAT", {Arg::of(Array{1, 2, {"x", 2}})}, "x2"},
      {"CONCATENATE", "CONCATENATE", {v("a"), v(1), v(false)}, "a1FALSE"},
      {"CONCATENATE of a blank", "CONCATENATE", {v("a"), v(Value()), v("b")}, "ab"},
      {"CONCATENATE error", "CONCATENATE", {v("a"), v(ErrorCode::kDiv0)}, ErrorCode::kDiv0},
      {"TEXTJOIN keeps empties", "TEXTJOIN", {v(","), v(false), cells}, "a,,1.5,TRUE"},
      {"TEXTJOIN skips empties", "TEXTJOIN", {v(","), v(true), cells, v("")}, "a,1.5,TRUE"},
      {"TEXTJOIN cycles its delimiters",
       "TEXTJOIN",
       {Arg::of(Array{1, 2, {",", ";"}}), v(true), v("a"), v("b"), v("c"), v("d")},
       "a,b;c,d"},
      {"TEXTJOIN error", "TEXTJOIN", {v(","), v(true), with_error}, ErrorCode::kRef},
      {"TEXTJOIN bad flag", "TEXTJOIN", {v(","), v("maybe"), v("a")}, ErrorCode::kValue},
      {"TEXTJOIN past a cell's length",
       "TEXTJOIN",
       {v(std::string(20000, 'x')), v(false), v("a"), v("b"), v("c")},
       ErrorCode::kValue},
  });
}

TEST(TextFunctions, FindAndSubstitute) {
  check({
      {"FIND", "FIND", {v("b"), v("abcb")}, 2.0},
      {"FIND from a start", "FIND", {v("b"), v("abcb"), v(3)}, 4.0},
      {"FIND is case-sensitive", "FIND", {v("B"), v("abc")}, ErrorCode::kValue},
      {"FIND takes * literally", "FIND", {v("*"), v("a*b")}, 2.0},
      {"FIND empty text", "FIND", {v(""), v("abc"), v(2)}, 2.0},
      {"FIND start zero", "FIND", {v("a"), v("abc"), v(0)}, ErrorCode::kValue},
      {"FIND start past the end", "FIND", {v("a"), v("abc"), v(4)}, ErrorCode::kValue},
      {"FIND counts units", "FIND", {v("x"), v("\xF0\x9F\x98\x80x")}, 3.0},
      {"SEARCH ignores case", "SEARCH", {v("B"), v("abcb"), v(3)}, 4.0},
      {"SEARCH accented", "SEARCH", {v("É"), v("école")}, 1.0},
      {"SEARCH star", "SEARCH", {v("a*c"), v("xxabcbc")}, 3.0},
      {"SEARCH question mark", "SEARCH", {v("?b"), v("abc")}, 1.0},
      {"SEARCH escaped star", "SEARCH", {v("~*"), v("a*b")}, 2.0},
      {"SEARCH escaped tilde", "SEARCH", {v("~~"), v("a~b")}, 2.0},
      {"SEARCH no match", "SEARCH", {v("z*"), v("abc")}, ErrorCode::kValue},
      {"SEARCH star needs the rest", "SEARCH", {v("a*z"), v("abc")}, ErrorCode::kValue},
      {"SEARCH of a number", "SEARCH", {v(5), v("a5")}, 2.0},
      {"SUBSTITUTE all", "SUBSTITUTE", {v("a.b.c"), v("."), v("")}, "abc"},
      {"SUBSTITUTE one instance", "SUBSTITUTE", {v("aaa"), v("a"), v("b"), v(2)}, "aba"},
      {"SUBSTITUTE missing instance", "SUBSTITUTE", {v("aaa"), v("a"), v("b"), v(5)}, "aaa"},
      {"SUBSTITUTE instance zero",
       "SUBSTITUTE",
       {v("aaa"), v("a"), v("b"), v(0)},
       ErrorCode::kValue},
      {"SUBSTITUTE is case-sensitive", "SUBSTITUTE", {v("Aa"), v("a"), v("x")}, "Ax"},
      {"SUBSTITUTE empty old", "SUBSTITUTE", {v("abc"), v(""), v("x")}, "abc"},
  });
}

TEST(TextFunctions, ValueReadsTypedNumbersDatesAndTimes) {
  check({
      {"number text", "VALUE", {v(" 12.5 ")}, 12.5},
      {"number", "VALUE", {v(3)}, 3.0},
      {"blank", "VALUE", {v(Value())}, 0.0},
      {"percent", "VALUE", {v("50%")}, 0.5},
      {"parentheses", "VALUE", {v("(12)")}, -12.0},
      {"thousands", "VALUE", {v("1,234,567.5")}, 1234567.5},
      {"bad thousands", "VALUE", {v("12,34")}, ErrorCode::kValue},
      {"date", "VALUE", {v("2020-03-01")}, 43891.0},
      {"date with a month name", "VALUE", {v("1 Mar 2020")}, 43891.0},
      {"time", "VALUE", {v("12:30")}, 0.5 + 1.0 / 48},
      {"afternoon", "VALUE", {v("1:45 PM")}, (13 * 60 + 45) / 1440.0},
      {"text", "VALUE", {v("abc")}, ErrorCode::kValue},
      {"boolean", "VALUE", {v(true)}, ErrorCode::kValue},
      {"error", "VALUE", {v(ErrorCode::kNum)}, ErrorCode::kNum},
  });
  check({{"date in the 1904 system", "VALUE", {v("2020-03-01")}, 43891.0 - 1462}}, true);
}

TEST(TextFunctions, MapOverArrays) {
  const Arg result = call("LEN", {Arg::of(Array{1, 2, {"a", "bb"}})});
  ASSERT_TRUE(result.is_array());
  EXPECT_EQ(result.array->values, (std::vector<Value>{1, 2}));
  const Arg lefts =
      call("LEFT", {Arg::of(Array{2, 1, {"abc", "de"}}), Arg::of(Array{1, 2, {1, 2}})});
  ASSERT_TRUE(lefts.is_array());
  EXPECT_EQ(lefts.array->values, (std::vector<Value>{"a", "ab", "d", "de"}));
}

TEST(TextFunction, FormatsNumbers) {
  struct FormatCase {
    double number;
    std::string format, expected;
  };
  const FormatCase cases[] = {
      {1234.5678, "0", "1235"},
      {-0.4, "0", "0"},
      {1234.5678, "0.00", "1234.57"},
      {2.675, "0.00", "2.68"},
      {1.005, "0.00", "1.01"},
      {-0.001, "0.00", "0.00"},
      {1234567.891, "#,##0", "1,234,568"},
      {0, "#,##0", "0"},
      {1234567.891, "#,##0.00", "1,234,567.89"},
      {-1234.5, "#,##0.00", "-1,234.50"},
      {5, "0,000", "0,005"},
      {0.256, "0%", "26%"},
      {0.256, "0.0%", "25.6%"},
      {0.005, "0.0%", "0.5%"},
      {12345, "0.00E+00", "1.23E+04"},
      {0.00012345, "0.00E+00", "1.23E-04"},
      {-12345, "0.00E+00", "-1.23E+04"},
      {9.999, "0.00E+00", "1.00E+01"},
      {0, "0.00E+00", "0.00E+00"},
      {1, "0.00E-00", "1.00E00"},
      {12345, "##0.0E+0", "12.3E+3"},
      {5, "#.##", "5."},
      {0.5, "#.##", ".5"},
      {5, "0.0?", "5.0 "},
      {7.5, "??.?", " 7.5"},
      {7, "00", "07"},
      {1234, "000-00", "012-34"},
      {1234, "0,", "1"},
      {123456789, "#,##0,,", "123"},
      {1234567, "0.0,,", "1.2"},
      {1e20, "0", "100000000000000000000"},
      {5, "General", "5"},
      {12, "@", "12"},
      {5, "0 \"pts\"", "5 pts"},
      {5, "\\$0", "$5"},
      {-5, "$0", "-$5"},
      {1234.5, "$#,##0.00", "$1,234.50"},
      {1234.5, "#,##0.00 \xE2\x82\xAC", "1,234.50 \xE2\x82\xAC"},
      {1234.5, "[$\xE2\x82\xAC-40C] #,##0", "\xE2\x82\xAC 1,235"},
      {-5, "[Red]0;[Blue](0)", "(5)"},
      {-5, "0;(0)", "(5)"},
      {5, "0;(0)", "5"},
      {0, "0;-0;\"zero\"", "zero"},
      {0, "0;-0;", ""},
      {3, "0_);(0)", "3 "},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format + " of " + std::to_string(c.number));
    EXPECT_EQ(call_value("TEXT", {v(c.number), v(c.format)}), Value(c.expected));
  }
}

TEST(TextFunction, FormatsDatesAndTimesInBothSystems) {
  struct FormatCase {
    double serial1900;  // the same moment is 1462 less in the 1904 system
    std::string format, expected;
  };
  const FormatCase cases[] = {
      {43891.75, "dd/mm/yyyy hh:mm", "01/03/2020 18:00"},
      {43895, "d/m/yy", "5/3/20"},
      {43891, "yyyy-mm-dd", "2020-03-01"},
      {43895, "mmm", "Mar"},
      {43895, "mmmm", "March"},
      {43895, "mmmmm", "M"},
      {43891, "dddd d mmmm yyyy", "Sunday 1 March 2020"},
      {43891, "ddd", "Sun"},
      {43891.5, "dd/mm/yyyy hh:mm:ss AM/PM", "01/03/2020 12:00:00 PM"},
      {43891.25, "h AM/PM", "6 AM"},
      {43891.25, "h a/p", "6 a"},
      {43891.75, "hh:mm", "18:00"},
      {43891 + 0.5 + 30.0 / 86400, "hh:mm:ss", "12:00:30"},
      {43891 + 14.0 / 24, "h:mm", "14:00"},
      {43891.99999999, "hh:mm:ss", "00:00:00"},
      {43891.99999999, "yyyy-mm-dd hh:mm", "2020-03-02 00:00"},
      {45000.123456, "hh:mm:ss.00", "02:57:46.60"},
      {43891, "\"le \"d\\/m", "le 1/3"},
  };
  for (const FormatCase& c : cases) {
    for (bool date1904 : {false, true}) {
      SCOPED_TRACE(c.format + (date1904 ? " (1904)" : " (1900)"));
      const double serial = c.serial1900 - (date1904 ? 1462 : 0);
      const Value got = call_value("TEXT", {v(serial), v(c.format)}, date1904);
      EXPECT_EQ(got, Value(c.expected)) << describe(got);
    }
  }
}

TEST(TextFunction, FormatsDurationsAndTheEdgesOfTheCalendar) {
  struct FormatCase {
    double number;
    std::string format;
    bool date1904;
    Value expected;
  };
  const FormatCase cases[] = {
      {1.5, "[h]:mm", false, "36:00"},
      {3.25, "[mm]:ss", false, "4680:00"},
      {0.5, "h:mm AM/PM", false, "12:00 PM"},
      {1, "yyyy-mm-dd", false, "1900-01-01"},
      {60, "yyyy-mm-dd", false, "1900-02-29"},
      {61, "yyyy-mm-dd ddd", false, "1900-03-01 Thu"},
      {0, "yyyy-mm-dd", false, "1900-01-00"},
      {0, "yyyy-mm-dd ddd", true, "1904-01-01 Fri"},
      {-1, "yyyy-mm-dd", false, ErrorCode::kValue},
      {2958466, "yyyy", false, ErrorCode::kValue},
      {1e300, "0%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%", false, ErrorCode::kValue},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format + " of " + std::to_string(c.number));
    const Value got = call_value("TEXT", {v(c.number), v(c.format)}, c.date1904);
    EXPECT_EQ(got, c.expected) << describe(got);
  }
}

TEST(TextFunction, FormatsFractions) {
  struct FormatCase {
    double number;
    std::string format, expected;
  };
  const FormatCase cases[] = {
      {1.25, "# ?/?", "1 1/4"},
      {-1.25, "# ?/?", "-1 1/4"},
      {0.5, "# ?/?", " 1/2"},  // no whole part under #, its space stays
      {0.5, "0 ?/?", "0 1/2"},
      {0.5, "? ?/?", "  1/2"},
      {0.28, "# ?/?", " 2/7"},  // the closest with one digit, not 1/4
      {0.333, "# ??/??", "  1/3 "},  // ? pads the numerator left, the denominator right
      {3.14159, "# ??/??", "3 14/99"},
      {3.14159, "# ???/???", "3  16/113"},
      {0.123456, "# ????/????", " 1229/9955"},
      {2, "# ?/?", "2    "},  // a zero fraction is blank under ?
      {0, "# ?/?", "0    "},  // and a zero whole shows then, even under #
      {0.01, "# ?/?", "0    "},
      {0.99, "# ?/?", "1    "},  // rounds up into the whole part
      {1e6, "# ?/?", "1000000    "},
      {1.25, "?/8", "10/8"},  // without a whole part the numerator takes it
      {1.3, "?/8", "10/8"},
      {1.5, "# ?/4", "1 2/4"},  // a fixed denominator is kept, not reduced
      {1.25, "0 #/100", "1 25/100"},
      {1.25, "?/?", "5/4"},
      {-1.25, "?/?", "-5/4"},
      {2, "?/?", "2/1"},
      {10.5, "??/??", "21/2 "},
      {-1.5, "# ?/?;(# ?/?)", "(1 1/2)"},
      {0.75, "# ?/? \"in\"", " 3/4 in"},
      {0.3, "0 ?/? \"x\"", "0 2/7 x"},
      {2.5, "#\" and \"?/?", "2 and 1/2"},
      {12345.5, "#,### ?/?", "12,345 1/2"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format + " of " + std::to_string(c.number));
    const Value got = call_value("TEXT", {v(c.number), v(c.format)});
    EXPECT_EQ(got, Value(c.expected)) << describe(got);
  }
}

TEST(TextFunction, ChoosesTheSectionByItsCondition) {
  struct FormatCase {
    double number;
    std::string format, expected;
  };
  const std::string phone = "[<=9999999]###-####;(###) ###-####";
  const FormatCase cases[] = {
      {5, "[>100]0;[<0]-0.0;0.0", "5.0"},  // neither condition: the third section
      {150, "[>100]0;[<0]-0.0;0.0", "150"},
      {5551234, phone, "555-1234"},
      {5555551234, phone, "(555) 555-1234"},
      {9999999, phone, "999-9999"},
      {50, "[<=100]\"low\";[>100]\"high\"", "low"},
      {150, "[<=100]0;[>100]\"high\"", "high"},
      {5, "[=5]\"five\";0", "five"},
      {5, "[<>5]\"not\";0", "5"},
      {6, "[<>5]\"not\";0", "not"},
      {5, "[>=5]0.0", "5.0"},
      {5, "[>5]0.0", "5"},  // no section: General
      {0.5, "[<1]0.00;0", "0.50"},
      {0.5, "[<1.5]0.00;0", "0.50"},
      {20, "[>100]0;[>50]0.0;0.00", "20.00"},
      {0, "[>0]0;[<0]0;\"z\"", "z"},
      {5, "[>10]0;0;\"rest\"", "rest"},  // the second section is the negatives'
      {0, "[>10]0;0;\"rest\"", "rest"},
      {-3, "[>10]0;0;\"rest\"", "3"},
      {-3, "[>10]0;(0);\"rest\";@", "(3)"},
      {12, "[>10]0;0", "12"},
      {5, "[Red][>10]0;[Blue]0.0", "5.0"},
      {5, "[>-1e1]0.0;0", "5.0"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format + " of " + std::to_string(c.number));
    const Value got = call_value("TEXT", {v(c.number), v(c.format)});
    EXPECT_EQ(got, Value(c.expected)) << describe(got);
  }
}

TEST(TextFunction, ReadsTheLocaleOfAFormat) {
  struct FormatCase {
    std::string format, expected;
  };
  const FormatCase cases[] = {
      {"[$-40C]dd/mm/yyyy", "01/03/2020"},  // no names: the same in French
      {"[$-809]d mmmm yyyy", "1 March 2020"},
      {"[$-409]h AM/PM", "12 AM"},
      {"[$\xE2\x82\xAC-40C]0", "\xE2\x82\xAC" "43891"},
      {"[Color10]0", "43891"},
      {"[red]0", "43891"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format);
    const Value got = call_value("TEXT", {v(43891), v(c.format)});
    EXPECT_EQ(got, Value(c.expected)) << describe(got);
  }
}

// Each case here would otherwise be a text Excel may not show: the cell is
// left to the spreadsheet, and a format Excel rejects stays #VALUE! (above).
TEST(TextFunction, LeavesFormatsWhoseTextItDoesNotKnowToTheSpreadsheet) {
  struct FormatCase {
    double number;
    std::string format, why;
  };
  const FormatCase cases[] = {
      {43891, "jj/mm/aaaa", "French codes, read by a French Excel"},
      {5, "0 \"x\"z", "a letter without quotes"},
      {43891, "[$-40C]mmmm", "a French month name"},
      {43891, "[$-fr-FR]ddd", "a French day name"},
      {43891, "[$-en-GB]ddd", "a locale as a tag, which LibreOffice rejects"},
      {43891, "[$-40C]h AM/PM", "a French AM/PM"},
      {43891, "[$-F800]dddd, mmmm dd, yyyy", "the system's long date"},
      {43891, "[$-x-sysdate]dddd", "the same"},
      {43891, "[$-1010409]yyyy", "another calendar"},
      {5, "[DBNum1]0", "another numeral system"},
      {-5, "[>100]0;[<0]-0.0;0.0", "a minus under conditions"},
      {-5, "[>100]0;[<0]0.0;0.0", "the same"},
      {-5, "[>100]0;0.0", "the same"},
      {-5, "[<0]0;0", "the same"},
      {-5, "[>100]0;[>50]0.0;0.00", "the same"},
      {-5, "[>10]0", "the same"},
      {50, "[>100]0;[<0]0", "no condition holds: Excel fills the cell with #"},
      {5, "0;[<0]0", "a condition on the second section only"},
      {5, "0;0;[=5]0", "a condition on the third"},
      {5, "[>abc]0", "a condition not read"},
      {5, "[>0x1]0", "the same"},
      {5, "[> 1]0", "the same"},
      {2, "0 #/100", "a zero fraction under #"},
      {2, "# #/#", "the same"},
      {1.9999, "# ?/8", "a zero fraction over a fixed denominator"},
      {0, "?/?", "a zero fraction without a whole part"},
      {-0.5, "# ?/?", "a minus before an empty whole part"},
      {1.5, "0 00/00", "0 placeholders in a denominator"},
      {1.5, "# ?/04", "a placeholder or a fixed 4"},
      {0.2, "0 ?/?%", "a percent beside a fraction"},
      {1.5, "# ?/?/?", "two bars"},
      {1.5, "# ?????/?????", "five denominator digits"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format + " of " + std::to_string(c.number) + ": " + c.why);
    EXPECT_THROW(call_value("TEXT", {v(c.number), v(c.format)}), CaseNotComputed);
  }
}

TEST(TextFunction, TakesTextsBooleansAndErrors) {
  check({
      {"a text is shown as it is", "TEXT", {v("abc"), v("0.00")}, "abc"},
      {"a text through the text section", "TEXT", {v("abc"), v("0;0;0;\"<\"@\">\"")}, "<abc>"},
      {"a text through @", "TEXT", {v("abc"), v("@ x")}, "abc x"},
      {"a numeric text is a number", "TEXT", {v("12"), v("0.00")}, "12.00"},
      {"a date text is a date", "TEXT", {v("2020-03-01"), v("d mmm")}, "1 Mar"},
      {"a boolean", "TEXT", {v(true), v("0")}, "TRUE"},
      {"a blank is 0", "TEXT", {v(Value()), v("0.0")}, "0.0"},
      {"an error", "TEXT", {v(ErrorCode::kNA), v("0")}, ErrorCode::kNA},
      {"a format error", "TEXT", {v(1), v(ErrorCode::kDiv0)}, ErrorCode::kDiv0},
      {"an empty format", "TEXT", {v(123), v("")}, ""},
  });
}

}  // namespace
}  // namespace kalvora::calc
