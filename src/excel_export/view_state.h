#pragma once
// The view a template was left in (active sheet; on every sheet its
// selection and scroll position), captured when the template is opened and
// put back after the fill, so that the saved output opens as its template
// did. And the save itself, retried a bounded number of times.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "workbook_automation/automation.h"

namespace kalvora::excel_export {

struct SheetViewState {
  std::string selection = "A1";  // absolute A1 as the application gives it
  int scroll_row = 1;
  int scroll_col = 1;
  bool operator==(const SheetViewState&) const = default;
};

struct WorkbookViewState {
  std::optional<std::string> active_sheet;  // absent when it could not be read
  // One entry per sheet captured, in workbook order.
  std::vector<std::pair<std::string, SheetViewState>> sheets;
};

// Throws only when the sheets or their names cannot be listed; any other
// failure is logged and falls back to the defaults, or leaves the sheet out.
WorkbookViewState _capture_workbook_state(workbook_automation::Workbook& workbook,
                                          std::string_view workbook_context = "");

// `state` nullptr: nothing to restore (logged). Never throws.
void _restore_workbook_state(workbook_automation::Workbook& workbook,
                             const WorkbookViewState* state,
                             std::string_view workbook_context = "");

// SaveAs with the absolute path alone, up to EXCEL_COM_MAX_RETRIES attempts
// EXCEL_COM_RETRY_DELAY apart; the last attempt's failure is rethrown.
void _save_workbook_with_retry(workbook_automation::Workbook& workbook,
                               const std::filesystem::path& absolute_path);

}  // namespace kalvora::excel_export
