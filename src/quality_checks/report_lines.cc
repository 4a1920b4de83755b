/*
 * Turns statuses and text segments into styled console lines. Counts become a Status through
 * _get_status_and_style, block statuses are reduced to the worst one, and the header and
 * check-line printers map a status to its symbol and tone. Output goes through print_line, which
 * joins the segments into a single line.
 */
#include "quality_checks/report_lines.h"

#include <algorithm>

#include "console/text_style.h"

namespace kalvora::quality_checks {

using console::Style;

namespace {

// Plain text skips the style call. The switch has no default, and the final return covers a value
// outside the enumerators by leaving the text unstyled.
std::string styled(std::string_view text, Tone tone, bool colors) {
  switch (tone) {
    case Tone::kPlain: return std::string(text);
    case Tone::kGreen: return console::apply_style(text, Style::kGreen, colors);
    case Tone::kYellow: return console::apply_style(text, Style::kYellow, colors);
    case Tone::kRed: return console::apply_style(text, Style::kRed, colors);
    case Tone::kBold: return console::apply_style(text, Style::kBold, colors);
    case Tone::kDim: return console::apply_style(text, Style::kDim, colors);
    case Tone::kBoldCyan: return console::apply_style(text, Style::kBoldCyan, colors);
    case Tone::kBoldRed: return console::apply_style(text, Style::kBoldRed, colors);
    case Tone::kBoldGreen: return console::apply_style(text, Style::kBoldGreen, colors);
    case Tone::kBoldYellow: return console::apply_style(text, Style::kBoldYellow, colors);
  }
  return std::string(text);
}

}  // namespace

// Each segment is styled on its own before joining, so one line can mix tones. The joined line is
// printed as plain because its styles are already in the text.
void print_line(console::Console& console, std::initializer_list<Segment> segments) {
  std::string line;
  for (const Segment& segment : segments) line += styled(segment.text, segment.tone, console.styled());
  console.print(line, Style::kPlain);
}

void print_line(console::Console& console, std::string_view text, Tone tone) {
  print_line(console, {Segment{text, tone}});
}

// The results view string literals, which live as long as the program, so callers may keep them.
std::string_view status_symbol(Status status) {
  switch (status) {
    case Status::kOk: return "✓";
    case Status::kWarning: return "⚠";
    case Status::kCritical: return "✗";
  }
  return "";
}

Tone status_tone(Status status) {
  switch (status) {
    case Status::kOk: return Tone::kGreen;
    case Status::kWarning: return Tone::kYellow;
    case Status::kCritical: return Tone::kRed;
  }
  return Tone::kPlain;
}

// Used for block titles, so that they stand out from the check lines, which use status_tone.
Tone status_bold_tone(Status status) {
  switch (status) {
    case Status::kOk: return Tone::kBoldGreen;
    case Status::kWarning: return Tone::kBoldYellow;
    case Status::kCritical: return Tone::kBoldRed;
  }
  return Tone::kBold;
}

// Both comparisons are strict, so a count equal to a threshold stays below it. With warning 0 and
// critical 5, a count of 0 is fine, 5 is a warning and 6 is critical. has_critical is only ever
// set to true, so one flag can gather the outcome of many calls.
Status _get_status_and_style(double count, double warning_threshold, double critical_threshold,
                             bool& has_critical) {
  if (count > critical_threshold) {
    has_critical = true;
    return Status::kCritical;
  }
  if (count > warning_threshold) return Status::kWarning;
  return Status::kOk;
}

// Taking the maximum relies on the Status values ascending in severity. An empty block counts as
// kOk.
Status _calculate_block_status(std::span<const Status> statuses) {
  Status worst = Status::kOk;
  for (Status status : statuses) worst = std::max(worst, status);
  return worst;
}

// Only the title is styled; the symbol keeps the plain tone.
void _print_block_header(console::Console& console, std::string_view title, Status status) {
  print_line(console, {{status_symbol(status)}, {" "}, {title, status_bold_tone(status)}});
}

// A critical count of 2 for "New Inclusions" prints as "  ✗ New Inclusions: 2", with the label and
// count in red on a styled console.
void _print_check_line(console::Console& console, std::string_view label, std::size_t count,
                       Status status) {
  std::string text = std::string(label) + ": " + std::to_string(count);
  print_line(console, {{"  "}, {status_symbol(status)}, {" "}, {text, status_tone(status)}});
}

}  // namespace kalvora::quality_checks
