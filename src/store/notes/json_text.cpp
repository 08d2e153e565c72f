// The escapes are the general writer's: the short forms for \b \f \n \r \t, " and \, and \u00xx
// (lower-case hex) for the other control characters; DEL and everything above ASCII pass as is.
#include "src/store/notes/json_text.h"

#include "src/store/notes/outputs.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace tessaly::notes_store {

bool is_valid_utf8(std::string_view text) {
  const auto *byte = reinterpret_cast<const unsigned char *>(text.data());
  const auto *end = byte + text.size();
  const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (byte < end) {
    const unsigned char lead = *byte;
    if (lead < 0x80) {
      ++byte;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - byte) < length || byte[1] < low || byte[1] > high)
      return false;
    for (std::size_t i = 2; i < length; ++i)
      if (!continuation(byte[i])) return false;
    byte += length;
  }
  return true;
}

void append_json_string(std::string &out, std::string_view text) {
  if (!is_valid_utf8(text)) {
    out += compact_json(OrderedJson(std::string(text)));
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t plain = 0; // start of the run not yet written
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out.append(text, plain);
  out += '"';
}

void append_json_integer(std::string &out, std::int64_t value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

void append_json_string_or_null(std::string &out, const std::optional<std::string> &text) {
  if (text)
    append_json_string(out, *text);
  else
    out += "null";
}

} // namespace tessaly::notes_store
