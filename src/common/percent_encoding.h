// Percent-encoding for URLs built from outside text (share ids in paths, mail links, file URIs):
// every byte except ASCII letters, digits and "-._~" (plus the ones a caller keeps, such as "/"
// in a path) becomes "%XX" in upper-case hex, so no such text can change a URL's structure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

std::string percent_encode(std::string_view text, std::string_view also_plain = {});

// The bytes a URI's path names, its "%XX" escapes decoded; nothing when an escape does not
// decode, or decodes to a NUL or a "/" (a folder the URI did not name).
std::optional<std::string> percent_decode_path(std::string_view path);

// A local path as text that survives the pages: the path itself when it is UTF-8, else its
// "file://" URI, escaped so that every byte comes back. `path_from_text` undoes either.
std::string path_as_text(const std::string &path);
std::string path_from_text(std::string_view text);

} // namespace tessaly
