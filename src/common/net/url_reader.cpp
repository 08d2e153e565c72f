// One CURLU handle per parse; the checks libcurl leaves to its callers come first and last.
#include "src/common/net/url_reader.h"

#include "src/common/unicode_text.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <cctype>
#include <memory>

namespace tessaly {
namespace {

struct UrlCleanup {
  void operator()(CURLU *url) const { curl_url_cleanup(url); }
};

bool valid_scheme(std::string_view scheme) {
  // The casts matter: the cctype functions are undefined for a negative char, which a byte above
  // 0x7F can be.
  if (scheme.empty() || std::isalpha(static_cast<unsigned char>(scheme.front())) == 0) return false;
  for (const char c : scheme)
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '+' && c != '-' && c != '.')
      return false;
  return true;
}

// A part the URL lacks and one libcurl refuses to give both come back as nothing. The value is
// copied because libcurl's own string has to be released with curl_free().
std::optional<std::string> part(CURLU *url, CURLUPart which, unsigned int flags = 0) {
  char *value = nullptr;
  if (curl_url_get(url, which, &value, flags) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

tl::unexpected<UrlError> refuse(std::string text) {
  return tl::unexpected(UrlError{std::move(text)});
}

// libcurl reports "/" for a URL without a path, so which of the two the text holds is read off
// its end.
std::string rest_as_written(std::string_view text, const Url &url) {
  std::string tail = url.path;
  if (url.query) tail += "?" + *url.query;
  if (url.fragment) tail += "#" + *url.fragment;
  if (text.ends_with(tail)) return tail;
  if (url.path == "/" && text.ends_with(std::string_view(tail).substr(1))) return tail.substr(1);
  return tail;
}

} // namespace

Result<Url, UrlError> parse_url(std::string_view text, const UrlOptions &options) {
  const auto colon = text.find(':');
  const bool scheme_ok = colon != std::string_view::npos && valid_scheme(text.substr(0, colon));
  const std::string_view after_scheme = scheme_ok ? text.substr(colon + 1) : std::string_view();
  const bool authority = scheme_ok && after_scheme.starts_with("//");
  // Answered without libcurl: "mailto:a@b" gives scheme "mailto" and rest "a@b", and the other
  // fields keep their defaults.
  if (scheme_ok && !authority && options.without_authority) {
    Url url;
    url.scheme = text::ascii_lower(text.substr(0, colon));
    url.rest = std::string(after_scheme);
    return url;
  }

  std::unique_ptr<CURLU, UrlCleanup> handle(curl_url());
  if (!handle) return refuse("out of memory");
  unsigned int flags = 0;
  if (options.any_scheme) flags |= CURLU_NON_SUPPORT_SCHEME;
  if (options.keep_dot_segments) flags |= CURLU_PATH_AS_IS;
  // libcurl needs a terminated string, which a string_view does not promise.
  const std::string owned(text);
  if (const CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, owned.c_str(), flags);
      rc != CURLUE_OK)
    return refuse(curl_url_strerror(rc));
  // Tested after libcurl has read the text, so where both refuse it the caller gets libcurl's
  // message.
  if (!scheme_ok) return refuse("Bad scheme");
  if (!authority) return refuse("No host part in the URL");
  Url url;
  url.scheme = text::ascii_lower(text.substr(0, colon));
  url.has_authority = true;
  // A third slash means the host is empty, which is accepted for a file URL alone.
  if (after_scheme.starts_with("///") && url.scheme != "file")
    return refuse("No host part in the URL");
  url.user = part(handle.get(), CURLUPART_USER).value_or("");
  url.password = part(handle.get(), CURLUPART_PASSWORD);
  url.host = part(handle.get(), CURLUPART_HOST).value_or("");
  url.port = part(handle.get(), CURLUPART_PORT).value_or("");
  url.path = part(handle.get(), CURLUPART_PATH).value_or("/");
  url.query = part(handle.get(), CURLUPART_QUERY);
  url.fragment = part(handle.get(), CURLUPART_FRAGMENT);
  url.rest = rest_as_written(text, url);
  if (options.decode_path) url.decoded_path = part(handle.get(), CURLUPART_PATH, CURLU_URLDECODE);
  return url;
}

bool is_download_address(std::string_view text) {
  const auto url = parse_url(text, {.any_scheme = false});
  if (!url || url->host.empty()) return false;
  if (url->scheme == "https") return true;
  if (url->scheme != "http") return false;
  // The host keeps its case as written, so it is lowered before the comparison.
  const std::string host = text::ascii_lower(url->host);
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  // inet_pton() takes no brackets, so they are cut off, and the length test leaves at least one
  // character between them. The parse must come before the loopback test, which reads the address
  // it fills in.
  return host.size() > 2 && host.front() == '[' && host.back() == ']' &&
         ::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 &&
         IN6_IS_ADDR_LOOPBACK(&v6);
}

} // namespace tessaly
