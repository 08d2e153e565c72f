// Names compared as the user typed them and as a window gives them: the same up to the case of
// ASCII letters.
#pragma once

#include <algorithm>
#include <string_view>

namespace tessaly::dictation {

inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

} // namespace tessaly::dictation
