/*
 * Encodes in one pass that judges each byte alone, without decoding UTF-8.
 */
#include "src/common/url.h"

namespace tessaly {

std::string percent_encode(std::string_view text, std::string_view also_plain) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so bytes from 0x80 up cannot index kHex negatively where char is signed.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                       c == '~' || also_plain.find(c) != std::string_view::npos;
    // "%" itself is escaped unless kept, so encoding twice turns "%20" into "%2520".
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

} // namespace tessaly
