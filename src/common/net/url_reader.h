// URLs read with libcurl's URL API: the parts of a URL as written, or an error value. One reader
// for every place that decides on a URL (trusted navigations, deep links, the sign-in callback,
// the configured addresses), so they cannot disagree on where the host ends.
//
// Stricter than libcurl alone, where it reads more than the text says: the scheme must be a
// valid one (a letter, then letters, digits, "+", "-" or "."), an authority needs exactly "//"
// after the scheme ("x:/host" and "x:///host" are no URL with a host, though libcurl reads both
// as one; "file:///path" is the one scheme without a host), and a URL without "//" is read only
// when the caller asks for it ("about:blank", "mailto:...").
#pragma once

#include "src/common/result.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

struct Url {
  std::string scheme; // lower case, without ':'
  bool has_authority = false;
  std::string user; // as written; empty when none
  std::optional<std::string> password;
  std::string host; // as written (case kept), brackets kept for IPv6; empty when none
  std::string port; // empty when none
  std::string path; // "/" when the URL has none; dot segments resolved unless kept
  std::optional<std::string> query;    // without '?'
  std::optional<std::string> fragment; // without '#'
  // What follows the authority exactly as written (path, query and fragment; "" when nothing
  // does), or everything after the scheme's ':' in a URL without authority.
  std::string rest;
  // With `decode_path`: the path with its escapes decoded, or nothing where libcurl refuses to
  // decode it (an escape of a control byte, NUL among them). libcurl keeps a "%" that two hex
  // digits do not follow as it is, and decodes "%2F" to a "/".
  std::optional<std::string> decoded_path;
};

struct UrlOptions {
  bool any_scheme = true;         // false: only the schemes libcurl speaks
  bool without_authority = false; // also read "scheme:rest" (scheme and `rest` only)
  bool keep_dot_segments = false; // "." and ".." in the path as written
  bool decode_path = false;       // fill `decoded_path`
};

struct UrlError {
  std::string text;
};

Result<Url, UrlError> parse_url(std::string_view text, const UrlOptions &options = {});

// Whether a download may come from `text`: an https address, or plain http to this machine
// (127.0.0.0/8, "localhost", "[::1]"), where nothing on the way can change the bytes.
bool is_download_address(std::string_view text);

} // namespace tessaly
