/*
 * Checks how records are counted into quadruples and how the report sets these against the
 * platform's counters. record() builds an inclusion record and organization() a platform entry
 * with its counters. The counting tests run the same records from memory and through RecordsFile,
 * so both ways of reading a field must give the same counts. The report tests capture the console
 * and compare what was printed.
 */
#include "quality_checks/coherence_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundations/atomic_file.h"
#include "foundations/json_array_file.h"
#include "foundations/test_dir.h"
#include "quality_checks/test_support.h"

namespace kalvora::quality_checks {
namespace {

using foundations::Json;
using ::testing::ElementsAre;

// The status "<no group>" is a marker: the record then has no Inclusion group at all. A null
// status is another case, since the field is there and holds null.
Json record(const Json& status, const Json& organization = "org-1") {
  Json r = {{"Patient_Identification", {{"Organisation_Id", organization}}}};
  if (!status.is_string() || status != "<no group>") r["Inclusion"]["Inclusion_Status"] = status;
  return r;
}

// The records as the check-only mode reads them: from a file, field by field.
class RecordsFile {
 public:
  explicit RecordsFile(const std::vector<Json>& records) {
    foundations::write_json_file_atomically(dir_.file("records.json"), Json(records));
    records_.emplace(foundations::JsonArrayFile::open(dir_.file("records.json")));
  }
  const InclusionRecords& records() const { return *records_; }

 private:
  // Declared before records_, so it exists when the constructor writes the file and is destroyed
  // after the reader of that file.
  foundations::TestDir dir_;
  std::optional<InclusionRecords> records_;
};

TEST(DetailCounters, ClassifyEachStatus) {
  struct Case {
    Json status;
    Counters expected;
  };
  // The ending " - AP" is matched with its case and wins over the start: "Incluse - AP" is
  // terminated, "Incluse - ap" included. The start ignores case but not the accent, which must be
  // one code point, so e followed by U+0301 does not match. A status that matches nothing, even
  // null or 42, still adds a patient.
  const Case cases[] = {
      {"Incluse", {1, 0, 1, 0}},      {"INCLUSE le 3 mars", {1, 0, 1, 0}},
      {"Incluse - AP", {1, 0, 0, 1}}, {"Pré-incluse - AP", {1, 0, 0, 1}},
      {"Incluse - ap", {1, 0, 1, 0}}, {"Pré-incluse", {1, 1, 0, 0}},
      {"PRÉ-INCLUSE", {1, 1, 0, 0}},  {"pré-Incluse", {1, 1, 0, 0}},
      {"Pre-incluse", {1, 0, 0, 0}},  {"Pre\u0301-incluse", {1, 0, 0, 0}},
      {"Sortie", {1, 0, 0, 0}},       {"", {1, 0, 0, 0}},
      {nullptr, {1, 0, 0, 0}},        {42, {1, 0, 0, 0}},
      {"<no group>", {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status.dump());
    const std::vector<Json> records = {record(c.status)};
    EXPECT_EQ(_calculate_detail_counters_with_ap(records), c.expected);
    EXPECT_EQ(_calculate_detail_counters_with_ap(RecordsFile(records).records()), c.expected);
  }
}

TEST(DetailCounters, KeepTheRecordsOfOneOrganization) {
  const std::vector<Json> records = {record("Incluse", "a"), record("Incluse", "b"),
                                     record("Pré-incluse", "a")};
  const Json id = "a";
  // Two of the three records belong to "a", one of each status; counting "b" as well would give
  // {3, 1, 2, 0}.
  EXPECT_EQ(_calculate_detail_counters_with_ap(records, &id), (Counters{2, 1, 1, 0}));
  EXPECT_EQ(_calculate_detail_counters_with_ap(RecordsFile(records).records(), &id),
            (Counters{2, 1, 1, 0}));
}

Json organization(const char* id, const char* name, int patients, int pre, int inc, int ap) {
  return {{"id", id},
          {"name", name},
          {"patients_count", patients},
          {"preincluded_count", pre},
          {"included_count", inc},
          {"prematurely_terminated_count", ap}};
}

TEST(CoherenceCheck, AgreementPrintsOneGreenTotalLine) {
  CapturedConsole out;
  const std::vector<Json> records = {record("Incluse", "a"), record("Pré-incluse", "a")};
  EXPECT_FALSE(coherence_check(out.console(), records, {organization("a", "A", 2, 1, 1, 0)}));
  EXPECT_THAT(out.lines(), ElementsAre("", "═══ Coherence Check ═══", "",
                                       "✓ TOTAL - Stats(2/1/1/0) vs Detail(2/1/1/0)"));
}

// The errors are opposite: 2 + 1 claimed and 1 + 2 recomputed both make 3. The total line agrees,
// yet the result must be true.
TEST(CoherenceCheck, DifferencesThatCancelOutStillShowTheirOrganizations) {
  CapturedConsole out;
  const std::vector<Json> records = {record("Incluse", "a"), record("Incluse", "b"),
                                     record("Incluse", "b")};
  Json unnamed = organization("b", "", 1, 0, 1, 0);
  unnamed.erase("name");
  EXPECT_TRUE(
      coherence_check(out.console(), records, {organization("a", "Site A", 2, 0, 2, 0), unnamed}));
  EXPECT_THAT(out.lines(), ElementsAre("", "═══ Coherence Check ═══", "",
                                       "✓ TOTAL - Stats(3/0/3/0) vs Detail(3/0/3/0)",
                                       "  ✗ Site A - Stats(2/0/2/0) vs Detail(1/0/1/0)",
                                       "  ✗ Unknown - Stats(1/0/1/0) vs Detail(2/0/2/0)"));
}

// Missing counters count as 0 and no record belongs to "a", so that organization agrees at 0/0/0/0
// and gets no line. The record of "elsewhere" shows in the total alone.
TEST(CoherenceCheck, RecordsOfNoOrganizationCountOnlyInTheTotal) {
  CapturedConsole out;
  Json missing_counters = {{"id", "a"}, {"name", "A"}};
  EXPECT_TRUE(coherence_check(out.console(), std::vector<Json>{record("Incluse", "elsewhere")},
                              {missing_counters}));
  EXPECT_THAT(out.lines(), ElementsAre("", "═══ Coherence Check ═══", "",
                                       "✗ TOTAL - Stats(0/0/0/0) vs Detail(1/0/1/0)"));
}

TEST(CoherenceCheck, SymbolIsPlainAndTextColoured) {
  CapturedConsole out(/*styled=*/true);
  coherence_check(out.console(), std::vector<Json>{record("Incluse", "a")},
                  {organization("a", "A", 1, 0, 0, 0)});
  // The red escape must come after the symbol and its space; a coloured symbol would break the
  // match.
  EXPECT_THAT(out.text(), ::testing::HasSubstr("✗ \x1b[31mTOTAL - Stats(1/0/0/0)"));
  EXPECT_THAT(out.text(), ::testing::HasSubstr("  ✗ \x1b[31mA - Stats(1/0/0/0)"));
}

}  // namespace
}  // namespace kalvora::quality_checks
