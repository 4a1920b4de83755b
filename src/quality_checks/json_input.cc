#include "quality_checks/json_input.h"

#include <system_error>

#include "foundations/atomic_file.h"
#include "foundations/errors.h"
#include "foundations/json_array_file.h"
#include "foundations/json_reader.h"
#include "foundations/log.h"
#include "quality_checks/report_lines.h"

namespace kalvora::quality_checks {

using foundations::Json;

namespace {

void warn_unloadable(console::Console& console, const std::string& file_name,
                     std::string_view reason) {
  std::string message = "Could not load JSON file '" + file_name + "': " + std::string(reason);
  foundations::log().warning(message);
  print_line(console, "⚠ Warning: " + message, Tone::kYellow);
}

}  // namespace

Json read_json_document(const std::filesystem::path& path) {
  return foundations::parse_json_file(path.string());
}

namespace {

// `read(path)` on the file, or nothing: silently when there is no such file,
// after the warning when it cannot be read or parsed.
template <typename Read>
auto load_with(console::Console& console, const std::filesystem::path& working_dir,
               const std::string& file_name, Read read) -> std::optional<decltype(read({}))> {
  const std::filesystem::path path = working_dir / file_name;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  try {
    return read(path);
  } catch (const foundations::FileError& e) {
    warn_unloadable(console, file_name, e.what());
  } catch (const foundations::JsonParseError& e) {
    warn_unloadable(console, file_name, e.what());
  } catch (const std::bad_alloc&) {
    warn_unloadable(console, file_name, "not enough memory to read it");
  }
  return std::nullopt;
}

constexpr std::string_view NOT_RECORDS = "it does not hold a JSON array of records";

}  // namespace

Json load_json_file(console::Console& console, const std::filesystem::path& working_dir,
                    const std::string& file_name) {
  std::optional<Json> value = load_with(console, working_dir, file_name, read_json_document);
  return value ? std::move(*value) : Json(nullptr);
}

std::optional<InclusionRecords> load_inclusion_records(console::Console& console,
                                                       const std::filesystem::path& working_dir,
                                                       const std::string& file_name) {
  auto file = load_with(console, working_dir, file_name, [](const std::filesystem::path& path) {
    return foundations::JsonArrayFile::open(path.string());
  });
  if (!file) return std::nullopt;
  if (!file->is_array()) {
    warn_unloadable(console, file_name, NOT_RECORDS);
    return std::nullopt;
  }
  return InclusionRecords(std::move(*file));
}

Json load_json_records(console::Console& console, const std::filesystem::path& working_dir,
                       const std::string& file_name) {
  Json value = load_json_file(console, working_dir, file_name);
  if (value.is_null() || value.is_array()) return value;
  warn_unloadable(console, file_name, NOT_RECORDS);
  return nullptr;
}

}  // namespace kalvora::quality_checks
