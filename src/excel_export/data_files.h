#pragma once
// Reading the inclusions file back for the export, keeping only what the
// export reads. The records are most of the export's memory, and the sheet
// configurations read a fraction of their fields: loading only those keeps
// the peak well below that of the whole parse.

#include <set>
#include <string>

#include "excel_export/export_config.h"
#include "foundations/json.h"

namespace kalvora::mapping {
class InclusionsMappingConfig;
}

namespace kalvora::excel_export {

// Dotted field paths ("Group.Field", "*" gathering from arrays).
using FieldPathSet = std::set<std::string>;

// Every field path the export reads from inclusion records: the column
// mapping, filter conditions and sort keys of each sheet configuration fed
// from inclusion records.
FieldPathSet inclusion_fields_read(
    const ExcelConfig& excel_config,
    const mapping::InclusionsMappingConfig& inclusions_mapping_config);

// Parses the JSON file at `path` as parse_json_file does, with the same
// errors (the whole file is checked first), but when the document is an
// array, each element that is an object keeps only the members `fields`
// reads: the top-level members named by a path's first step and, inside one
// that is an object, only the members named by second steps when every path
// under it has exactly two steps and no "*" (else it is kept whole). Members
// keep their order in the file; a repeated name keeps its first place and its
// last value, as parsing does. Elements that are not objects, and objects
// with a member name written with an escape, are kept whole. The file is
// unmapped before returning.
Json parse_json_file_projected(const std::string& path, const FieldPathSet& fields);

}  // namespace kalvora::excel_export
