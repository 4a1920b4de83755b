#include "xlsx/xml.h"

#include <string>

#include "xlsx/package.h"

namespace kalvora::xlsx {

void parse_part(const Package& package, std::string_view part_name, pugi::xml_document& doc) {
  parse_xml(package, package.part(part_name), part_name, doc);
}

void parse_xml(const Package& package, std::string_view bytes, std::string_view what,
               pugi::xml_document& doc) {
  // The tree takes several times the text's size; past this a part is
  // refused rather than let grow toward gigabytes.
  if (bytes.size() > XLSX_MAX_XML_PART_SIZE) {
    package.fail(std::string(what) + " is too large to read (" + std::to_string(bytes.size()) +
                 " bytes of XML)");
  }
  // Whitespace-only text is kept when it is an element's only content: a
  // cell whose text is " " must read back as " ". Text is stored inside its
  // element node, which halves the tree of a worksheet. The DTD is parsed
  // only to be refused below.
  constexpr unsigned kOptions = pugi::parse_default | pugi::parse_ws_pcdata_single |
                                pugi::parse_embed_pcdata | pugi::parse_doctype;
  pugi::xml_parse_result result = doc.load_buffer(bytes.data(), bytes.size(), kOptions);
  if (!result) {
    package.fail(std::string(what) + " is not well-formed XML (" + result.description() +
                 " at byte " + std::to_string(result.offset) + ")");
  }
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) {
      package.fail(std::string(what) + " declares a DTD, which OOXML forbids");
    }
  }
  if (!doc.document_element()) package.fail(std::string(what) + " has no root element");
}

std::string_view local_name(const char* qualified_name) {
  std::string_view name(qualified_name);
  auto colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string prefix_of(std::string_view qualified_name) {
  auto colon = qualified_name.find(':');
  return colon == std::string_view::npos ? std::string()
                                         : std::string(qualified_name.substr(0, colon + 1));
}

pugi::xml_node child(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && local_name(c.name()) == local) return c;
  }
  return {};
}

pugi::xml_attribute attribute(pugi::xml_node node, std::string_view local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    // A namespace declaration (xmlns:r) is not the attribute r.
    std::string_view name(a.name());
    if (name.starts_with("xmlns")) continue;
    if (local_name(a.name()) == local) return a;
  }
  return {};
}

}  // namespace kalvora::xlsx
