// Text as a debug form writes it between double quotes: quote, backslash and line breaks
// escaped, other control characters as \u{hex}. Used where a log or error text shows a
// value in its debug form ("Other(\"...\")", device lists).
#pragma once

#include <string>
#include <string_view>

namespace tessaly {

std::string debug_escape(std::string_view text);

} // namespace tessaly
