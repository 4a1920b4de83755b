/*
 * Gives the checks one way to read records, whether they sit in a caller's vector or in a file's
 * text. The constructor used decides which of memory_ and file_ is set, and the methods branch on
 * that. For a file, only operator[] parses a whole record; the other methods work on its text.
 */
#include "quality_checks/inclusion_records.h"

#include "foundations/json_reader.h"

namespace kalvora::quality_checks {

using foundations::Json;

InclusionRecords::InclusionRecords(const std::vector<Json>& records) : memory_(&records) {}

// file_ is declared before parsed_ and so is ready when its size is read. Each record gets an
// empty slot, which operator[] fills.
InclusionRecords::InclusionRecords(foundations::JsonArrayFile file)
    : file_(std::make_unique<foundations::JsonArrayFile>(std::move(file))),
      parsed_(file_->size()) {}

// Parsed records live behind pointers, so references from operator[] survive a move. An object
// moved from a file has neither source left and may only be assigned to or destroyed.
InclusionRecords::InclusionRecords(InclusionRecords&&) noexcept = default;
InclusionRecords& InclusionRecords::operator=(InclusionRecords&&) noexcept = default;
InclusionRecords::~InclusionRecords() = default;

std::size_t InclusionRecords::size() const {
  return memory_ != nullptr ? memory_->size() : file_->size();
}

const Json& InclusionRecords::operator[](std::size_t i) const {
  if (memory_ != nullptr) return (*memory_)[i];
  if (parsed_[i] == nullptr) parsed_[i] = std::make_unique<Json>(file_->element(i));
  return *parsed_[i];
}

bool InclusionRecords::is_null(std::size_t i) const {
  return memory_ != nullptr ? (*memory_)[i].is_null() : file_->element_text(i) == "null";
}

// A field that holds null comes back as a JSON null, which is not the same as nothing.
std::optional<Json> InclusionRecords::field(std::size_t i, std::string_view group,
                                            std::string_view field) const {
  if (memory_ != nullptr) {
    const Json& record = (*memory_)[i];
    if (!record.is_object()) return std::nullopt;
    auto g = record.find(std::string(group));
    if (g == record.end() || !g->is_object()) return std::nullopt;
    auto f = g->find(std::string(field));
    if (f == g->end()) return std::nullopt;
    return *f;
  }
  auto group_text = file_->member_text(i, group);
  if (!group_text) return std::nullopt;
  auto field_text = foundations::find_json_member(*group_text, field);
  if (!field_text) return std::nullopt;
  return foundations::read_json(*field_text);
}

bool InclusionRecords::surely_same(std::size_t i, const InclusionRecords& other,
                                   std::size_t j) const {
  if (file_ != nullptr && other.file_ != nullptr) {
    return foundations::same_json_text(file_->element_text(i), other.file_->element_text(j));
  }
  // Swaps the sides so that the record in memory is on the left; the second call cannot come back
  // here.
  if (file_ != nullptr) return other.surely_same(j, *this, i);
  if (other.file_ == nullptr) return false;
  // Written as the output files are written, the unchanged record of a
  // previous run has the very same text, so most pairs are told equal by a
  // memcmp.
  scratch_.clear();
  foundations::append_json_text(scratch_, (*memory_)[i], foundations::OUTPUT_LINE_END, 1);
  return foundations::same_json_text(scratch_, other.file_->element_text(j));
}

}  // namespace kalvora::quality_checks
