#include "xlsx/shared_string_table.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <vector>

#include "xlsx/cell_text.h"
#include "xlsx/package.h"
#include "xlsx/xml.h"

namespace kalvora::xlsx {
namespace {

constexpr std::string_view kMainNamespace =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void append_escape(std::string& out, unsigned code) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "_x";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(code >> shift) & 0xF];
  out += '_';
}

// Length of the well-formed UTF-8 sequence at `i`, or 0.
std::size_t utf8_length(std::string_view s, std::size_t i, unsigned& code) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  code = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c >> 6) != 2) return 0;
    code = (code << 6) | (c & 0x3F);
  }
  static constexpr unsigned kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kMin[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

std::string encode_escapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 && c != '\t' && c != '\n') {
      append_escape(out, b);
      ++i;
    } else if (c == '_' && i + 6 < text.size() && text[i + 1] == 'x' && is_hex(text[i + 2]) &&
               is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5]) &&
               text[i + 6] == '_') {
      out += "_x005F_";
      ++i;
    } else if (b < 0x80) {
      out += c;
      ++i;
    } else {
      unsigned code = 0;
      std::size_t n = utf8_length(text, i, code);
      if (n == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else if (code == 0xFFFE || code == 0xFFFF) {
        append_escape(out, code);  // not XML characters
        i += n;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
    }
  }
  return out;
}

void append_xml_escaped(std::string& out, std::string_view text, bool attribute) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* rep = nullptr;
    switch (text[i]) {
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '"':
        rep = attribute ? "&quot;" : nullptr;
        break;
      case '\n':
        rep = attribute ? "&#10;" : nullptr;
        break;
      case '\t':
        rep = attribute ? "&#9;" : nullptr;
        break;
      case '\r':
        rep = "&#13;";
        break;
      default:
        break;
    }
    if (!rep) continue;
    out.append(text.substr(start, i - start));
    out += rep;
    start = i + 1;
  }
  out.append(text.substr(start));
}

struct SharedStringTable::Impl {
  std::string prefix;      // e.g. "x:" when the part prefixes its elements
  std::string root_start;  // "<sst xmlns=..." without count attributes nor ">"
  std::string original;    // the stored items' XML, one after the other
  std::string trailer;     // what followed the items (extLst)
  std::size_t original_count = 0;
  std::uint64_t count = 0;
  std::deque<std::string> texts;
  // Plain entries by text: open addressing over (hash, index) pairs, which
  // costs a fraction of a node-based map for the millions of texts a big
  // fill adds.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> slots;  // index + 1, 0 when free
  std::size_t used = 0;
  std::size_t added = 0;

  static std::uint32_t hash_of(std::string_view text) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }

  // The index of the plain entry `text`, or -1; `slot` is where it would go.
  std::int64_t find(std::string_view text, std::uint32_t hash, std::size_t& slot) const {
    if (slots.empty()) return -1;
    std::size_t mask = slots.size() - 1;
    for (slot = hash & mask;; slot = (slot + 1) & mask) {
      const auto& [h, index] = slots[slot];
      if (index == 0) return -1;
      if (h == hash && texts[index - 1] == text) return index - 1;
    }
  }

  void insert_plain(std::uint32_t index) {
    if ((used + 1) * 2 > slots.size()) grow();
    std::uint32_t hash = hash_of(texts[index]);
    std::size_t slot = 0;
    if (find(texts[index], hash, slot) >= 0) return;  // the first of equal entries wins
    slots[slot] = {hash, index + 1};
    ++used;
  }

  void grow() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> old = std::move(slots);
    slots.assign(std::max<std::size_t>(64, old.size() * 2), {0, 0});
    std::size_t mask = slots.size() - 1;
    for (const auto& [h, index] : old) {
      if (index == 0) continue;
      std::size_t slot = h & mask;
      while (slots[slot].second != 0) slot = (slot + 1) & mask;
      slots[slot] = {h, index};
    }
  }
};

namespace {

struct StringWriter : pugi::xml_writer {
  std::string* out;
  explicit StringWriter(std::string* o) : out(o) {}
  void write(const void* data, std::size_t size) override {
    out->append(static_cast<const char*>(data), size);
  }
};

}  // namespace

SharedStringTable::SharedStringTable(const Package& package, std::string_view part_name)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  if (part_name.empty()) {
    m.root_start = "<sst xmlns=\"" + std::string(kMainNamespace) + "\"";
    return;
  }
  pugi::xml_document doc;
  parse_part(package, part_name, doc);
  pugi::xml_node root = doc.document_element();
  std::string_view root_name = root.name();
  if (auto colon = root_name.rfind(':'); colon != std::string_view::npos) {
    m.prefix = std::string(root_name.substr(0, colon + 1));
  }
  m.root_start = "<" + std::string(root_name);
  for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
    std::string_view name = a.name();
    if (name == "count") {
      std::string_view v = a.value();
      std::from_chars(v.data(), v.data() + v.size(), m.count);
      continue;
    }
    if (name == "uniqueCount") continue;
    m.root_start += " ";
    m.root_start += name;
    m.root_start += "=\"";
    append_xml_escaped(m.root_start, a.value(), true);
    m.root_start += "\"";
  }
  StringWriter original(&m.original);
  StringWriter trailer(&m.trailer);
  for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_element) continue;
    if (local_name(n.name()) != "si") {
      n.print(trailer, "", pugi::format_raw);
      continue;
    }
    if (m.texts.size() >= XLSX_MAX_SHARED_STRINGS)
      package.fail(std::string(part_name) + " holds too many strings");
    n.print(original, "", pugi::format_raw);
    m.texts.push_back(string_item_text(n));
    pugi::xml_node first = n.first_child();
    bool plain =
        !n.first_attribute() && first && !first.next_sibling() && local_name(first.name()) == "t";
    if (plain) m.insert_plain(static_cast<std::uint32_t>(m.texts.size() - 1));
  }
  m.original_count = m.texts.size();
}

SharedStringTable::SharedStringTable(SharedStringTable&&) noexcept = default;
SharedStringTable::~SharedStringTable() = default;

std::uint32_t SharedStringTable::add(std::string_view text) {
  Impl& m = *impl_;
  ++m.count;
  std::uint32_t hash = Impl::hash_of(text);
  std::size_t slot = 0;
  if (std::int64_t found = m.find(text, hash, slot); found >= 0)
    return static_cast<std::uint32_t>(found);
  if ((m.used + 1) * 2 > m.slots.size()) {
    m.grow();
    m.find(text, hash, slot);
  }
  m.texts.emplace_back(text);
  auto index = static_cast<std::uint32_t>(m.texts.size() - 1);
  m.slots[slot] = {hash, index + 1};
  ++m.used;
  ++m.added;
  return index;
}

const std::string& SharedStringTable::text(std::uint32_t index) const {
  static const std::string kEmpty;
  return index < impl_->texts.size() ? impl_->texts[index] : kEmpty;
}

std::size_t SharedStringTable::size() const { return impl_->texts.size(); }

bool SharedStringTable::modified() const { return impl_->added > 0; }

std::string SharedStringTable::serialize() const {
  const Impl& m = *impl_;
  std::string out;
  out.reserve(64 + m.root_start.size() + m.original.size() + m.trailer.size() + m.added * 32);
  serialize_in_pieces([&out](std::string_view piece) { out.append(piece); });
  return out;
}

void SharedStringTable::serialize_in_pieces(
    const std::function<void(std::string_view)>& sink) const {
  constexpr std::size_t kPiece = 1 << 18;
  const Impl& m = *impl_;
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  out.reserve(kPiece + (1 << 12));
  out += m.root_start;
  // count is the number of references; it is known only as the stored one
  // plus the texts added since.
  std::uint64_t count = std::max<std::uint64_t>(m.count, m.texts.size());
  out += " count=\"" + std::to_string(count) + "\" uniqueCount=\"" +
         std::to_string(m.texts.size()) + "\">";
  sink(out);
  out.clear();
  sink(m.original);
  const std::string si_open = "<" + m.prefix + "si><" + m.prefix + "t";
  const std::string si_close = "</" + m.prefix + "t></" + m.prefix + "si>";
  for (std::size_t i = m.original_count; i < m.texts.size(); ++i) {
    const std::string& text = m.texts[i];
    out += si_open;
    // Leading or trailing blanks are part of the text, not layout.
    if (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' ||
                          text.back() == '\t' || text.front() == '\n' || text.back() == '\n' ||
                          text.front() == '\r' || text.back() == '\r')) {
      out += " xml:space=\"preserve\"";
    }
    out += '>';
    // Most texts are plain ASCII without an underscore: nothing to encode,
    // so no copy.
    bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      auto b = static_cast<unsigned char>(c);
      return b >= 0x20 && b < 0x80 && c != '_';
    });
    append_xml_escaped(out,
                       plain ? std::string_view(text) : std::string_view(encode_escapes(text)));
    out += si_close;
    if (out.size() >= kPiece) {
      sink(out);
      out.clear();
    }
  }
  out += m.trailer;
  out += "</" + std::string(m.root_start.substr(1, m.root_start.find(' ') - 1)) + ">";
  sink(out);
}

}  // namespace kalvora::xlsx
