#include "excel_export/data_files.h"

#include <algorithm>
#include <cstddef>
#include <span>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "excel_export/table_shaping.h"
#include "foundations/constants.h"
#include "foundations/json_reader.h"
#include "foundations/json_scan.h"
#include "foundations/mapped_file.h"
#include "mapping/mapping.h"

namespace kalvora::excel_export {
namespace {

using foundations::read_json;

// What to keep of one top-level member of a record.
struct Group {
  std::string name;
  bool whole = false;               // the member as it is
  std::vector<std::string> fields;  // else only these of its members
};

std::vector<Group> groups_of(const FieldPathSet& fields) {
  std::vector<Group> groups;
  for (const std::string& text : fields) {
    const FieldPath path = parse_field_path(text);
    const std::string& first = path.keys[0].get_ref<const std::string&>();
    auto group =
        std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == first; });
    if (group == groups.end()) {
      groups.push_back({first, false, {}});
      group = groups.end() - 1;
    }
    // A one-step path reads the member itself; a longer one or a wildcard
    // may reach anything below it.
    if (path.keys.size() != 2 || path.has_wildcard) {
      group->whole = true;
      continue;
    }
    const std::string& second = path.keys[1].get_ref<const std::string&>();
    if (std::find(group->fields.begin(), group->fields.end(), second) == group->fields.end()) {
      group->fields.push_back(second);
    }
  }
  return groups;
}

using foundations::json_scan::skip_blanks;
using foundations::json_scan::skip_string;
using foundations::json_scan::skip_value;

struct WrittenMember {
  std::string_view written_name;
  std::string_view value;
};

// The members of the object `text`, names as written; false when a name is
// written with an escape (it could spell any name).
bool members_of(std::string_view text, std::vector<WrittenMember>& members) {
  members.clear();
  const char* end = text.data() + text.size();
  const char* p = skip_blanks(text.data() + 1, end);  // past '{'
  while (p != end && *p == '"') {
    const char* name_end = skip_string(p, end);
    const std::string_view name(p + 1, static_cast<std::size_t>(name_end - p - 2));
    if (name.find('\\') != std::string_view::npos) return false;
    p = skip_blanks(name_end, end);
    p = skip_blanks(p + 1, end);  // past ':'
    const char* value_end = skip_value(p, end);
    members.push_back({name, std::string_view(p, static_cast<std::size_t>(value_end - p))});
    p = skip_blanks(value_end, end);
    if (p == end || *p != ',') break;
    p = skip_blanks(p + 1, end);
  }
  return true;
}

// `value` with only the members named in `fields`, in their order; a value
// that is not an object as it is. Parsing has already merged repeated names.
Json keep_fields(Json value, const std::vector<std::string>& fields) {
  if (!value.is_object()) return value;
  auto& members = value.get_ref<Json::object_t&>();
  auto wanted = [&](const std::string& name) {
    return std::find(fields.begin(), fields.end(), name) != fields.end();
  };
  std::size_t count = 0;
  for (const auto& member : members) count += wanted(member.first) ? 1 : 0;
  Json kept(Json::value_t::object);
  auto& kept_members = kept.get_ref<Json::object_t&>();
  kept_members.reserve(count);
  for (auto& member : members) {
    if (wanted(member.first)) kept_members.emplace_back(member.first, std::move(member.second));
  }
  return kept;
}

class Projector {
 public:
  explicit Projector(const FieldPathSet& fields) : groups_(groups_of(fields)) {}

  Json project(std::string_view element,
               std::span<const foundations::JsonOutline::Member> members) {
    if (element.empty() || element.front() != '{') return read_json(element);
    // Names are compared as written; an escaped one may spell a wanted name.
    for (const auto& member : members) {
      if (member.written_name.find('\\') != std::string_view::npos) return read_json(element);
    }
    // Which group each member feeds, and where in the result each group
    // goes: the place of its first occurrence.
    group_of_.assign(members.size(), NONE);
    place_of_.assign(groups_.size(), NONE);
    std::size_t count = 0;
    for (std::size_t m = 0; m < members.size(); ++m) {
      for (std::size_t g = 0; g < groups_.size(); ++g) {
        if (groups_[g].name != members[m].written_name) continue;
        group_of_[m] = g;
        if (place_of_[g] == NONE) place_of_[g] = count++;
        break;
      }
    }
    Json record(Json::value_t::object);
    auto& kept = record.get_ref<Json::object_t&>();
    kept.reserve(count);
    for (std::size_t m = 0; m < members.size(); ++m) {
      const std::size_t g = group_of_[m];
      if (g == NONE) continue;
      // Only the last occurrence of a name gives the value.
      if (repeated_later(members, m)) continue;
      const Group& group = groups_[g];
      Json value =
          group.whole ? read_json(members[m].value) : project_group(members[m].value, group.fields);
      placed_.emplace_back(place_of_[g], g, std::move(value));
    }
    // Placed in the order of first occurrences.
    std::sort(placed_.begin(), placed_.end(),
              [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    for (auto& [place, g, value] : placed_) kept.emplace_back(groups_[g].name, std::move(value));
    placed_.clear();
    return record;
  }

 private:
  static constexpr std::size_t NONE = static_cast<std::size_t>(-1);

  // True when member m's name occurs again later (a later value replaces it).
  bool repeated_later(std::span<const foundations::JsonOutline::Member> members,
                      std::size_t m) const {
    for (std::size_t later = m + 1; later < members.size(); ++later) {
      if (group_of_[later] == group_of_[m]) return true;
    }
    return false;
  }

  // The members of a group object named in `fields`: only their values are
  // parsed. Members keep their first place and take their last value, as
  // parsing gives them.
  Json project_group(std::string_view text, const std::vector<std::string>& fields) {
    if (text.empty() || text.front() != '{' || !members_of(text, group_members_)) {
      return keep_fields(read_json(text), fields);
    }
    // Placed at its first occurrence, with the value of its last.
    first_places_.clear();
    for (std::size_t m = 0; m < group_members_.size(); ++m) {
      const std::string_view name = group_members_[m].written_name;
      if (std::find(fields.begin(), fields.end(), name) == fields.end()) continue;
      bool earlier = false;
      for (std::size_t before = 0; before < m && !earlier; ++before) {
        earlier = group_members_[before].written_name == name;
      }
      if (!earlier) first_places_.push_back(m);
    }
    Json kept(Json::value_t::object);
    auto& kept_members = kept.get_ref<Json::object_t&>();
    // Sized once: slack in a vector of members would stay for every record.
    kept_members.reserve(first_places_.size());
    for (const std::size_t m : first_places_) {
      const std::string_view name = group_members_[m].written_name;
      std::string_view value = group_members_[m].value;
      for (std::size_t later = m + 1; later < group_members_.size(); ++later) {
        if (group_members_[later].written_name == name) value = group_members_[later].value;
      }
      kept_members.emplace_back(std::string(name), read_json(value));
    }
    return kept;
  }

  std::vector<Group> groups_;
  std::vector<WrittenMember> group_members_;
  std::vector<std::size_t> first_places_;
  std::vector<std::size_t> group_of_;
  std::vector<std::size_t> place_of_;
  std::vector<std::tuple<std::size_t, std::size_t, Json>> placed_;
};

}  // namespace

FieldPathSet inclusion_fields_read(
    const ExcelConfig& excel_config,
    const mapping::InclusionsMappingConfig& inclusions_mapping_config) {
  FieldPathSet fields;
  if (!excel_config.sheet_configs) return fields;
  static const std::vector<Json> no_organizations_mapping;
  for (const Json& sheet_config : *excel_config.sheet_configs) {
    if (!sheet_config.is_object()) continue;
    auto source_type = sheet_config.find("source_type");
    if (source_type == sheet_config.end() || !source_type->is_string() ||
        source_type->get_ref<const std::string&>() != foundations::SOURCE_TYPE_INCLUSIONS) {
      continue;
    }
    auto source = sheet_config.find("source");
    static const Json null_source;
    for (FieldPath& path :
         table_field_paths(foundations::SOURCE_TYPE_INCLUSIONS,
                           source == sheet_config.end() ? null_source : *source, sheet_config,
                           inclusions_mapping_config, no_organizations_mapping)) {
      fields.insert(std::move(path.text));
    }
  }
  return fields;
}

Json parse_json_file_projected(const std::string& path, const FieldPathSet& fields) {
  foundations::JsonOutline outline;
  foundations::MappedFile file(path);
  // Checked whole first: a fault anywhere fails the load as parsing would.
  if (!foundations::check_json(file.text(), &outline)) return read_json(file.text());

  Projector projector(fields);
  Json records = Json::array();
  auto& elements = records.get_ref<Json::array_t&>();
  elements.reserve(outline.elements.size());
  file.advise_sequential();
  const char* next_release = file.text().data() + foundations::JSON_FILE_RELEASE_STEP;
  for (std::size_t i = 0; i < outline.elements.size(); ++i) {
    const std::string_view element = outline.elements[i];
    const std::span<const foundations::JsonOutline::Member> members(
        outline.members.data() + outline.first_member[i],
        outline.first_member[i + 1] - outline.first_member[i]);
    elements.push_back(projector.project(element, members));
    // The text already projected is not read again: its pages go back.
    if (element.data() >= next_release) {
      file.release_before(element.data());
      next_release = element.data() + foundations::JSON_FILE_RELEASE_STEP;
    }
  }
  return records;
}

}  // namespace kalvora::excel_export
