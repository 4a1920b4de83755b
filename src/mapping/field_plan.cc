/*
 * Works out the record layout from the configuration rows and resolves field names against it. The
 * `FieldPlan` constructor makes one pass over the rows, giving an index to each new group, slot
 * and questionnaire source in order of first appearance. `SlotView` then answers lookups from
 * those indexes and the values being filled in.
 */
#include "mapping/field_plan.h"

#include <algorithm>
#include <map>
#include <utility>

#include "mapping/mapping.h"

namespace kalvora::mapping {

FieldPlan::FieldPlan(std::vector<FieldConfig> configs) : fields(std::move(configs)) {
  std::unordered_map<std::string, std::size_t> group_index;
  std::map<std::pair<std::size_t, std::string>, std::size_t> slot_index;
  std::map<std::pair<SourceType, std::string>, std::size_t> questionnaire_index;
  field_slots.reserve(fields.size());
  for (std::size_t row = 0; row < fields.size(); ++row) {
    const FieldConfig& field = fields[row];
    // The proposed index is the current size, so it is right only because `groups` and `layout`
    // grow together whenever the key is new.
    auto [group_it, new_group] = group_index.try_emplace(field.field_group, groups.size());
    if (new_group) {
      groups.push_back(field.field_group);
      layout.emplace_back();
    }
    std::size_t group = group_it->second;
    // Rows repeating a group and name share one slot, and the first of them fixes its position.
    auto [slot_it, new_slot] = slot_index.try_emplace({group, field.field_name}, slots.size());
    if (new_slot) {
      slots.push_back({group, field.field_name});
      layout[group].push_back(slot_it->second);
      // A field becomes visible on the row after its own, so a calculation cannot read itself.
      names[field.field_name].push_back({slot_it->second, row + 1});
    }
    field_slots.push_back(slot_it->second);

    bool by_questionnaire = !field.calculated && (field.source_type == SourceType::kQuestionnaireId ||
                                                  field.source_type == SourceType::kQuestionnaireName ||
                                                  field.source_type == SourceType::kQuestionnaireCategory);
    std::size_t key = std::string::npos;
    if (by_questionnaire) {
      key = questionnaire_index.try_emplace({field.source_type, field.source_value},
                                            questionnaire_index.size())
                .first->second;
    }
    questionnaire_keys.push_back(key);
  }
  questionnaire_key_count = questionnaire_index.size();
  for (auto& [name, candidates] : names) {
    // Rows of different groups may alternate. If B.x comes before A.x but group A appeared first,
    // the lookup must still prefer A.x.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [this](const Candidate& a, const Candidate& b) {
                       return slots[a.slot].group < slots[b.slot].group;
                     });
  }
}

const Json* SlotView::find(std::string_view name) const {
  auto it = plan_.names.find(name);
  if (it == plan_.names.end()) return nullptr;
  for (const auto& candidate : it->second) {
    // Candidates whose row has not been reached are passed over, so a later group can answer until
    // the earlier one is visible.
    if (candidate.visible_from <= current_) return &values_[candidate.slot];
  }
  return nullptr;
}

InclusionsMappingConfig::InclusionsMappingConfig()
    : InclusionsMappingConfig(std::vector<FieldConfig>{}) {}

// The plan is built once here and held as const, so copies of the configuration share it.
InclusionsMappingConfig::InclusionsMappingConfig(std::vector<FieldConfig> fields)
    : plan_(std::make_shared<const FieldPlan>(std::move(fields))) {}

const std::vector<FieldConfig>& InclusionsMappingConfig::fields() const { return plan_->fields; }

}  // namespace kalvora::mapping
