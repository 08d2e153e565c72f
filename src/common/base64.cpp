// Three bytes at a time become four symbols; a last group of one or two bytes is padded.
#include "src/common/base64.h"

namespace tessaly {
namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// The text starts at full length, all '=', so padding is whatever the last group leaves unwritten:
// 4 bytes give (4 + 2) / 3 * 4 = 8 symbols, the last two still '='.
std::string encode_base64(std::string_view bytes) {
  // Written into place: a screenshot is megabytes of text.
  std::string out((bytes.size() + 2) / 3 * 4, '=');
  char *to = out.data();
  const auto *from = reinterpret_cast<const unsigned char *>(bytes.data());
  std::size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs under two bytes.
  for (; i + 2 < bytes.size(); i += 3, to += 4) {
    const unsigned v = from[i] << 16 | from[i + 1] << 8 | from[i + 2];
    to[0] = kAlphabet[v >> 18];
    to[1] = kAlphabet[(v >> 12) & 63];
    to[2] = kAlphabet[(v >> 6) & 63];
    to[3] = kAlphabet[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = from[i] << 16;
    if (i + 1 < bytes.size()) v |= from[i + 1] << 8;
    to[0] = kAlphabet[v >> 18];
    to[1] = kAlphabet[(v >> 12) & 63];
    if (i + 1 < bytes.size()) to[2] = kAlphabet[(v >> 6) & 63];
  }
  return out;
}

Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return fail("invalid base64: {} symbols", text.size());
  // The length of 64 leaves out the array's closing NUL, which find would otherwise accept as a
  // symbol of value 64.
  const std::string_view alphabet(kAlphabet, 64);
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    unsigned v = 0;
    int padding = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      const bool last_group = i + 4 == text.size();
      // Padding counts only at the end of the last group, and in third place only if the fourth is
      // '=' too. "TQ==" gives 19 and 16, then two zero groups, and v >> 16 is 77, the single byte
      // "M".
      if (c == '=' && last_group && k >= 2 && (k == 3 || text[i + 3] == '=')) {
        ++padding;
        v <<= 6;
        continue;
      }
      const auto value = alphabet.find(c);
      if (value == std::string_view::npos || padding > 0)
        return fail("invalid base64 at offset {}", i + k);
      v = (v << 6) | static_cast<unsigned>(value);
    }
    out += static_cast<char>(v >> 16);
    if (padding < 2) out += static_cast<char>((v >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

} // namespace tessaly
