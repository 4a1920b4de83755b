#include "xlsx/formula_results.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "foundations/json.h"
#include "xlsx/cell_ref.h"
#include "xlsx/shared_string_table.h"

namespace kalvora::xlsx {
namespace {

constexpr std::size_t kPiece = 1 << 18;

enum class TokenKind { kText, kStart, kEmpty, kEnd, kOther };

struct Token {
  TokenKind kind = TokenKind::kText;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string_view local;  // element's local name, for kStart, kEmpty and kEnd
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the element name that starts at `from` ends.
std::size_t name_end(std::string_view xml, std::size_t from) {
  std::size_t i = from;
  while (i < xml.size() && !is_space(xml[i]) && xml[i] != '>' && xml[i] != '/') ++i;
  return i;
}

std::string_view local_of(std::string_view qualified) {
  auto colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// Well-formed markup, one token at a time: text, tags, comments, CDATA and
// processing instructions. A '>' inside an attribute value does not end its tag.
class Tokens {
 public:
  explicit Tokens(std::string_view xml) : xml_(xml) {}

  bool next(Token& t) {
    if (at_ >= xml_.size()) return false;
    t = Token{};
    t.begin = at_;
    if (xml_[at_] != '<') {
      auto lt = xml_.find('<', at_);
      at_ = lt == std::string_view::npos ? xml_.size() : lt;
      t.kind = TokenKind::kText;
    } else if (xml_.compare(at_, 4, "<!--") == 0) {
      skip_past("-->");
      t.kind = TokenKind::kOther;
    } else if (xml_.compare(at_, 9, "<![CDATA[") == 0) {
      skip_past("]]>");
      t.kind = TokenKind::kText;
    } else if (xml_.compare(at_, 2, "<?") == 0) {
      skip_past("?>");
      t.kind = TokenKind::kOther;
    } else if (xml_.compare(at_, 2, "<!") == 0) {
      skip_past(">");
      t.kind = TokenKind::kOther;
    } else if (xml_.compare(at_, 2, "</") == 0) {
      auto gt = xml_.find('>', at_);
      at_ = gt == std::string_view::npos ? xml_.size() : gt + 1;
      t.kind = TokenKind::kEnd;
      t.local = local_of(name_at(t.begin + 2));
    } else {
      char quote = 0;
      std::size_t i = at_ + 1;
      for (; i < xml_.size(); ++i) {
        char c = xml_[i];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      at_ = i < xml_.size() ? i + 1 : xml_.size();
      t.kind = at_ >= 2 && xml_[at_ - 2] == '/' ? TokenKind::kEmpty : TokenKind::kStart;
      t.local = local_of(name_at(t.begin + 1));
    }
    t.end = at_;
    return true;
  }

 private:
  void skip_past(std::string_view end) {
    auto found = xml_.find(end, at_);
    at_ = found == std::string_view::npos ? xml_.size() : found + end.size();
  }
  std::string_view name_at(std::size_t from) const {
    return xml_.substr(from, name_end(xml_, from) - from);
  }

  std::string_view xml_;
  std::size_t at_ = 0;
};

// Where the first unprefixed attribute `wanted` of start tag `tag` sits:
// from the blanks before it to past its closing quote, and its value.
struct AttributeSpan {
  std::size_t from = 0;
  std::size_t value = 0;
  std::size_t value_end = 0;
  std::size_t to = 0;
};

std::optional<AttributeSpan> find_attribute(std::string_view tag, std::string_view wanted) {
  std::size_t i = name_end(tag, 1);
  while (i < tag.size()) {
    std::size_t space = i;
    while (i < tag.size() && is_space(tag[i])) ++i;
    std::size_t name = i;
    while (i < tag.size() && tag[i] != '=' && !is_space(tag[i]) && tag[i] != '>' && tag[i] != '/')
      ++i;
    if (i == name) break;  // "/>" or ">"
    std::string_view attr_name = tag.substr(name, i - name);
    while (i < tag.size() && tag[i] != '"' && tag[i] != '\'') ++i;
    if (i >= tag.size()) break;
    char quote = tag[i];
    auto close = tag.find(quote, i + 1);
    if (close == std::string_view::npos) break;
    if (attr_name == wanted) return AttributeSpan{space, i + 1, close, close + 1};
    i = close + 1;
  }
  return std::nullopt;
}

// The value of the unprefixed attribute `wanted` of start tag `tag`, as
// stored (entities left as they are); nullopt when absent.
std::optional<std::string_view> attribute_of(std::string_view tag, std::string_view wanted) {
  std::optional<AttributeSpan> a = find_attribute(tag, wanted);
  if (!a) return std::nullopt;
  return tag.substr(a->value, a->value_end - a->value);
}

std::string_view prefix_of(std::string_view tag) {
  std::string_view name = tag.substr(1, name_end(tag, 1) - 1);
  auto colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon + 1);
}

std::string_view type_of(const FormulaValue& value) {
  switch (value.index()) {
    case 1:
      return "str";
    case 2:
      return "b";
    case 3:
      return "e";
    default:
      return "";
  }
}

void append_value(const FormulaValue& value, std::string_view prefix, std::string& out) {
  out += '<';
  out += prefix;
  out += "v>";
  if (const double* d = std::get_if<double>(&value)) {
    // Whole numbers as a spreadsheet writes them, "2" rather than "2.0".
    if (std::trunc(*d) == *d && std::fabs(*d) < 9007199254740992.0) {
      out += std::to_string(static_cast<long long>(*d));
    } else {
      out += foundations::format_float(*d);
    }
  } else if (const std::string* text = std::get_if<std::string>(&value)) {
    append_xml_escaped(out, encode_escapes(*text));
  } else if (const bool* b = std::get_if<bool>(&value)) {
    out += *b ? '1' : '0';
  } else {
    append_xml_escaped(out, std::get<CellError>(value).text);
  }
  out += "</";
  out += prefix;
  out += "v>";
}

// The start tag `tag` without its unprefixed t attribute.
void append_without_type(std::string_view tag, std::string& out) {
  if (std::optional<AttributeSpan> t = find_attribute(tag, "t")) {
    out.append(tag.substr(0, t->from));
    out.append(tag.substr(t->to));
    return;
  }
  out.append(tag);
}

}  // namespace

bool xml_is_byte_text(std::string_view xml) {
  if (xml.size() >= 2) {
    auto b0 = static_cast<unsigned char>(xml[0]), b1 = static_cast<unsigned char>(xml[1]);
    if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE) || b0 == 0 || b1 == 0)
      return false;
  }
  return true;
}

void strip_formula_results(std::string_view xml, const std::function<void(std::string_view)>& out) {
  replace_formula_results(xml, nullptr, out);
}

void replace_formula_results(std::string_view xml, const ResultLookup& result,
                             const std::function<void(std::string_view)>& out) {
  std::string piece;
  piece.reserve(std::min(xml.size(), kPiece) + 1024);
  auto flush_if_full = [&] {
    if (piece.size() >= kPiece) {
      out(piece);
      piece.clear();
    }
  };
  Tokens tokens(xml);
  Token t;
  bool in_data = false;
  int row = 0;
  int column = 0;
  std::vector<Token> cell;  // the tokens of one <c> element, its start tag first
  while (tokens.next(t)) {
    const bool cell_start =
        in_data && (t.kind == TokenKind::kStart || t.kind == TokenKind::kEmpty) && t.local == "c";
    if (!cell_start) {
      if (t.local == "sheetData") in_data = t.kind == TokenKind::kStart;
      if (in_data && t.local == "row" &&
          (t.kind == TokenKind::kStart || t.kind == TokenKind::kEmpty)) {
        // A row without its number follows the one before.
        std::optional<std::string_view> r = attribute_of(xml.substr(t.begin, t.end - t.begin), "r");
        int number = 0;
        if (r && std::from_chars(r->data(), r->data() + r->size(), number).ec == std::errc()) {
          row = number;
        } else {
          ++row;
        }
        column = 0;
      }
      piece.append(xml.substr(t.begin, t.end - t.begin));
      flush_if_full();
      continue;
    }
    const std::string_view start_tag = xml.substr(t.begin, t.end - t.begin);
    if (std::optional<std::string_view> r = attribute_of(start_tag, "r")) {
      if (auto at = parse_cell_reference(*r)) {
        column = at->column;
      } else {
        ++column;
      }
    } else {
      ++column;
    }
    // A cell is a few short tokens; read it whole, then decide.
    cell.clear();
    cell.push_back(t);
    bool has_formula = false;
    if (t.kind == TokenKind::kStart) {
      int depth = 0;
      while (tokens.next(t)) {
        cell.push_back(t);
        if (t.kind == TokenKind::kStart || t.kind == TokenKind::kEmpty) {
          if (depth == 0 && t.local == "f") has_formula = true;
          if (t.kind == TokenKind::kStart) ++depth;
        } else if (t.kind == TokenKind::kEnd) {
          if (depth == 0) break;  // the cell's own end tag
          --depth;
        }
      }
    }
    const FormulaValue* value = result ? result(row, column) : nullptr;
    if (!has_formula && value == nullptr) {
      piece.append(xml.substr(cell.front().begin, cell.back().end - cell.front().begin));
      flush_if_full();
      continue;
    }
    const std::string_view prefix = prefix_of(start_tag);
    std::string tag;
    append_without_type(start_tag, tag);
    const bool empty_element = cell.front().kind == TokenKind::kEmpty;
    if (value != nullptr) {
      // The type goes at the end of the start tag, before "/>" or ">".
      std::size_t end = tag.size() - (empty_element ? 2 : 1);
      while (end > 0 && is_space(tag[end - 1])) --end;
      std::string_view type = type_of(*value);
      piece.append(tag, 0, end);
      if (!type.empty()) {
        piece += " t=\"";
        piece += type;
        piece += '"';
      }
      piece += '>';
    } else {
      piece += tag;
    }
    if (empty_element) {
      // Only a cell given a value gets here without children.
      append_value(*value, prefix, piece);
      piece += "</";
      piece += prefix;
      piece += "c>";
      flush_if_full();
      continue;
    }
    bool value_written = value == nullptr;
    int depth = 0;
    int skipping_from = -1;  // depth at which a dropped child started
    for (std::size_t k = 1; k < cell.size(); ++k) {
      const Token& c = cell[k];
      bool starts = c.kind == TokenKind::kStart || c.kind == TokenKind::kEmpty;
      if (skipping_from < 0 && starts && depth == 0 && (c.local == "v" || c.local == "is")) {
        if (c.kind == TokenKind::kStart) {
          skipping_from = depth;
          ++depth;
        }
        continue;
      }
      const bool closes_cell = c.kind == TokenKind::kEnd && k + 1 == cell.size();
      // The value follows the formula and comes before any other child.
      if (!value_written && skipping_from < 0 && depth == 0 &&
          (closes_cell || (starts && c.local != "f"))) {
        append_value(*value, prefix, piece);
        value_written = true;
      }
      if (c.kind == TokenKind::kStart) ++depth;
      if (c.kind == TokenKind::kEnd && k + 1 < cell.size()) --depth;
      if (skipping_from >= 0) {
        if (c.kind == TokenKind::kEnd && depth == skipping_from) skipping_from = -1;
        continue;
      }
      piece.append(xml.substr(c.begin, c.end - c.begin));
      if (!value_written && depth == 0 && c.local == "f" &&
          (c.kind == TokenKind::kEmpty || c.kind == TokenKind::kEnd)) {
        append_value(*value, prefix, piece);
        value_written = true;
      }
    }
    flush_if_full();
  }
  if (!piece.empty()) out(piece);
}

}  // namespace kalvora::xlsx
