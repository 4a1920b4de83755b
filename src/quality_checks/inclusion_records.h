#pragma once
// A sequence of inclusion records as the checks read it: the run's records in
// memory, or a records file kept as its text. A file of 100,000 records is
// checked whole when opened, but a record is parsed only when a check needs
// it whole: paired records whose texts match are known to be unchanged
// without being parsed, and single fields are read from the text.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundations/json.h"
#include "foundations/json_array_file.h"

namespace kalvora::quality_checks {

class InclusionRecords {
 public:
  // A view of records in memory, which must outlive it.
  InclusionRecords(
      const std::vector<foundations::Json>& records);  // NOLINT: a view, like string_view
  // The records of a file whose document is an array.
  explicit InclusionRecords(foundations::JsonArrayFile file);
  InclusionRecords(InclusionRecords&&) noexcept;
  InclusionRecords& operator=(InclusionRecords&&) noexcept;
  ~InclusionRecords();

  std::size_t size() const;
  bool empty() const { return size() == 0; }

  // The i-th record. A file's record is parsed on first need and kept while
  // this object lives, so the reference stays valid. Main thread only.
  const foundations::Json& operator[](std::size_t i) const;

  bool is_null(std::size_t i) const;

  // The value of field `field` of group `group` of the i-th record; nothing
  // when the record or the group is not a mapping or lacks the name.
  std::optional<foundations::Json> field(std::size_t i, std::string_view group,
                                         std::string_view field) const;

  // True when record i here and record j of `other` are surely equal: the
  // same text but for blanks (a record in memory is written out for this).
  // False means "compare their fields".
  bool surely_same(std::size_t i, const InclusionRecords& other, std::size_t j) const;

 private:
  const std::vector<foundations::Json>* memory_ = nullptr;
  std::unique_ptr<foundations::JsonArrayFile> file_;
  mutable std::vector<std::unique_ptr<foundations::Json>> parsed_;
  mutable std::string scratch_;  // a record in memory written out
};

}  // namespace kalvora::quality_checks
