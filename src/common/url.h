// Percent-encoding for URLs built from outside text (share ids in paths, mail links, file URIs):
// every byte except ASCII letters, digits and "-._~" (plus the ones a caller keeps, such as "/"
// in a path) becomes "%XX" in upper-case hex, so no such text can change a URL's structure.
#pragma once

#include <string>
#include <string_view>

namespace tessaly {

std::string percent_encode(std::string_view text, std::string_view also_plain = {});

} // namespace tessaly
