// The shell's reading of a URL, on the shared URL reader: a URL without "//" is taken for its
// scheme alone, and the path is what follows the authority exactly as written.
#include "src/shell/parsed_url.h"

#include "src/common/net/url_reader.h"
#include "src/common/unicode_text.h"
#include "src/config/app_config.h"

#include <algorithm>
#include <cctype>

namespace tessaly::shell {

std::optional<ParsedUrl> parse_url(std::string_view text) {
  auto read = tessaly::parse_url(text, {.without_authority = true, .keep_dot_segments = true});
  if (!read) return std::nullopt;
  ParsedUrl url;
  url.text = std::string(text);
  url.scheme = std::move(read->scheme);
  url.has_authority = read->has_authority;
  if (!url.has_authority) return url;
  url.user = std::move(read->user);
  url.host = text::ascii_lower(read->host);
  url.path = std::move(read->rest);
  return url;
}

bool is_front_end_url(const ParsedUrl &url) {
  // Only the custom scheme is ours. "http(s)://tessaly.localhost" would be any local server on
  // any port, since "*.localhost" resolves to the loopback address in this web engine.
  return url.user.empty() && url.scheme == config::kFrontEndScheme &&
         url.host == config::kLocalHost;
}

// libcurl decodes the path; what it lets through that names another file is refused here: a
// "%" without two hex digits after it (kept as text), and an escaped "/" (a folder the URI did
// not name).
std::optional<std::string> local_file_path(std::string_view uri) {
  const auto url = tessaly::parse_url(
      uri, {.without_authority = true, .keep_dot_segments = true, .decode_path = true});
  if (!url || url->scheme != "file" || !url->has_authority) return std::nullopt;
  const std::string host = text::ascii_lower(url->host);
  if (!host.empty() && host != "localhost") return std::nullopt;
  const std::string_view path = url->rest;
  if (path.empty() || path.front() != '/' || path.find_first_of("?#") != std::string_view::npos)
    return std::nullopt;
  for (std::size_t at = path.find('%'); at != std::string_view::npos; at = path.find('%', at + 1))
    if (at + 2 >= path.size() || !std::isxdigit(static_cast<unsigned char>(path[at + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(path[at + 2])))
      return std::nullopt;
  const std::optional<std::string> &decoded = url->decoded_path;
  if (!decoded || std::count(decoded->begin(), decoded->end(), '/') !=
                      std::count(path.begin(), path.end(), '/'))
    return std::nullopt;
  return decoded;
}

} // namespace tessaly::shell
