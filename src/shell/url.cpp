// The shell's reading of a URL, on the shared URL reader: a URL without "//" is taken for its
// scheme alone, and the path is what follows the authority exactly as written.
#include "src/shell/url.h"

#include "src/common/net/url.h"
#include "src/common/url.h"
#include "src/config/app_config.h"

#include <cctype>

namespace tessaly::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

} // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  auto read = tessaly::parse_url(text, {.without_authority = true, .keep_dot_segments = true});
  if (!read) return std::nullopt;
  ParsedUrl url;
  url.text = std::string(text);
  url.scheme = std::move(read->scheme);
  url.has_authority = read->has_authority;
  if (!url.has_authority) return url;
  url.user = std::move(read->user);
  url.host = lower(read->host);
  url.path = std::move(read->rest);
  return url;
}

bool is_front_end_url(const ParsedUrl &url) {
  // Only the custom scheme is ours. "http(s)://tessaly.localhost" would be any local server on
  // any port, since "*.localhost" resolves to the loopback address in this web engine.
  return url.user.empty() && url.scheme == config::kFrontEndScheme &&
         url.host == config::kLocalHost;
}

std::optional<std::string> local_file_path(std::string_view uri) {
  const std::optional<ParsedUrl> url = parse_url(uri);
  if (!url || url->scheme != "file" || !url->has_authority) return std::nullopt;
  if (!url->host.empty() && url->host != "localhost") return std::nullopt;
  std::string_view path = url->path;
  if (path.empty() || path.front() != '/' || path.find_first_of("?#") != std::string_view::npos)
    return std::nullopt;
  return percent_decode_path(path);
}

} // namespace tessaly::shell
