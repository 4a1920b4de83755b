/*
 * Reads JSON text in one forward pass, either building a Json value or only checking the grammar
 * and noting where the parts of a top-level array lie. Both ways run through Reader, whose
 * position p_ moves on as each routine takes its token, and they share the string and number
 * scanners so that they accept the same texts. Any error throws JsonParseError with a line and
 * column. When a file is parsed, the text already read is released from the mapping as the reader
 * goes along.
 */
#include "foundations/json_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "foundations/errors.h"
#include "foundations/mapped_file.h"

namespace kalvora::foundations {
namespace {

// Bytes that a string scan can pass over without a second look: printable
// ASCII other than '"' and '\\'.
constexpr std::array<bool, 256> PLAIN_STRING_BYTE = [] {
  // Bytes from 0x80 on stay false, so they stop the scan and get their UTF-8 check.
  std::array<bool, 256> table{};
  for (int c = 0x20; c < 0x80; ++c) table[c] = c != '"' && c != '\\';
  return table;
}();

constexpr bool is_space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// memcpy allows any alignment. Eight bytes must be readable at p.
std::uint64_t load8(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Non-zero where one of the eight bytes is '"', '\\', a control character or
// non-ASCII. Bytes above the first flagged one may be flagged wrongly, so
// only the lowest flag is meaningful.
std::uint64_t special_string_bytes(std::uint64_t word) {
  constexpr std::uint64_t ONES = 0x0101010101010101ULL;
  constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
  // XOR turns a byte equal to the sought character into zero. Subtracting one from a zero byte
  // borrows and sets its high bit: 0x22 ^ 0x22 is 0, and 0 - 1 is 0xFF. Borrows run only towards
  // higher bytes, so the lowest flag is exact.
  std::uint64_t quote = word ^ (ONES * '"');
  std::uint64_t backslash = word ^ (ONES * '\\');
  std::uint64_t zero_quote = (quote - ONES) & ~quote;
  std::uint64_t zero_backslash = (backslash - ONES) & ~backslash;
  // A byte below 0x20 borrows in the same way: 0x1F - 0x20 gives 0xFF, while 0x20 gives 0.
  // Non-ASCII bytes are masked out here and flagged by `word` itself in the next line.
  std::uint64_t below_space = (word - ONES * 0x20) & ~word;
  return (zero_quote | zero_backslash | below_space | word) & HIGH;
}

// Mixes a member name into 64 bits, so that duplicate checks compare
// numbers before comparing text.
std::uint64_t hash_name(std::string_view name) {
  constexpr std::uint64_t MUL = 0x9E3779B97F4A7C15ULL;
  // Starting from the length separates names that differ only in zero bytes at the end, which the
  // zero-filled tail below could not tell apart. A collision costs time but no correctness, as the
  // text is compared as well.
  std::uint64_t h = name.size() * MUL;
  const char* p = name.data();
  std::size_t left = name.size();
  for (; left >= 8; p += 8, left -= 8) h = (h ^ load8(p)) * MUL, h ^= h >> 29;
  std::uint64_t tail = 0;
  std::memcpy(&tail, p, left);
  h = (h ^ tail) * MUL;
  return h ^ (h >> 32);
}

// A member read but not yet placed in its object: objects are sized exactly
// once all members are known, because growing ordered_json's vector of
// pairs with const keys copies every key.
struct PendingMember {
  std::string name;
  Json value;
  std::uint64_t hash;
};

// Member names of an object too large for a linear duplicate check: open
// addressing over positions in the pending members (stored plus one, 0 is free).
class NameIndex {
 public:
  // Empty means that no index has been built yet; Reader takes it as the sign to use the linear
  // check.
  bool empty() const { return slots_.empty(); }

  // `base` is where the object's members begin in the shared vector. The slot count is a power of
  // two, so that a mask can stand for the remainder, and leaves at least three quarters free: 65
  // members ask for 260 slots and get 512.
  void rebuild(const std::vector<PendingMember>& members, std::size_t base) {
    std::size_t count = members.size() - base;
    slots_.assign(std::bit_ceil(count * 4), 0);
    for (std::size_t i = base; i < members.size(); ++i) place(members, base, i);
  }

  // Position of an earlier member with this name, or npos.
  std::size_t find(const std::vector<PendingMember>& members, std::size_t base,
                   std::string_view name, std::uint64_t hash) const {
    std::size_t mask = slots_.size() - 1;
    // Probing stops at a free slot, and there is one because the table is never more than half
    // full. The index must have been built before, since with no slots the mask would be
    // meaningless.
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
      std::uint32_t entry = slots_[slot];
      if (entry == 0) return std::string_view::npos;
      const PendingMember& m = members[base + entry - 1];
      if (m.hash == hash && m.name == name) return base + entry - 1;
    }
  }

  // Records members[i]; grows when half full.
  void add(const std::vector<PendingMember>& members, std::size_t base, std::size_t i) {
    // 512 slots take up to 256 members; the 257th gives 514 > 512 and rebuilds to 2048. The member
    // must already be in `members`, as rebuild places it along with the others.
    if ((i - base + 1) * 2 > slots_.size()) {
      rebuild(members, base);
      return;
    }
    place(members, base, i);
  }

 private:
  // Takes the first free slot without looking for an equal name, so the caller must have ruled out
  // a duplicate.
  void place(const std::vector<PendingMember>& members, std::size_t base, std::size_t i) {
    std::size_t mask = slots_.size() - 1;
    std::size_t slot = members[i].hash & mask;
    while (slots_[slot] != 0) slot = (slot + 1) & mask;
    slots_[slot] = static_cast<std::uint32_t>(i - base + 1);
  }

  std::vector<std::uint32_t> slots_;
};

// Objects up to this many members check duplicates by a linear pass over the
// hashes, which beats building an index for the common small object.
constexpr std::size_t LINEAR_NAME_CHECK_LIMIT = 64;

// Reads one document from start to end. Containers at all nesting levels share members_ and
// elements_ as stacks, and an error leaves by exception with these half filled, so a Reader is not
// used again.
class Reader {
 public:
  // The text is not copied and must outlive the reader.
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // Calls `release(upto)` about every `step` bytes, with `upto` the start of
  // the text not yet read: what lies before it will not be read again (except
  // to count lines for an error message).
  void release_behind(std::size_t step, void (*release)(void*, const char*), void* context) {
    release_step_ = step;
    next_release_ = step;
    release_ = release;
    release_context_ = context;
  }

  Json read_document() {
    // A UTF-8 byte order mark is allowed, and only at the very start.
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    skip_space();
    Json value;
    read_value(value, 0);
    skip_space();
    if (p_ != end_) fail("unexpected text after the value");
    return value;
  }

  // Checks the document exactly as read_document would, with the same
  // errors, but builds nothing; fills `outline` when the document is an array.
  bool check_document(JsonOutline* outline) {
    if (end_ - p_ >= 3 && std::memcmp(p_, "\xEF\xBB\xBF", 3) == 0) p_ += 3;
    skip_space();
    // The first byte settles whether this is an array. An outline is attached only in that case,
    // so any other document leaves it untouched.
    const bool is_array = p_ != end_ && *p_ == '[';
    if (is_array) {
      outline_ = outline;
      skip_array(1);
      // One closing entry gives every element an end as well as a start: [{"a": 1, "b": 2}, 7]
      // yields 0, 2, 2. An empty array yields a single 0.
      if (outline_ != nullptr) outline_->first_member.push_back(outline_->members.size());
      outline_ = nullptr;
    } else {
      skip_value(0);
    }
    skip_space();
    if (p_ != end_) fail("unexpected text after the value");
    return is_array;
  }

 private:
  [[noreturn]] void fail(const char* what) const { fail_at(p_, what); }

  [[noreturn]] void fail_at(const char* at, const char* what) const {
    // Lines are counted only when an error is reported, which keeps this work out of normal
    // reading. Columns count bytes from 1, so a non-ASCII character takes several, and a byte
    // order mark counts on the first line.
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < at; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    throw JsonParseError("parse error at line " + std::to_string(line) + ", column " +
                         std::to_string(at - line_start + 1) + ": " + what);
  }

  void skip_space() {
    while (p_ != end_ && is_space(*p_)) {
      ++p_;
      // Indented text has long runs of spaces after each line break.
      while (end_ - p_ >= 8 && load8(p_) == 0x2020202020202020ULL) p_ += 8;
    }
  }

  // Called after a comma, when names have been copied and no view into the earlier text is still
  // needed.
  void maybe_release() {
    std::size_t offset = static_cast<std::size_t>(p_ - begin_);
    // Without release_behind the threshold is the largest size_t, so the null callback is not
    // reached.
    if (offset < next_release_) return;
    release_(release_context_, p_);
    // The next threshold counts from the current position: with a step of 100, a release at offset
    // 130 is followed by one at 230 or later.
    next_release_ = offset + release_step_;
  }

  // The first byte decides the kind of value. `depth` is the number of containers already open
  // around it, and p_ ends just past the value, before any blanks.
  void read_value(Json& out, int depth) {
    if (p_ == end_) fail("unexpected end of input; expected a value");
    switch (*p_) {
      case '{':
        read_object(out, depth + 1);
        return;
      case '[':
        read_array(out, depth + 1);
        return;
      case '"': {
        ++p_;
        std::string_view text = read_string();
        // The string is created empty and filled in place, which copies the text out of the view
        // before another string can overwrite it.
        out = Json(Json::value_t::string);
        out.get_ref<std::string&>().assign(text.data(), text.size());
        return;
      }
      case 't':
        read_literal("true", 4);
        out = true;
        return;
      case 'f':
        read_literal("false", 5);
        out = false;
        return;
      case 'n':
        read_literal("null", 4);
        out = nullptr;
        return;
      default:
        if (*p_ == '-' || is_digit(*p_)) {
          read_number(out);
          return;
        }
        fail("expected a value");
    }
  }

  // Only the word itself is compared. Letters that run on, as in "truex", are refused by the
  // caller, which finds no comma, bracket or end there.
  void read_literal(const char* word, std::size_t size) {
    if (static_cast<std::size_t>(end_ - p_) < size || std::memcmp(p_, word, size) != 0) {
      fail("invalid literal");
    }
    p_ += size;
  }

  void enter(int depth) {
    // Checking before going deeper bounds the recursion, so that nested brackets in the input
    // cannot exhaust the call stack. The outermost container has depth 1.
    if (depth > JSON_MAX_DEPTH) {
      fail(("nesting deeper than " + std::to_string(JSON_MAX_DEPTH) + " levels").c_str());
    }
    ++p_;
    skip_space();
  }

  void read_array(Json& out, int depth) {
    enter(depth);
    out = Json(Json::value_t::array);
    // An empty array is recognised only here, before the loop. After a comma a value must follow,
    // so "[1,]" fails.
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return;
    }
    // Elements from `base` on belong to this array. If an outer array has two elements read so
    // far, a nested one starts at base 2 and cuts the stack back to 2 when done.
    std::size_t base = elements_.size();
    for (;;) {
      // The element is read into a local because nested arrays push onto elements_ and may
      // reallocate it, which would leave a reference into it dangling.
      Json element;
      read_value(element, depth);
      elements_.push_back(std::move(element));
      skip_space();
      if (p_ == end_) fail("unexpected end of input; expected ',' or ']'");
      if (*p_ == ']') break;
      if (*p_ != ',') fail("expected ',' or ']'");
      ++p_;
      skip_space();
      maybe_release();
    }
    ++p_;
    auto& array = out.get_ref<Json::array_t&>();
    // The count is known now, so the array is allocated once at its exact size.
    array.reserve(elements_.size() - base);
    std::move(elements_.begin() + static_cast<std::ptrdiff_t>(base), elements_.end(),
              std::back_inserter(array));
    elements_.resize(base);
  }

  void read_object(Json& out, int depth) {
    enter(depth);
    out = Json(Json::value_t::object);
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return;
    }
    // The same stack scheme as in read_array: members from `base` on are this object's, and nested
    // objects remove theirs before returning.
    std::size_t base = members_.size();
    NameIndex index;
    for (;;) {
      if (p_ == end_) fail("unexpected end of input; expected a member name");
      if (*p_ != '"') fail("expected a member name in quotes");
      ++p_;
      std::string_view name = read_string();
      std::uint64_t hash = hash_name(name);
      std::size_t at = find_member(base, index, name, hash);
      if (at == std::string_view::npos) {
        // The name is copied now: reading the value may overwrite the
        // unescaping buffer it lies in.
        at = members_.size();
        members_.push_back({std::string(name), Json(), hash});
        if (!index.empty()) {
          // Once an index exists, every new member must go into it, or a later duplicate would be
          // missed. It is first built at the 65th member and then takes in the earlier ones too.
          index.add(members_, base, at);
        } else if (members_.size() - base > LINEAR_NAME_CHECK_LIMIT) {
          index.rebuild(members_, base);
        }
      }
      skip_space();
      if (p_ == end_) fail("unexpected end of input; expected ':'");
      if (*p_ != ':') fail("expected ':'");
      ++p_;
      skip_space();
      // A repeated name keeps its first place and takes the last value.
      Json value;
      read_value(value, depth);
      // `at` is a position and not a reference, so it still holds if nested objects have made
      // members_ reallocate.
      members_[at].value = std::move(value);
      skip_space();
      if (p_ == end_) fail("unexpected end of input; expected ',' or '}'");
      if (*p_ == '}') break;
      if (*p_ != ',') fail("expected ',' or '}'");
      ++p_;
      skip_space();
      maybe_release();
    }
    ++p_;
    auto& object = out.get_ref<Json::object_t&>();
    object.reserve(members_.size() - base);
    for (std::size_t i = base; i < members_.size(); ++i) {
      // emplace_back comes from the underlying vector and does no search for an equal key, unlike
      // the map's own insertion. That is enough because repeated names were merged above.
      object.emplace_back(std::move(members_[i].name), std::move(members_[i].value));
    }
    members_.resize(base);
  }

  // Returns a position in members_, counted from its start and not from `base`. Text is compared
  // only where the hashes agree.
  std::size_t find_member(std::size_t base, const NameIndex& index, std::string_view name,
                          std::uint64_t hash) const {
    if (!index.empty()) return index.find(members_, base, name, hash);
    for (std::size_t i = base; i < members_.size(); ++i) {
      if (members_[i].hash == hash && members_[i].name == name) return i;
    }
    return std::string_view::npos;
  }

  // The skipping twins of read_value, read_array and read_object: the same
  // grammar, limits and messages, without values.
  void skip_value(int depth) {
    if (p_ == end_) fail("unexpected end of input; expected a value");
    switch (*p_) {
      case '{':
        skip_object(depth + 1);
        return;
      case '[':
        skip_array(depth + 1);
        return;
      case '"':
        ++p_;
        // The result is dropped, but the string is still read in full so that bad escapes and
        // UTF-8 are reported as in parsing.
        read_string();
        return;
      case 't':
        read_literal("true", 4);
        return;
      case 'f':
        read_literal("false", 5);
        return;
      case 'n':
        read_literal("null", 4);
        return;
      default:
        if (*p_ == '-' || is_digit(*p_)) {
          skip_number();
          return;
        }
        fail("expected a value");
    }
  }

  void skip_array(int depth) {
    enter(depth);
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return;
    }
    for (;;) {
      // Blanks have been skipped before and are not yet skipped after, so the recorded text runs
      // from the element's first byte to its last.
      const char* start = p_;
      if (depth == 1 && outline_ != nullptr) {
        // Noted before the element is read, so it is the index that the element's first member
        // will get. Elements that are not objects add no members and share it with the next one.
        outline_->first_member.push_back(outline_->members.size());
      }
      skip_value(depth);
      if (depth == 1 && outline_ != nullptr) {
        outline_->elements.emplace_back(start, static_cast<std::size_t>(p_ - start));
      }
      skip_space();
      if (p_ == end_) fail("unexpected end of input; expected ',' or ']'");
      if (*p_ == ']') break;
      if (*p_ != ',') fail("expected ',' or ']'");
      ++p_;
      skip_space();
    }
    ++p_;
  }

  void skip_object(int depth) {
    enter(depth);
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return;
    }
    for (;;) {
      if (p_ == end_) fail("unexpected end of input; expected a member name");
      if (*p_ != '"') fail("expected a member name in quotes");
      const char* name = ++p_;
      read_string();
      // p_ is past the closing quote, so the name ends one byte earlier. It is taken from the text
      // and not from read_string, since an unescaped result lies in a buffer that the next string
      // overwrites.
      const std::string_view written(name, static_cast<std::size_t>(p_ - 1 - name));
      skip_space();
      if (p_ == end_) fail("unexpected end of input; expected ':'");
      if (*p_ != ':') fail("expected ':'");
      ++p_;
      skip_space();
      const char* value = p_;
      skip_value(depth);
      // Members of the top-level array's objects.
      if (depth == 2 && outline_ != nullptr) {
        // Repeated names are all recorded, in the order of the text; choosing among them is left
        // to the lookup.
        outline_->members.push_back({written, {value, static_cast<std::size_t>(p_ - value)}});
      }
      skip_space();
      if (p_ == end_) fail("unexpected end of input; expected ',' or '}'");
      if (*p_ == '}') break;
      if (*p_ != ',') fail("expected ',' or '}'");
      ++p_;
      skip_space();
    }
    ++p_;
  }

  // Reads a string whose opening quote is behind p_. The result points into
  // the text when there is no escape, else into unescaped_; either stays
  // valid until the next string is read.
  std::string_view read_string() {
    // Kept so that an unterminated string is reported at its opening quote, one byte before, and
    // not at the end of the text.
    const char* start = p_;
    for (;;) {
      skip_plain_string_bytes();
      if (p_ == end_) fail_at(start - 1, "unterminated string");
      unsigned char c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        std::string_view text(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return text;
      }
      // Until a backslash appears nothing is copied, and most of the work for plain strings ends
      // with the return above.
      if (c == '\\') break;
      if (c < 0x20) fail("control character in a string; it must be escaped");
      skip_utf8_sequence();
    }
    // Takes over the part before the first escape. From here on the result is built in the buffer.
    unescaped_.assign(start, p_);
    // Each round starts with p_ at a backslash, decodes that escape and appends the plain run
    // after it, up to the next backslash or the closing quote.
    for (;;) {
      unescape();
      const char* run = p_;
      for (;;) {
        skip_plain_string_bytes();
        if (p_ == end_) fail_at(start - 1, "unterminated string");
        unsigned char c = static_cast<unsigned char>(*p_);
        if (c == '"' || c == '\\') break;
        if (c < 0x20) fail("control character in a string; it must be escaped");
        skip_utf8_sequence();
      }
      unescaped_.append(run, p_);
      if (*p_ == '"') {
        ++p_;
        return unescaped_;
      }
    }
  }

  void skip_plain_string_bytes() {
    // On a little-endian machine the lowest byte of the word is the first in the text, so the
    // lowest flag marks the first special byte. Other machines use the byte loop alone, which also
    // handles the last few bytes.
    if constexpr (std::endian::native == std::endian::little) {
      while (end_ - p_ >= 8) {
        std::uint64_t special = special_string_bytes(load8(p_));
        if (special != 0) {
          // The flag of byte k is bit 8k + 7, and the division gives k back: a quote in byte 3
          // sets bit 31, and 31 / 8 is 3.
          p_ += std::countr_zero(special) / 8;
          return;
        }
        p_ += 8;
      }
    }
    while (p_ != end_ && PLAIN_STRING_BYTE[static_cast<unsigned char>(*p_)]) ++p_;
  }

  // Passes over one well-formed UTF-8 sequence of two to four bytes at p_.
  void skip_utf8_sequence() {
    // Past the end this yields 0, which lies in none of the continuation ranges, so a sequence cut
    // off by the end of the text counts as ill-formed.
    auto byte = [&](std::ptrdiff_t i) -> unsigned {
      return p_ + i < end_ ? static_cast<unsigned char>(p_[i]) : 0u;
    };
    auto continuation = [&](std::ptrdiff_t i, unsigned low = 0x80, unsigned high = 0xBF) {
      unsigned b = byte(i);
      return b >= low && b <= high;
    };
    unsigned lead = byte(0);
    bool ok;
    std::ptrdiff_t size;
    if (lead >= 0xC2 && lead <= 0xDF) {
      size = 2, ok = continuation(1);
    } else if (lead == 0xE0) {
      // The second byte must be at least 0xA0, because lower ones would encode in three bytes what
      // fits in two. The 0x90 after 0xF0 below does the same for four bytes.
      size = 3, ok = continuation(1, 0xA0) && continuation(2);
    } else if (lead == 0xED) {  // no UTF-16 surrogates
      size = 3, ok = continuation(1, 0x80, 0x9F) && continuation(2);
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      size = 3, ok = continuation(1) && continuation(2);
    } else if (lead == 0xF0) {
      size = 4, ok = continuation(1, 0x90) && continuation(2) && continuation(3);
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      size = 4, ok = continuation(1) && continuation(2) && continuation(3);
    } else if (lead == 0xF4) {  // nothing beyond U+10FFFF
      size = 4, ok = continuation(1, 0x80, 0x8F) && continuation(2) && continuation(3);
    } else {
      // Reached by stray continuation bytes, by 0xC0 and 0xC1, which could only start overlong
      // forms, and by leads from 0xF5 on.
      size = 1, ok = false;
    }
    if (!ok) fail("ill-formed UTF-8 in a string");
    p_ += size;
  }

  // Decodes the escape at p_ (a backslash) onto unescaped_.
  void unescape() {
    // Errors in an escape are reported at its backslash, so the position is kept before p_ moves.
    const char* at = p_;
    ++p_;
    if (p_ == end_) fail_at(at, "unterminated string");
    char c = *p_++;
    switch (c) {
      case '"':
        unescaped_.push_back('"');
        return;
      case '\\':
        unescaped_.push_back('\\');
        return;
      case '/':
        unescaped_.push_back('/');
        return;
      case 'b':
        unescaped_.push_back('\b');
        return;
      case 'f':
        unescaped_.push_back('\f');
        return;
      case 'n':
        unescaped_.push_back('\n');
        return;
      case 'r':
        unescaped_.push_back('\r');
        return;
      case 't':
        unescaped_.push_back('\t');
        return;
      case 'u':
        break;
      default:
        fail_at(at, "invalid escape in a string");
    }
    std::uint32_t code = read_hex4(at);
    if (code >= 0xDC00 && code <= 0xDFFF) {
      fail_at(at, "\\u escape of a low surrogate without a high surrogate before it");
    }
    if (code >= 0xD800 && code <= 0xDBFF) {
      // The length is tested first, so that p_[0] and p_[1] are read only when both exist.
      if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') {
        fail_at(at, "\\u escape of a high surrogate without a low surrogate after it");
      }
      const char* low_at = p_;
      p_ += 2;
      std::uint32_t low = read_hex4(low_at);
      if (low < 0xDC00 || low > 0xDFFF) {
        fail_at(at, "\\u escape of a high surrogate without a low surrogate after it");
      }
      code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(code);
  }

  // Reads the four digits at p_, in either case, and moves past them. `escape` is only the
  // position to name in an error.
  std::uint32_t read_hex4(const char* escape) {
    if (end_ - p_ < 4) fail_at(escape, "\\u escape needs four hexadecimal digits");
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
      char c = *p_++;
      std::uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<std::uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<std::uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<std::uint32_t>(c - 'A' + 10);
      } else {
        fail_at(escape, "\\u escape needs four hexadecimal digits");
      }
      // Each digit moves the earlier ones up by four bits: "00e9" runs through 0, 0, 0xE and ends
      // at 0xE9.
      code = code << 4 | digit;
    }
    return code;
  }

  // The first byte carries the length mark and the top bits, the others six bits each: 0xE9
  // becomes 0xC3 0xA9. Surrogates have been refused or combined before this point.
  void append_utf8(std::uint32_t code) {
    if (code < 0x80) {
      unescaped_.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      unescaped_.push_back(static_cast<char>(0xC0 | code >> 6));
      unescaped_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      unescaped_.push_back(static_cast<char>(0xE0 | code >> 12));
      unescaped_.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      unescaped_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      unescaped_.push_back(static_cast<char>(0xF0 | code >> 18));
      unescaped_.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
      unescaped_.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      unescaped_.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  // What the grammar of a number at p_ tells; p_ ends past it.
  struct ScannedNumber {
    const char* start;
    bool negative;
    bool fractional = false;
    bool overflow = false;
    bool exponent = false;
    // The digits before any point or exponent, without the sign. Not meaningful once `overflow` is
    // set.
    std::uint64_t whole = 0;
  };

  ScannedNumber scan_number() {
    // The caller has seen '-' or a digit at p_, so reading it needs no check for the end.
    ScannedNumber n{p_, *p_ == '-'};
    if (n.negative) ++p_;
    if (p_ == end_ || !is_digit(*p_)) fail("invalid number: a digit must follow '-'");
    // Whole part, accumulated while it fits; twenty digits may overflow.
    if (*p_ == '0') {
      // A leading zero stands alone. In "012" the number ends after the 0, and the caller then
      // refuses the 1.
      ++p_;
    } else {
      const char* digits = p_;
      while (p_ != end_ && is_digit(*p_)) ++p_;
      std::size_t count = static_cast<std::size_t>(p_ - digits);
      // The largest 64-bit value, 18446744073709551615, has twenty digits, so longer numbers
      // cannot fit, given that the first digit is not zero.
      if (count > 20) {
        n.overflow = true;
      } else {
        for (const char* q = digits; q < p_; ++q) {
          std::uint64_t digit = static_cast<std::uint64_t>(*q - '0');
          // Tested before multiplying, as the product would wrap unnoticed. With
          // 1844674407370955161 so far, a 5 still fits, while for a 6 the bound drops to
          // 1844674407370955160 and the number overflows.
          if (n.whole > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) n.overflow = true;
          n.whole = n.whole * 10 + digit;
        }
      }
    }
    if (p_ != end_ && *p_ == '.') {
      n.fractional = true;
      ++p_;
      if (p_ == end_ || !is_digit(*p_)) fail("invalid number: a digit must follow '.'");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      n.fractional = n.exponent = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !is_digit(*p_))
        fail("invalid number: a digit must follow the exponent mark");
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    return n;
  }

  // The magnitude of the smallest int64_t, which is one more than that of the largest.
  static constexpr std::uint64_t MAGNITUDE_OF_MIN = std::uint64_t{1} << 63;

  // Whether the number is read as a double rather than a whole number.
  static bool is_double(const ScannedNumber& n) {
    // Whole numbers outside the 64-bit range fall back to double, as -9223372036854775809 does.
    return n.fractional || n.overflow || (n.negative && n.whole > MAGNITUDE_OF_MIN);
  }

  void read_number(Json& out) {
    ScannedNumber n = scan_number();
    if (is_double(n)) {
      out = read_double(n.start);
    } else if (!n.negative) {
      // Numbers without a minus sign are stored as unsigned, which covers the whole range up to
      // the 64-bit maximum.
      out = n.whole;
    } else {
      // 2^63 does not fit in int64_t, so the minimum cannot be made by negating and is given
      // directly. "-0" becomes the integer 0.
      out = n.whole == MAGNITUDE_OF_MIN ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(n.whole);
    }
  }

  // A double beyond range is an error; one written without an exponent in
  // fewer than 300 characters is far within it.
  void skip_number() {
    ScannedNumber n = scan_number();
    // Conversion is the costly part, so it is done only where it could fail, as for 1e999 or a
    // whole number of 400 digits. Its value is dropped.
    if (is_double(n) && (n.exponent || p_ - n.start >= 300)) read_double(n.start);
  }

  double read_double(const char* start) {
    double value = 0;
    auto [end, error] = std::from_chars(start, p_, value);
    if (error == std::errc() && end == p_) return value;
    // Out of range: strtod tells an underflow (a zero or a subnormal, which
    // nlohmann accepts) from an overflow (an infinity, which it refuses).
    std::string text(start, p_);
    // strtod needs a terminating zero, which the text at p_ does not have, hence the copy.
    value = std::strtod(text.c_str(), nullptr);
    if (std::isinf(value)) fail_at(start, "number too large for a double");
    return value;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::vector<PendingMember> members_;
  std::vector<Json> elements_;
  JsonOutline* outline_ = nullptr;
  // Kept between strings so that its memory is reused.
  std::string unescaped_;

  std::size_t release_step_ = 0;
  // Stands for "no release" until release_behind sets a step.
  std::size_t next_release_ = std::numeric_limits<std::size_t>::max();
  void (*release_)(void*, const char*) = nullptr;
  void* release_context_ = nullptr;
};

// Fits the plain function pointer that Reader takes; the context must be the MappedFile whose text
// is being read.
void release_file_before(void* file, const char* upto) {
  static_cast<MappedFile*>(file)->release_before(upto);
}

}  // namespace

// The value holds its own copies of all strings, so the text may go once this returns.
Json read_json(std::string_view text) {
  Reader reader(text);
  return reader.read_document();
}

Json parse_json_file(const std::string& path, std::size_t release_step) {
  MappedFile file(path);
  file.advise_sequential();
  Reader reader(file.text());
  // A step of 0 counts as 1, which releases after every comma between elements or members. The
  // file is declared before the reader and so outlives it.
  reader.release_behind(std::max<std::size_t>(release_step, 1), &release_file_before, &file);
  return reader.read_document();
}

// A null outline asks for the check alone. A given one is appended to, so it should come in empty,
// and its views are valid only as long as the text is.
bool check_json(std::string_view text, JsonOutline* outline) {
  Reader reader(text);
  return reader.check_document(outline);
}

}  // namespace kalvora::foundations
