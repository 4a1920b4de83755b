#pragma once
// The console's progress bars and spinner, drawn through a Screen.

#include <memory>
#include <string>

#include "console/console.h"
#include "console/screen.h"
#include "foundations/clock.h"

namespace kalvora::console {

// A bar redraws at most this often while it advances: forty workers moving
// their bars must not flood the terminal. Opening, reaching the total and
// closing always draw.
inline constexpr std::chrono::milliseconds BAR_MIN_REDRAW_INTERVAL{100};

// Frames of the spinner, shown at SPINNER_FRAME_INTERVAL.
inline constexpr std::chrono::milliseconds SPINNER_FRAME_INTERVAL{100};

// On an animated screen the bar is drawn on its line at once and redrawn as
// it advances; otherwise nothing shows until close, which prints the final
// line at the screen's width when `options.leave` is set.
std::unique_ptr<ProgressBar> make_progress_bar(Screen& screen, foundations::Clock& clock,
                                               const BarOptions& options);

// Animates on its own thread on an animated screen; does nothing otherwise.
std::unique_ptr<Spinner> make_spinner(Screen& screen, std::string text, Style style, bool colors);

}  // namespace kalvora::console
