/*
 * Holds one process-wide set of dependencies and answers from it, falling back to the real clock,
 * the working directory or the configured folder where a member is unset. The fallback is chosen
 * at each call, so a later set takes effect at once. Failures are turned into log text here too,
 * with automation failures naming their own kind.
 */
#include "excel_export/export_dependencies.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "foundations/file_names.h"
#include "foundations/file_path.h"

namespace kalvora::excel_export {
namespace {

ExportDependencies& dependencies() {
  static ExportDependencies value;
  return value;
}

// `typeid` on the reference gives the thrown type, not `std::exception`, because the class is
// polymorphic.
std::string type_name(const std::exception& failure) {
  int status = 0;
  // The demangled text is allocated with malloc, so it must be released with `free`, not `delete`.
  std::unique_ptr<char, void (*)(void*)> text(
      abi::__cxa_demangle(typeid(failure).name(), nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && text ? text.get() : typeid(failure).name();
  // The last component reads like a kind: "std::runtime_error" -> "runtime_error".
  if (auto colon = name.rfind("::"); colon != std::string::npos) name.erase(0, colon + 2);
  return name;
}

}  // namespace

// Copies the struct but not what its pointers refer to, so those objects must outlive their use by
// the export.
void set_export_dependencies(const ExportDependencies& value) { dependencies() = value; }
const ExportDependencies& export_dependencies() { return dependencies(); }

foundations::Clock& export_clock() {
  return dependencies().clock != nullptr ? *dependencies().clock : foundations::system_clock();
}

std::filesystem::path excel_output_folder() {
  if (!dependencies().output_folder.empty()) return dependencies().output_folder;
  return std::filesystem::current_path();
}

std::filesystem::path export_config_dir() {
  if (!dependencies().config_dir.empty()) return dependencies().config_dir;
  return foundations::utf8_path(foundations::get_config_path());
}

// With a pause of zero or less the clock is not touched.
void settle(workbook_automation::Application& application, std::chrono::milliseconds asked) {
  std::chrono::milliseconds wait = application.settle_pause(asked);
  if (wait.count() > 0) export_clock().sleep_for(wait);
}

std::string failure_kind(const std::exception& failure) {
  if (auto* automation = dynamic_cast<const workbook_automation::AutomationFailure*>(&failure)) {
    return automation->kind();
  }
  return type_name(failure);
}

std::string failure_kind_and_text(const std::exception& failure) {
  if (auto* automation = dynamic_cast<const workbook_automation::AutomationFailure*>(&failure)) {
    return automation->kind() + ": " + automation->text();
  }
  return type_name(failure) + ": " + failure.what();
}

}  // namespace kalvora::excel_export
