// The bar layout shared by every progress bar of the run. Pure functions, so
// that the layout can be checked without a terminal.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "console/console.h"
#include "console/text_style.h"
#include "foundations/constants.h"

namespace kalvora::console {
namespace {

using foundations::BAR_N_FMT_WIDTH;
using foundations::BAR_RATE_WIDTH;
using foundations::BAR_TIME_WIDTH;
using foundations::BAR_TOTAL_FMT_WIDTH;

// Bar cells used when the line width is unknown.
constexpr int BAR_DEFAULT_CELLS = 10;

// Partial cells in eighths, so the bar moves smoothly on wide terminals.
constexpr std::string_view UNICODE_EIGHTHS[] = {" ", "▏", "▎", "▍", "▌", "▋", "▊", "▉", "█"};

std::string bar_cells(double fraction, int cells, bool unicode) {
  fraction = std::clamp(fraction, 0.0, 1.0);
  std::string result;
  if (!unicode) {
    const int full = static_cast<int>(fraction * cells);
    result.append(full, '#');
    result.append(cells - full, ' ');
    return result;
  }
  const auto eighths = static_cast<std::int64_t>(fraction * cells * 8);
  const int full = static_cast<int>(eighths / 8);
  for (int i = 0; i < full; ++i) result.append(UNICODE_EIGHTHS[8]);
  if (full < cells) {
    result.append(UNICODE_EIGHTHS[eighths % 8]);
    result.append(cells - full - 1, ' ');
  }
  return result;
}

}  // namespace

std::string format_interval(double seconds) {
  // Whole seconds, cut rather than rounded, so a bar never shows a second
  // that has not passed yet.
  const auto whole = std::isfinite(seconds) && seconds > 0 ? static_cast<std::int64_t>(seconds) : 0;
  const std::int64_t hours = whole / 3600;
  const std::int64_t minutes = whole / 60 % 60;
  const std::int64_t secs = whole % 60;
  if (hours > 0) return fmt::format("{}:{:02}:{:02}", hours, minutes, secs);
  return fmt::format("{:02}:{:02}", minutes, secs);
}

std::string format_bar_line(std::string_view description, std::int64_t done, std::int64_t total,
                            double elapsed_seconds, std::string_view unit, int width,
                            bool unicode) {
  const double fraction = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
  std::string left;
  if (!description.empty()) left = fmt::format("{}: ", description);
  left += fmt::format("{:3.0f}%|", fraction * 100.0);

  // Average rate since the bar opened; nothing can be estimated before the
  // first item is done or while no time has passed.
  const bool rate_known = done > 0 && elapsed_seconds > 0;
  const double rate = rate_known ? static_cast<double>(done) / elapsed_seconds : 0.0;
  const std::string rate_text =
      fmt::format("{}{}/s", rate_known ? fmt::format("{:5.2f}", rate) : "?", unit);
  const std::string remaining =
      rate_known ? format_interval(static_cast<double>(std::max<std::int64_t>(total - done, 0)) / rate)
                 : "?";

  const std::string right = fmt::format(
      " {:>{}}/{:<{}} [{:<{}}<{:>{}}, {:>{}}]", done, BAR_N_FMT_WIDTH, total, BAR_TOTAL_FMT_WIDTH,
      format_interval(elapsed_seconds), BAR_TIME_WIDTH, remaining, BAR_TIME_WIDTH, rate_text,
      BAR_RATE_WIDTH);

  const int cells = width > 0 ? std::max(1, width - display_width(left) - display_width(right))
                              : BAR_DEFAULT_CELLS;
  return left + bar_cells(fraction, cells, unicode) + right;
}

}  // namespace kalvora::console
