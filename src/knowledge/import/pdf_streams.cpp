// A light reading of the file's own syntax, enough to find each stream, its dictionary's top
// level "/Filter", "/Subtype" and "/Length", and its data; the expansion is then counted by
// decoding each stage as the reader would, the last stage of a chain only counted.
#include "src/knowledge/import/pdf_streams.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <vector>

namespace tessaly::knowledge {
namespace {

// Takes each decoded piece; false once the bound is reached.
using Sink = std::function<bool(std::string_view)>;

bool is_space(char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

bool is_delimiter(char c) {
  return is_space(c) || c == '/' || c == '[' || c == ']' || c == '<' || c == '>' || c == '(' ||
         c == ')' || c == '{' || c == '}' || c == '%';
}

struct StreamDictionary {
  std::vector<std::string> filters;
  bool image = false;
  std::optional<std::uint64_t> length;
};

// A dictionary's tokens from `at` (its "<<") to past its closing ">>"; nothing when it does not
// close where the text allows it.
class DictionaryReader {
public:
  DictionaryReader(std::string_view text, std::size_t at, int depth = 0)
      : text_(text), at_(at), depth_(depth) {}

  std::optional<StreamDictionary> read() {
    if (!text_.substr(at_).starts_with("<<") || depth_ > kMostDepth) return std::nullopt;
    at_ += 2;
    StreamDictionary dictionary;
    std::string key;
    std::size_t values = 0; // values read since the key at the top level
    while (true) {
      skip_space();
      if (at_ >= text_.size()) return std::nullopt;
      const char c = text_[at_];
      if (text_.substr(at_).starts_with(">>")) {
        at_ += 2;
        return dictionary;
      }
      if (c == '/') {
        std::string name = read_name();
        if (key.empty() || values > 0) {
          key = std::move(name);
          values = 0;
          continue;
        }
        if (key == "Filter") dictionary.filters.push_back(name);
        if (key == "Subtype" && name == "Image") dictionary.image = true;
        key.clear();
      } else if (c == '[') {
        ++at_;
        std::vector<std::string> names;
        if (!read_array(names)) return std::nullopt;
        if (key == "Filter") dictionary.filters = std::move(names);
        key.clear();
      } else if (c == '<' || c == '(') {
        if (!skip_nested()) return std::nullopt;
        key.clear();
      } else {
        const std::size_t start = at_;
        while (at_ < text_.size() && !is_delimiter(text_[at_]))
          ++at_;
        if (at_ == start) ++at_;
        // "/Length 120" is direct; "/Length 7 0 R" is not, and then the end keyword decides.
        const std::string_view token = text_.substr(start, at_ - start);
        if (key == "Length" && values == 0) {
          std::uint64_t n = 0;
          const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), n);
          if (error == std::errc{} && end == token.data() + token.size()) dictionary.length = n;
        } else if (key == "Length" && token == "R") {
          dictionary.length.reset();
        }
        ++values;
        if (key != "Length") key.clear();
      }
    }
  }

  std::size_t position() const { return at_; }

private:
  void skip_space() {
    while (at_ < text_.size()) {
      if (is_space(text_[at_])) {
        ++at_;
      } else if (text_[at_] == '%') {
        while (at_ < text_.size() && text_[at_] != '\n' && text_[at_] != '\r')
          ++at_;
      } else {
        return;
      }
    }
  }
  std::string read_name() {
    const std::size_t start = ++at_;
    while (at_ < text_.size() && !is_delimiter(text_[at_]))
      ++at_;
    return std::string(text_.substr(start, at_ - start));
  }
  bool read_array(std::vector<std::string> &names, int depth = 0) {
    if (depth_ + depth > kMostDepth) return false;
    while (true) {
      skip_space();
      if (at_ >= text_.size()) return false;
      const char c = text_[at_];
      if (c == ']') {
        ++at_;
        return true;
      }
      if (c == '/') {
        names.push_back(read_name());
      } else if (c == '<' || c == '(' || c == '[') {
        if (c == '[') {
          ++at_;
          std::vector<std::string> inner;
          if (!read_array(inner, depth + 1)) return false;
        } else if (!skip_nested()) {
          return false;
        }
      } else {
        ++at_;
      }
    }
  }
  // A string, a hex string or a nested dictionary, as a whole.
  bool skip_nested() {
    if (text_.substr(at_).starts_with("<<")) {
      DictionaryReader inner(text_, at_, depth_ + 1);
      if (!inner.read()) return false;
      at_ = inner.position();
      return true;
    }
    if (text_[at_] == '<') {
      const std::size_t end = text_.find('>', at_);
      if (end == std::string_view::npos) return false;
      at_ = end + 1;
      return true;
    }
    int depth = 0;
    for (; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '\\') {
        ++at_;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        ++at_;
        return true;
      }
    }
    return false;
  }

  // Deeper nesting than any writer makes is taken as damage, and keeps the stack small.
  static constexpr int kMostDepth = 32;

  std::string_view text_;
  std::size_t at_;
  int depth_;
};

bool inflate_into(std::string_view data, const Sink &sink) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return true;
  std::array<char, 65536> out{};
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  bool within = true;
  while (within) {
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int code = inflate(&z, Z_NO_FLUSH);
    const std::size_t made = out.size() - z.avail_out;
    if (made > 0) within = sink(std::string_view(out.data(), made));
    // The reader stops at the end of the data or at damage, and so does the count.
    if (code != Z_OK || (made == 0 && z.avail_in == 0)) break;
  }
  inflateEnd(&z);
  return within;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ascii_hex_into(std::string_view data, const Sink &sink) {
  std::string out;
  int high = -1;
  for (const char c : data) {
    if (c == '>') break;
    const int value = hex_value(c);
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      out += static_cast<char>(high * 16 + value);
      high = -1;
    }
  }
  if (high >= 0) out += static_cast<char>(high * 16);
  return sink(out);
}

bool ascii85_into(std::string_view data, const Sink &sink) {
  std::string out;
  std::uint64_t group = 0;
  int count = 0;
  for (const char c : data) {
    if (c == '~') break;
    if (c == 'z' && count == 0) {
      out.append(4, '\0');
      continue;
    }
    if (c < '!' || c > 'u') continue;
    group = group * 85 + static_cast<std::uint64_t>(c - '!');
    if (++count == 5) {
      for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((group >> shift) & 0xFF);
      group = 0;
      count = 0;
    }
  }
  if (count > 1) {
    for (int i = count; i < 5; ++i)
      group = group * 85 + 84;
    for (int i = 0, shift = 24; i < count - 1; ++i, shift -= 8)
      out += static_cast<char>((group >> shift) & 0xFF);
  }
  return sink(out);
}

using Decoder = bool (*)(std::string_view, const Sink &);

Decoder decoder_of(std::string_view filter) {
  if (filter == "FlateDecode" || filter == "Fl") return inflate_into;
  if (filter == "ASCIIHexDecode" || filter == "AHx") return ascii_hex_into;
  if (filter == "ASCII85Decode" || filter == "A85") return ascii85_into;
  return nullptr;
}

// Every stage's output counts against `left`; false when the bound is passed.
bool decode_chain(std::string_view data, const std::vector<std::string> &filters,
                  std::uint64_t &left) {
  std::string stage;
  std::string_view input = data;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const Decoder decoder = decoder_of(filters[i]);
    if (decoder == nullptr) return true;
    const bool last = i + 1 == filters.size() || decoder_of(filters[i + 1]) == nullptr;
    std::string next;
    const bool within = decoder(input, [&](std::string_view piece) {
      if (piece.size() > left) return false;
      left -= piece.size();
      if (!last) next.append(piece);
      return true;
    });
    if (!within) return false;
    stage = std::move(next);
    input = stage;
  }
  return true;
}

// The keyword "stream" that ends a dictionary and starts data at `at`, which is set past its
// line end.
bool stream_keyword_at(std::string_view bytes, std::size_t &at) {
  if (!bytes.substr(at).starts_with("stream")) return false;
  std::size_t data = at + 6;
  if (data < bytes.size() && bytes[data] == '\r') ++data;
  if (data >= bytes.size() || (bytes[data] != '\n' && bytes[data - 1] != '\r')) return false;
  if (bytes[data] == '\n') ++data;
  at = data;
  return true;
}

} // namespace

Result<void, std::string> check_pdf_streams(std::string_view bytes, std::uint64_t most_bytes,
                                            std::uint64_t most_image_bytes) {
  // The dictionary of a stream starts at the first "<<" after the nearest "obj" before the
  // keyword, at most this far back; each object is read once, so the scan stays linear.
  constexpr std::size_t kMostDictionaryBytes = 65536;
  std::uint64_t left = most_bytes;
  std::uint64_t images_left = most_image_bytes;
  std::size_t tried = std::string_view::npos;
  std::size_t at = 0;
  while ((at = bytes.find("stream", at)) != std::string_view::npos) {
    const std::size_t keyword = at;
    at += 6;
    std::size_t data = keyword;
    if ((keyword >= 3 && bytes.substr(keyword - 3, 3) == "end") || !stream_keyword_at(bytes, data))
      continue;
    const std::size_t object = bytes.rfind("obj", keyword);
    if (object == std::string_view::npos || keyword - object > kMostDictionaryBytes ||
        object == tried)
      continue;
    tried = object;
    const std::size_t open = bytes.find("<<", object);
    if (open == std::string_view::npos || open > keyword) continue;
    DictionaryReader reader(bytes.substr(0, keyword), open);
    const auto dictionary = reader.read();
    if (!dictionary) continue;
    std::size_t after = reader.position();
    while (after < keyword && is_space(bytes[after]))
      ++after;
    if (after != keyword) continue;
    std::size_t end = std::string_view::npos;
    if (dictionary->length && *dictionary->length <= bytes.size() - data)
      end = data + static_cast<std::size_t>(*dictionary->length);
    else
      end = bytes.find("endstream", data);
    if (end == std::string_view::npos) end = bytes.size();
    if (!dictionary->filters.empty() &&
        !decode_chain(bytes.substr(data, end - data), dictionary->filters,
                      dictionary->image ? images_left : left))
      return tl::unexpected(
          fmt::format("not a readable PDF: its {} expands past {} MB",
                      dictionary->image ? "images' data" : "content",
                      (dictionary->image ? most_image_bytes : most_bytes) / (1024 * 1024)));
    at = std::max(at, end);
  }
  return {};
}

} // namespace tessaly::knowledge
