#include "src/shell/url.h"

#include "src/config/app_config.h"

#include <algorithm>
#include <cctype>

namespace tessaly::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  for (char &c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool scheme_char(char c, bool first) {
  const bool alpha = std::isalpha(static_cast<unsigned char>(c)) != 0;
  if (first) return alpha;
  return alpha || std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

} // namespace

std::optional<ParsedUrl> parse_url(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i)
    if (!scheme_char(text[i], i == 0)) return std::nullopt;

  ParsedUrl url;
  url.text = std::string(text);
  url.scheme = lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  if (!rest.starts_with("//")) return url;
  url.has_authority = true;
  rest.remove_prefix(2);
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  url.path = std::string(rest.substr(authority_end));
  std::string_view authority = rest.substr(0, authority_end);
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view credentials = authority.substr(0, at);
    url.user = std::string(credentials.substr(0, credentials.find(':')));
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    url.host = lower(authority.substr(0, close + 1));
  } else {
    url.host = lower(authority.substr(0, authority.find(':')));
  }
  return url;
}

bool is_front_end_url(const ParsedUrl &url) {
  // Only the custom scheme is ours. "http(s)://tessaly.localhost" would be any local server on
  // any port, since "*.localhost" resolves to the loopback address in this web engine.
  return url.user.empty() && url.scheme == config::kFrontEndScheme &&
         url.host == config::kLocalHost;
}

} // namespace tessaly::shell
