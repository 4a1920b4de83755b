#pragma once
// The quality checks' reading of JSON files: the current and old inclusions
// and the organizations.

#include <filesystem>
#include <optional>
#include <string>

#include "console/console.h"
#include "foundations/json.h"
#include "quality_checks/inclusion_records.h"

namespace kalvora::quality_checks {

// Parses the whole file. Throws foundations::FileError or JsonParseError.
// The organizations file is read this way; the inclusions files, which may
// be large, are kept as text instead (open_inclusion_records).
foundations::Json read_json_document(const std::filesystem::path& path);

// `file_name` resolved against `working_dir` (an absolute name stands alone).
// Null when no such file exists, silently. When it exists but cannot be read
// or parsed: logs "Could not load JSON file '{file_name}': {reason}" at
// warning level, prints it in yellow after "⚠ Warning: ", and returns null.
foundations::Json load_json_file(console::Console& console,
                                 const std::filesystem::path& working_dir,
                                 const std::string& file_name);

// load_json_file for a sequence of records: a file that holds some other
// JSON value draws the same warning (its reason says so) and gives null too,
// so callers never walk a value that is not a sequence.
foundations::Json load_json_records(console::Console& console,
                                    const std::filesystem::path& working_dir,
                                    const std::string& file_name);

// load_json_records for the inclusion records files, which may be large:
// the file is checked whole but kept as text (InclusionRecords), with the
// same silence for a missing file and the same warnings.
std::optional<InclusionRecords> load_inclusion_records(console::Console& console,
                                                       const std::filesystem::path& working_dir,
                                                       const std::string& file_name);

// load_inclusion_records in two steps, so that a file can be read on another
// thread and its warning printed later in its place: the opening, which
// touches neither console nor log, then the taking, which warns.
struct RecordsLoad {
  std::optional<InclusionRecords> records;  // none: missing, or see `problem`
  std::string problem;                      // why the file could not be used
};
RecordsLoad open_inclusion_records(const std::filesystem::path& working_dir,
                                   const std::string& file_name);
std::optional<InclusionRecords> take_inclusion_records(console::Console& console,
                                                       const std::string& file_name,
                                                       RecordsLoad load);

}  // namespace kalvora::quality_checks
