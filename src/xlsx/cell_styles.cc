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

// The built-in number formats' codes, as Excel (English) writes them.
std::string builtin_format_code(unsigned id) {
  switch (id) {
    case 0: return "General";
    case 1: return "0";
    case 2: return "0.00";
    case 3: return "#,##0";
    case 4: return "#,##0.00";
    case 9: return "0%";
    case 10: return "0.00%";
    case 11: return "0.00E+00";
    case 12: return "# ?/?";
    case 13: return "# ?\?/?\?";  // escaped: "??/" would read as a trigraph to older compilers
    case 14: return "m/d/yyyy";
    case 15: return "d-mmm-yy";
    case 16: return "d-mmm";
    case 17: return "mmm-yy";
    case 18: return "h:mm AM/PM";
    case 19: return "h:mm:ss AM/PM";
    case 20: return "h:mm";
    case 21: return "h:mm:ss";
    case 22: return "m/d/yyyy h:mm";
    case 37: return "#,##0 ;(#,##0)";
    case 38: return "#,##0 ;[Red](#,##0)";
    case 39: return "#,##0.00;(#,##0.00)";
    case 40: return "#,##0.00;[Red](#,##0.00)";
    case 45: return "mm:ss";
    case 46: return "[h]:mm:ss";
    case 47: return "mmss.0";
    case 48: return "##0.0E+0";
    case 49: return "@";
  }
  // A locale's own date shows as a date all the same.
  return is_builtin_date_format(id) ? "m/d/yyyy" : "";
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
  std::unordered_map<unsigned, std::string> custom;
  for_each_child(child(root, "numFmts"), "numFmt", [&](pugi::xml_node f) {
    unsigned id = to_unsigned(attribute(f, "numFmtId").value(), ~0u);
    if (id != ~0u) custom[id] = attribute(f, "formatCode").value();
  });
  for_each_child(child(root, "cellXfs"), "xf", [&](pugi::xml_node xf) {
    unsigned id = to_unsigned(attribute(xf, "numFmtId").value(), 0);
    auto it = custom.find(id);
    if (it != custom.end()) {
      date_styles_.push_back(is_date_format_code(it->second));
      format_codes_.push_back(it->second);
    } else {
      date_styles_.push_back(is_builtin_date_format(id));
      format_codes_.push_back(builtin_format_code(id));
    }
  });
}

bool CellStyles::is_date_style(unsigned style) const {
  return style < date_styles_.size() && date_styles_[style];
}

const std::string& CellStyles::format_code(unsigned style) const {
  static const std::string general = "General";
  return style < format_codes_.size() ? format_codes_[style] : general;
}

}  // namespace kalvora::xlsx
