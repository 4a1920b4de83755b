#pragma once
// pugixml helpers shared by the part readers. Elements and attributes are
// matched by local name, ignoring any namespace prefix, so that transitional
// and strict OOXML, and producers that prefix every element, read alike.
// Internal to the xlsx library.

#include <pugixml.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace kalvora::xlsx {

class Package;

inline constexpr std::size_t XLSX_MAX_XML_PART_SIZE = 64u << 20;

// Parses part `part_name` of `package` into `doc`. Throws XlsxError when the
// part is missing, is not well-formed XML, or carries a DTD: OOXML parts
// never have one, and entity declarations are what XML bombs are built from.
// A part over XLSX_MAX_XML_PART_SIZE is refused too.
void parse_part(const Package& package, std::string_view part_name, pugi::xml_document& doc);

// Same, for bytes already at hand; `what` names them in the message.
void parse_xml(const Package& package, std::string_view bytes, std::string_view what,
               pugi::xml_document& doc);

std::string_view local_name(const char* qualified_name);
// The namespace prefix with its colon ("x:"), or "" for an unprefixed name:
// what an element added beside it takes to match its producer.
std::string prefix_of(std::string_view qualified_name);

// First child element with that local name, or an empty node.
pugi::xml_node child(pugi::xml_node node, std::string_view local);
// Attribute with that local name (the first one when prefixes differ), or an
// empty attribute.
pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local);

// Calls f(child) for each child element with that local name, in order.
template <typename F>
void for_each_child(pugi::xml_node node, std::string_view local, F&& f) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c.name()) == local) f(c);
  }
}

// Part and entry names compare without regard to ASCII case, as zip tools
// and Office do.
inline std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace kalvora::xlsx
