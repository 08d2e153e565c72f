// The escapes are the general writer's: the short forms for \b \f \n \r \t, " and \, and \u00xx
// (lower-case hex) for the other control characters; DEL and everything above ASCII pass as is.
#include "src/store/notes/json_text.h"

#include "src/common/unicode_text.h"
#include "src/store/notes/outputs.h"

#include <nlohmann/json.hpp>

#include <charconv>

namespace tessaly::store {

void append_json_string(std::string &out, std::string_view text) {
  if (!text::is_valid_utf8(text)) {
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

} // namespace tessaly::store
