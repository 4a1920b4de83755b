#pragma once
// Text helpers shared by the console's lines, prompts and bars: ANSI styles
// and the width of a text in terminal columns.

#include <string>
#include <string_view>

#include "console/console.h"

namespace kalvora::console {

// `text` wrapped in the style's SGR codes, or unchanged when `colors` is off
// or the text is empty (an empty styled line must stay free of codes).
std::string apply_style(std::string_view text, Style style, bool colors);

// Columns that `text` takes on a terminal: escape sequences take none,
// combining marks none, East Asian wide characters two, anything else one
// per code point.
int display_width(std::string_view text);

// `text` cut after `width` columns, escape sequences kept whole. A cut text
// that used styles ends with a reset, so nothing bleeds into the next line.
std::string clip_to_width(std::string_view text, int width);

}  // namespace kalvora::console
