// The few parts of a URL the shell decides on: scheme, user name, host and path, with scheme and
// host lower-cased. Used by the navigation guard and to tell the application's own pages from
// others.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::shell {

struct ParsedUrl {
  std::string text;   // the URL as given
  std::string scheme; // lower case, without ':'
  bool has_authority = false;
  std::string user; // before ':' or '@' of the credentials
  std::string host; // lower case; brackets kept for IPv6
  std::string path; // what follows the authority, query and fragment included ("/a?b#c")
};

// Nothing when the text has no valid scheme, or has "//" after it and no URL follows.
std::optional<ParsedUrl> parse_url(std::string_view text);

// The local path of a "file:" URI as a file manager drops it ("file:///home/a/My%20Plan.pdf",
// or with the host "localhost"); nothing for any other URI, another host, or an escape that
// does not decode.
std::optional<std::string> local_file_path(std::string_view uri);

// True for a page of the embedded front end: the shell's own scheme on the local host name.
bool is_front_end_url(const ParsedUrl &url);

} // namespace tessaly::shell
