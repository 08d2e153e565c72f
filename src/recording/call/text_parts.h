// Byte-level text helpers of the call rules: meeting clients put their fixed words in ASCII, so
// titles and element texts are cut at ASCII separators and compared without regard to ASCII
// case only, leaving every other byte of a name as it is.
#pragma once

#include "src/common/unicode_text.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace tessaly::recording::call {

// The pieces of `text` between occurrences of `separator` (one piece when there is none).
inline std::vector<std::string_view> split_at(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  for (std::size_t from = 0;;) {
    const std::size_t at = text.find(separator, from);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(from));
      return parts;
    }
    parts.push_back(text.substr(from, at - from));
    from = at + separator.size();
  }
}

inline bool ascii_istarts_with(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text::ascii_iequals(text.substr(0, prefix.size()), prefix);
}

} // namespace tessaly::recording::call
