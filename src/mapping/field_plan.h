#pragma once
// The record layout that a configuration implies. Every row stores a value,
// so which groups and fields a record holds, in which order, and which field
// a name refers to at a given row are known before any patient is seen. The
// assembly fills slots by index and names resolve without scanning groups.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mapping/custom_functions.h"
#include "mapping/field_config.h"
#include "mapping/regex.h"

namespace kalvora::mapping {

struct FieldPlan {
  explicit FieldPlan(std::vector<FieldConfig> fields);

  struct Slot {
    std::size_t group;
    std::string name;
  };
  // A field of a given name, and the first row that can see it.
  struct Candidate {
    std::size_t slot;
    std::size_t visible_from;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };

  std::vector<FieldConfig> fields;
  std::vector<std::string> groups;                // in record order
  std::vector<Slot> slots;                        // one per distinct (group, name)
  std::vector<std::vector<std::size_t>> layout;   // per group, its slots in record order
  std::vector<std::size_t> field_slots;           // per field, where its value goes
  // Per name, its slots in group order: the record-wide lookup's answer is
  // the first one visible.
  std::unordered_map<std::string, std::vector<Candidate>, TextHash, std::equal_to<>> names;
  // Questionnaire-sourced fields share their lookups: per field, an index
  // into the distinct (source type, source value) pairs, or npos.
  std::vector<std::size_t> questionnaire_keys;
  std::size_t questionnaire_key_count = 0;
  mutable PatternCache patterns;
};

// The record under construction, as the field of row `current` sees it.
class SlotView final : public FieldView {
 public:
  SlotView(const FieldPlan& plan, const std::vector<Json>& values) : plan_(plan), values_(values) {}
  void set_current(std::size_t row) { current_ = row; }
  const Json* find(std::string_view name) const override;

 private:
  const FieldPlan& plan_;
  const std::vector<Json>& values_;
  std::size_t current_ = 0;
};

}  // namespace kalvora::mapping
