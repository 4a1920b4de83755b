#include "foundations/json_reader.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "foundations/atomic_file.h"
#include "foundations/errors.h"
#include "foundations/test_dir.h"

namespace kalvora::foundations {
namespace {

// Same tree, same member order, same number kinds, floats bit for bit (so
// -0.0 and 0.0 differ).
void expect_same_tree(const Json& ours, const Json& theirs, const std::string& where = "$") {
  ASSERT_EQ(ours.type(), theirs.type()) << where;
  switch (ours.type()) {
    case Json::value_t::object: {
      ASSERT_EQ(ours.size(), theirs.size()) << where;
      auto a = ours.begin();
      auto b = theirs.begin();
      for (; a != ours.end(); ++a, ++b) {
        ASSERT_EQ(a.key(), b.key()) << where;
        expect_same_tree(*a, *b, where + "." + a.key());
      }
      break;
    }
    case Json::value_t::array:
      ASSERT_EQ(ours.size(), theirs.size()) << where;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        expect_same_tree(ours[i], theirs[i], where + "[" + std::to_string(i) + "]");
      }
      break;
    case Json::value_t::number_float:
      EXPECT_EQ(std::bit_cast<std::uint64_t>(ours.get<double>()),
                std::bit_cast<std::uint64_t>(theirs.get<double>()))
          << where << ": " << ours.get<double>() << " vs " << theirs.get<double>();
      break;
    default: EXPECT_EQ(ours, theirs) << where;
  }
}

TEST(ReadJson, BuildsWhatNlohmannBuilds) {
  const std::string cases[] = {
      "0", "-0", "-0.0", "0.0", "1", "-1", "3.0", "1e2", "1E+2", "1e-2", "-1.5E-3", "0.1",
      "123456.789", "0e0", "18446744073709551615", "18446744073709551616",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "-18446744073709551616", "123456789012345678901234567890",
      "1e-400", "-1e-400", "4.9e-324", "2.2250738585072011e-308", "1.7976931348623157e308",
      "0.30000000000000004", "1.00000000000000011102230246251565404236316680908203125",
      "true", "false", "null", "[]", "{}", " \t\n\r[ ] \n", "[[[]],[{}]]",
      R"("")", R"("plain ascii text longer than a word")", R"("\"\\\/\b\f\n\r\t")",
      R"("\u00e9\u20AC\u0000\u001f\u007F")", R"("\ud83d\ude00 and \uD834\uDD1E")",
      "\"Hôpital Nord – 😀 ܐ 中\"", R"("abcdefg\"hijklmnop\\qrstuvw\nxyz")",
      R"("12345678\u0041")", "\"1234567é\"", "\"12345678é\"",
      R"({"b": 3, "a": 3.0, "c": 1e2, "b": 4})", R"({"a": {"a": {"a": [1, {"a": null}]}}})",
      R"({"x": 1, "x": {"y": 2}, "x": [3]})", R"({"": 1, "\u0061": 2, "a": 3})",
      "\xEF\xBB\xBF{\"bom\": true}", "\xEF\xBB\xBF 7 ",
      R"([1, -2, 3.5, "four", true, false, null, {"five": [6]}])",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    expect_same_tree(read_json(text), Json::parse(text));
  }
}

TEST(ReadJson, RejectsMalformedTextSayingWhere) {
  struct Case {
    std::string text;
    int line, column;
  };
  const Case cases[] = {
      {"", 1, 1},
      {"   ", 1, 4},
      {"[1, 2", 1, 6},
      {R"({"a" 1})", 1, 6},
      {R"({"a":1,})", 1, 8},
      {R"({"a"})", 1, 5},
      {R"({"a":1 "b":2})", 1, 8},
      {"{1:2}", 1, 2},
      {"[1,]", 1, 4},
      {"[1 2]", 1, 4},
      {"01", 1, 2},
      {"1.", 1, 3},
      {"1.e5", 1, 3},
      {"1e5.0", 1, 4},
      {".5", 1, 1},
      {"+1", 1, 1},
      {"-", 1, 2},
      {"[-a]", 1, 3},
      {"1e", 1, 3},
      {"1e+", 1, 4},
      {"tru", 1, 1},
      {"nulL", 1, 1},
      {"NaN", 1, 1},
      {"'a'", 1, 1},
      {"\"abc", 1, 1},
      {"\"abcdefghijklmnop", 1, 1},
      {"[\"a\\", 1, 4},
      {R"("a\x")", 1, 3},
      {R"("\u12")", 1, 2},
      {R"("\u12g4")", 1, 2},
      {R"("\ud800")", 1, 2},
      {R"("\udc00")", 1, 2},
      {R"("\ud800\u0041")", 1, 2},
      {"\"a\tb\"", 1, 3},
      {"\"\x01\"", 1, 2},
      {"\"abcdefghij\x1f klm\"", 1, 12},
      {"\"\xC0\xAF\"", 1, 2},
      {"\"\xED\xA0\x80\"", 1, 2},
      {"\"\xF4\x90\x80\x80\"", 1, 2},
      {"\"\xE2\x82\"", 1, 2},
      {"\"\x80\"", 1, 2},
      {"\"abcdefgh\xFF\"", 1, 10},
      {"[1]x", 1, 4},
      {"{\"a\":1}\n}", 2, 1},
      {"{\n  \"a\": [1,\n    2,,\n]}", 3, 7},
      {"[\r\n1,\r\n]", 3, 1},
      {"\xEF\xBB", 1, 1},
      {"[\xEF\xBB\xBF" "1]", 1, 2},
      {std::string("[1,\0]", 5), 1, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_FALSE(Json::accept(c.text)) << "nlohmann must reject it too";
    try {
      read_json(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const JsonParseError& e) {
      std::string where = "parse error at line " + std::to_string(c.line) + ", column " +
                          std::to_string(c.column) + ": ";
      EXPECT_EQ(std::string(e.what()).rfind(where, 0), 0u) << e.what();
    }
  }
}

TEST(ReadJson, RepeatedMemberKeepsFirstPlaceAndLastValue) {
  // Small objects check names linearly, large ones through an index.
  for (int size : {3, 64, 65, 300}) {
    SCOPED_TRACE(size);
    std::string text = "{";
    for (int i = 0; i < size; ++i) text += "\"k" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
    text += R"("k0": "last", "k2": [2], "k\u0031": {"one": 1}, "new": null})";
    Json ours = read_json(text);
    expect_same_tree(ours, Json::parse(text));
    EXPECT_EQ(ours.size(), static_cast<std::size_t>(size) + 1);
    EXPECT_EQ(ours.begin().key(), "k0");
    EXPECT_EQ(ours["k0"], "last");
  }
}

TEST(ReadJson, RefusesNestingBeyondTheLimitWithoutExhaustingTheStack) {
  auto nested = [](int depth, std::string_view open, std::string_view close) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += open;
    text += "1";
    for (int i = 0; i < depth; ++i) text += close;
    return text;
  };
  EXPECT_NO_THROW(read_json(nested(JSON_MAX_DEPTH, "[", "]")));
  EXPECT_NO_THROW(read_json(nested(JSON_MAX_DEPTH, R"({"a":)", "}")));
  for (int depth : {JSON_MAX_DEPTH + 1, 1000000}) {
    SCOPED_TRACE(depth);
    for (auto [open, close] : {std::pair{"[", "]"}, std::pair{R"({"a":[)", "]}"}}) {
      try {
        read_json(nested(depth, open, close));
        ADD_FAILURE() << "accepted";
      } catch (const JsonParseError& e) {
        EXPECT_NE(std::string(e.what()).find("nesting deeper than 512"), std::string::npos)
            << e.what();
      }
    }
  }
}

TEST(ReadJson, RefusesNumbersBeyondADoubleWhereNlohmannThrowsOutOfRange) {
  const std::string cases[] = {"1e400", "-1e400", "[1.8e308]", "1" + std::string(400, '0')};
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Json::parse(text), Json::out_of_range);
    try {
      read_json(text);
      ADD_FAILURE() << "accepted";
    } catch (const JsonParseError& e) {
      EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
    }
  }
}

// Random documents, valid or with one byte changed: wherever nlohmann builds
// a value we must build the same one, and wherever it refuses we must too.
class RandomJsonText {
 public:
  explicit RandomJsonText(std::uint64_t seed) : rng_(seed) {}

  std::string document() {
    out_.clear();
    space();
    value(0);
    space();
    if (below(2) == 0) mutate();
    return out_;
  }

 private:
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

  void space() {
    static const char* SPACES[] = {"", "", " ", "\n    ", "\t", "\r\n", "  "};
    out_ += SPACES[below(std::size(SPACES))];
  }

  void value(int depth) {
    switch (below(depth < 5 ? 8 : 6)) {
      case 0: out_ += below(2) ? "true" : below(2) ? "false" : "null"; break;
      case 1:
      case 2: number(); break;
      case 3:
      case 4:
      case 5: string(); break;
      case 6: array(depth + 1); break;
      default: object(depth + 1);
    }
  }

  void digits(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) out_.push_back(static_cast<char>('0' + below(10)));
  }

  void number() {
    if (below(3) == 0) out_ += '-';
    if (below(4) == 0) {
      out_ += '0';
    } else {
      out_.push_back(static_cast<char>('1' + below(9)));
      digits(below(3) == 0 ? below(25) : below(6));
    }
    if (below(3) == 0) out_ += '.', digits(1 + below(18));
    if (below(4) == 0) {
      out_ += "eE"[below(2)];
      if (below(2)) out_ += "+-"[below(2)];
      out_ += std::to_string(below(below(4) == 0 ? 400 : 30));
    }
  }

  void string() {
    static const char* PIECES[] = {
        "a", "Field_12_", "patient ", "é", "Hôpital", "€", "😀", "中文", "\\\"", "\\\\", "\\/",
        "\\b", "\\f", "\\n", "\\r", "\\t", "\\u00e9", "\\u0000", "\\u20AC", "\\ud83d\\ude00",
        "\\uFFFF", "0123456789", "N/A"};
    out_ += '"';
    for (std::size_t n = below(8); n > 0; --n) out_ += PIECES[below(std::size(PIECES))];
    out_ += '"';
  }

  void array(int depth) {
    out_ += '[';
    space();
    for (std::size_t n = below(6), i = 0; i < n; ++i) {
      if (i > 0) out_ += ',', space();
      value(depth);
      space();
    }
    out_ += ']';
  }

  void object(int depth) {
    out_ += '{';
    space();
    // Now and then an object large enough for the name index, with repeats.
    std::size_t n = below(10) == 0 ? 60 + below(30) : below(6);
    std::size_t names = n < 10 ? 4 : 100;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) out_ += ',', space();
      out_ += "\"k" + std::to_string(below(names)) + '"';
      space();
      out_ += ':';
      space();
      value(depth);
      space();
    }
    out_ += '}';
  }

  void mutate() {
    static const char BYTES[] = {'"', '\\', ',', ':', '[', ']', '{', '}', '0', '-', 'e', '.', ' ',
                                 '\x01', '\xC3', '\x80', 'u', 'x', '\xED', '\xF4'};
    if (out_.empty()) return;
    std::size_t at = below(out_.size());
    char byte = BYTES[below(sizeof BYTES)];
    switch (below(3)) {
      case 0: out_[at] = byte; break;
      case 1: out_.insert(at, 1, byte); break;
      default: out_.erase(at, 1);
    }
  }

  std::mt19937_64 rng_;
  std::string out_;
};

TEST(ReadJson, AgreesWithNlohmannOnRandomDocuments) {
  RandomJsonText random(20240615);
  int accepted = 0, refused = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string text = random.document();
    SCOPED_TRACE(text);
    Json theirs;
    try {
      theirs = Json::parse(text);
    } catch (const Json::exception&) {
      ++refused;
      EXPECT_THROW(read_json(text), JsonParseError);
      continue;
    }
    ++accepted;
    Json ours;
    ASSERT_NO_THROW(ours = read_json(text));
    expect_same_tree(ours, theirs);
    if (HasFailure()) return;
  }
  // The generator must exercise both sides.
  EXPECT_GT(accepted, 1000);
  EXPECT_GT(refused, 500);
}

// check_json must accept and refuse exactly what read_json does, with the
// same message, and hand back array elements that read as the array's.
TEST(CheckJson, JudgesEveryTextAsReadJsonDoes) {
  RandomJsonText random(20261215);
  std::vector<std::string> texts;
  for (int i = 0; i < 4000; ++i) texts.push_back(random.document());
  for (std::string text : {"[1e400]", "[-1e400, 2]", "[-9223372036854775809]", "[1e-400]",
                           "[\"\\ud800\"]", " [ ] ", "[[1],{\"a\":[2]}]"}) {
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string read_error, check_error;
    Json value;
    try {
      value = read_json(text);
    } catch (const JsonParseError& e) {
      read_error = e.what();
    }
    JsonOutline outline;
    const std::vector<std::string_view>& elements = outline.elements;
    bool is_array = false;
    try {
      is_array = check_json(text, &outline);
    } catch (const JsonParseError& e) {
      check_error = e.what();
    }
    ASSERT_EQ(check_error, read_error);
    if (!read_error.empty()) continue;
    ASSERT_EQ(is_array, value.is_array());
    ASSERT_EQ(elements.size(), is_array ? value.size() : 0u);
    ASSERT_EQ(outline.first_member.size(), is_array ? elements.size() + 1 : 0u);
    for (std::size_t i = 0; i < elements.size(); ++i) {
      expect_same_tree(read_json(elements[i]), value[i]);
      // Every member listed, in order; the last of a repeated name holds the value.
      const std::size_t first = outline.first_member[i], end = outline.first_member[i + 1];
      Json members = Json::object();
      for (std::size_t m = first; m < end; ++m) {
        const JsonOutline::Member& member = outline.members[m];
        members[read_json("\"" + std::string(member.written_name) + "\"").get<std::string>()] =
            read_json(member.value);
      }
      if (value[i].is_object()) {
        expect_same_tree(members, value[i]);
      } else {
        EXPECT_EQ(end, first);
      }
    }
    if (HasFailure()) return;
  }
}

void write_text(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(ParseJsonFile, ReadsAFileAndFailsAsParsingItsTextWould) {
  TestDir dir;
  std::string path = dir.file("kalvora_inclusions.json");
  write_text(path, "\xEF\xBB\xBF[{\"a\": 1, \"b\": [2.5, \"é\"]}]\n");
  expect_same_tree(parse_json_file(path), Json::parse(R"([{"a": 1, "b": [2.5, "é"]}])"));

  try {
    parse_json_file(dir.file("missing.json"));
    ADD_FAILURE() << "no error";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find(dir.file("missing.json")), std::string::npos) << e.what();
  }
  for (std::string_view text : {"", "[1,\n2,]"}) {
    SCOPED_TRACE(text);
    write_text(path, text);
    try {
      parse_json_file(path);
      ADD_FAILURE() << "accepted";
    } catch (const JsonParseError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("parse error at line ", 0), 0u) << e.what();
    }
  }
}

TEST(ParseJsonFile, ReleasingReadPagesChangesNeitherValuesNorErrorPlaces) {
  TestDir dir;
  std::string path = dir.file("big.json");
  std::string text = "[\n";
  for (int i = 0; i < 5000; ++i) {
    text += "    {\"index\": " + std::to_string(i) + ", \"name\": \"patient \\u00e9 " +
            std::to_string(i) + "\"},\n";
  }
  text += "    1\n]";
  write_text(path, text);
  expect_same_tree(parse_json_file(path, 4096), Json::parse(text));

  text.insert(text.size() - 2, ",");  // then "]" on the last line is no value
  write_text(path, text);
  try {
    parse_json_file(path, 4096);
    ADD_FAILURE() << "accepted";
  } catch (const JsonParseError& e) {
    EXPECT_EQ(std::string(e.what()), "parse error at line 5003, column 1: expected a value")
        << e.what();
  }
}

TEST(WriteJsonFileAtomically, WritesTheOutputFormInPiecesThatReadBack) {
  TestDir dir;
  std::string path = dir.file("kalvora_inclusions.json");
  // Enough records for many pieces, so the joins between pieces are checked.
  Json value = Json::array();
  for (int i = 0; i < 20000; ++i) {
    value.push_back({{"index", i}, {"name", "Hôpital \"Nord\" " + std::to_string(i)},
                     {"score", i / 7.0}, {"tags", {true, nullptr, -i}}});
  }
  for (std::string_view line_end : {"\n", "\r\n"}) {
    SCOPED_TRACE(line_end == "\n" ? "LF" : "CRLF");
    write_json_file_atomically(path, value, line_end);
    EXPECT_EQ(read_file(path), to_json_text(value, line_end));
  }
  expect_same_tree(parse_json_file(path), Json::parse(to_json_text(value)));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(WriteFileAtomicallyInPieces, AFailingProducerLeavesTheOldFileAndNoTemporaryFile) {
  TestDir dir;
  std::string path = dir.file("out.json");
  write_file_atomically(path, "precious");
  EXPECT_THROW(write_file_atomically_in_pieces(path,
                                               [](const PieceWriter& write) {
                                                 write("half of ");
                                                 throw std::runtime_error("producer failed");
                                               }),
               std::runtime_error);
  EXPECT_EQ(read_file(path), "precious");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace kalvora::foundations
