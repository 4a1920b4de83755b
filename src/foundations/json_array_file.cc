/*
 * Gives access to the elements and members of JSON text without building values for all of it.
 * JsonArrayFile::open maps the file and has check_json record where each element and top-level
 * member lies; later lookups slice that outline and parse a single element on request.
 * find_json_member and same_json_text work without an outline, scanning text that must already be
 * well-formed, since they report no syntax errors.
 */
#include "foundations/json_array_file.h"

#include <cstring>

#include "foundations/json_reader.h"
#include "foundations/json_scan.h"

namespace kalvora::foundations {
namespace {

using json_scan::skip_blanks;
using json_scan::skip_string;
using json_scan::skip_value;

// Whether a member name, as written between its quotes, reads as `name`.
// Every escape is longer than what it stands for, so a written name no
// longer than `name` matches only as it is.
bool name_is(std::string_view written, std::string_view name) {
  if (written.size() <= name.size()) return written == name;
  if (written.find('\\') == std::string_view::npos) return false;
  const std::string quoted = "\"" + std::string(written) + "\"";
  return read_json(quoted).get_ref<const std::string&>() == name;
}

}  // namespace

JsonArrayFile JsonArrayFile::open(const std::string& path) {
  JsonArrayFile file;
  // The outline's views point into the mapped text, so the mapping must live as long as they do.
  // Being held by pointer, it stays in place when the JsonArrayFile is moved.
  file.file_ = std::make_unique<MappedFile>(path);
  file.is_array_ = check_json(file.file_->text(), &file.outline_);
  return file;
}

Json JsonArrayFile::element(std::size_t i) const { return read_json(outline_.elements[i]); }

std::optional<std::string_view> JsonArrayFile::member_text(std::size_t i,
                                                           std::string_view name) const {
  // Element i owns the members from first_member[i] up to first_member[i + 1]; a closing entry
  // makes this hold for the last element too. Going backwards meets the last value of a repeated
  // name first. An element without members has an empty range.
  for (std::size_t m = outline_.first_member[i + 1]; m-- > outline_.first_member[i];) {
    const JsonOutline::Member& member = outline_.members[m];
    if (name_is(member.written_name, name)) return member.value;
  }
  return std::nullopt;
}

std::optional<std::string_view> find_json_member(std::string_view object_text,
                                                 std::string_view name) {
  const char* end = object_text.data() + object_text.size();
  const char* p = skip_blanks(object_text.data(), end);
  if (p == end || *p != '{') return std::nullopt;
  std::optional<std::string_view> found;
  p = skip_blanks(p + 1, end);
  while (p != end && *p == '"') {
    const char* name_end = skip_string(p, end);
    // name_end lies past the closing quote, so the two quotes are taken off the length: "ab" spans
    // four bytes and gives a name of two.
    std::string_view written(p + 1, static_cast<std::size_t>(name_end - p - 2));
    p = skip_blanks(name_end, end);
    p = skip_blanks(p + 1, end);  // past ':'
    const char* value_end = skip_value(p, end);
    // The loop goes on after a match, so that a later member of the same name replaces it.
    if (name_is(written, name))
      found = std::string_view(p, static_cast<std::size_t>(value_end - p));
    p = skip_blanks(value_end, end);
    if (p == end || *p != ',') break;
    p = skip_blanks(p + 1, end);
  }
  return found;
}

bool same_json_text(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0) return true;
  const char* p = a.data();
  const char* p_end = p + a.size();
  const char* q = b.data();
  const char* q_end = q + b.size();
  bool in_string = false;
  for (;;) {
    // Blanks are skipped on both sides only between tokens; inside a string they are part of the
    // value and must match.
    if (!in_string) {
      p = skip_blanks(p, p_end);
      q = skip_blanks(q, q_end);
    }
    // Texts are the same only if both run out together; blanks at the end have been skipped by
    // now.
    if (p == p_end || q == q_end) return p == p_end && q == q_end;
    char c = *p;
    if (c != *q) return false;
    ++p, ++q;
    if (!in_string) {
      in_string = c == '"';
    } else if (c == '"') {
      in_string = false;
    } else if (c == '\\') {
      // The escaped character must match too, and a quote there ends nothing.
      if (p == p_end || q == q_end || *p != *q) return false;
      ++p, ++q;
    }
  }
}

}  // namespace kalvora::foundations
