#include "src/common/percent_encoding.h"

#include "src/common/unicode_text.h"

namespace tessaly {

std::string percent_encode(std::string_view text, std::string_view also_plain) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                       (byte >= '0' && byte <= '9') || c == '-' || c == '.' || c == '_' ||
                       c == '~' || also_plain.find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      out += '%';
      // 0xE9 gives "%E9": the high four bits, 14, pick 'E' and the low four pick '9'.
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

std::optional<std::string> percent_decode_path(std::string_view path) {
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string decoded;
  decoded.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    // The bounds test comes first, so an escape cut short at the end, such as "%4", is refused
    // before its digits are read.
    if (i + 2 >= path.size() || hex(path[i + 1]) < 0 || hex(path[i + 2]) < 0) return std::nullopt;
    const char byte = static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2]));
    if (byte == '\0' || byte == '/') return std::nullopt;
    decoded += byte;
    i += 2;
  }
  return decoded;
}

namespace {

constexpr std::string_view kFileScheme = "file://";

} // namespace

std::string path_as_text(const std::string &path) {
  if (text::is_valid_utf8(path) && !path.starts_with(kFileScheme)) return path;
  return std::string(kFileScheme) + percent_encode(path, "/");
}

std::string path_from_text(std::string_view text) {
  if (!text.starts_with(kFileScheme)) return std::string(text);
  // Text that does not decode is returned unchanged, prefix included.
  return percent_decode_path(text.substr(kFileScheme.size())).value_or(std::string(text));
}

} // namespace tessaly
