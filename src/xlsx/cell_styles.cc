#include "xlsx/cell_styles.h"

#include <charconv>
#include <string>
#include <unordered_map>

#include "xlsx/package.h"
#include "xlsx/xml.h"

namespace kalvora::xlsx {
namespace {

// Built-in number formats that show dates or times: the common ones
// (14-22, 45-47) and those the East Asian locales define (27-36, 50-58).
bool is_builtin_date_format(unsigned id) {
  return (id >= 14 && id <= 22) || (id >= 45 && id <= 47) || (id >= 27 && id <= 36) ||
         (id >= 50 && id <= 58);
}

unsigned to_unsigned(std::string_view text, unsigned fallback) {
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() ? value : fallback;
}

}  // namespace

bool is_date_format_code(std::string_view code) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    switch (c) {
      case '"': {  // quoted text
        auto end = code.find('"', i + 1);
        if (end == std::string_view::npos) return false;
        i = end;
        break;
      }
      case '\\':  // an escaped character
      case '_':   // a blank as wide as the next character
      case '*':   // the next character repeated to fill the cell
        ++i;
        break;
      case '[': {
        auto end = code.find(']', i + 1);
        if (end == std::string_view::npos) return false;
        // Elapsed time ([h], [mm], [ss]) is a time; colours, conditions and
        // locales ([Red], [>100], [$-40C]) are not.
        std::string_view inside = code.substr(i + 1, end - i - 1);
        bool elapsed = !inside.empty();
        for (char x : inside) {
          char l = static_cast<char>(x | 0x20);
          if (l != 'h' && l != 'm' && l != 's') elapsed = false;
        }
        if (elapsed) return true;
        i = end;
        break;
      }
      default: {
        char l = static_cast<char>(c | 0x20);
        if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') return true;
      }
    }
  }
  return false;
}

CellStyles::CellStyles(const Package& package, std::string_view part_name) {
  if (part_name.empty()) return;
  pugi::xml_document doc;
  parse_part(package, part_name, doc);
  pugi::xml_node root = doc.document_element();
  std::unordered_map<unsigned, bool> custom;
  for_each_child(child(root, "numFmts"), "numFmt", [&](pugi::xml_node f) {
    unsigned id = to_unsigned(attribute(f, "numFmtId").value(), ~0u);
    if (id != ~0u) custom[id] = is_date_format_code(attribute(f, "formatCode").value());
  });
  for_each_child(child(root, "cellXfs"), "xf", [&](pugi::xml_node xf) {
    unsigned id = to_unsigned(attribute(xf, "numFmtId").value(), 0);
    auto it = custom.find(id);
    date_styles_.push_back(it != custom.end() ? it->second : is_builtin_date_format(id));
  });
}

bool CellStyles::is_date_style(unsigned style) const {
  return style < date_styles_.size() && date_styles_[style];
}

}  // namespace kalvora::xlsx
