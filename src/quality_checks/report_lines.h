#pragma once
// Styled report lines and the status levels shared by both checks.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "console/console.h"

namespace kalvora::quality_checks {

// The console's styles plus the bold colours of the report's headers.
enum class Tone {
  kPlain, kGreen, kYellow, kRed, kBold, kDim, kBoldCyan, kBoldGreen, kBoldYellow, kBoldRed
};

struct Segment {
  std::string_view text;
  Tone tone = Tone::kPlain;
};

// One line made of differently styled parts (a plain symbol, then coloured
// text). Plain when the console is not styled.
void print_line(console::Console& console, std::initializer_list<Segment> segments);
void print_line(console::Console& console, std::string_view text, Tone tone = Tone::kPlain);

inline constexpr std::string_view REPORT_SEPARATOR =
    "══════════════════════════════════════════════════";  // 50 × U+2550

enum class Status { kOk, kWarning, kCritical };

std::string_view status_symbol(Status status);  // "✓", "⚠", "✗"
Tone status_tone(Status status);                // green, yellow, red
Tone status_bold_tone(Status status);           // the same colours, bold

// CRITICAL when `count` exceeds the critical threshold (then `has_critical`
// becomes true), else WARNING when it exceeds the warning threshold, else OK.
Status _get_status_and_style(double count, double warning_threshold, double critical_threshold,
                             bool& has_critical);

// The worst of the statuses; OK for none.
Status _calculate_block_status(std::span<const Status> statuses);

// "{symbol} {title}", the title bold in the status's colour.
void _print_block_header(console::Console& console, std::string_view title, Status status);

// "  {symbol} {label}: {count}", the text in the status's colour.
void _print_check_line(console::Console& console, std::string_view label, std::size_t count,
                       Status status);

}  // namespace kalvora::quality_checks
