/*
 * Escapes byte by byte and touches only ASCII, so multi-byte UTF-8 passes through unchanged.
 */
#include "src/common/debug_text.h"

#include <fmt/format.h>

namespace tessaly {

std::string debug_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    case '\0': out += "\\0"; break;
    default:
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
        out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(static_cast<unsigned char>(c)));
      } else {
        out += c;
      }
    }
  }
  return out;
}

} // namespace tessaly
