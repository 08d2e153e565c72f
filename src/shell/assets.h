// The asset protocol: answers a request for a path of the embedded front end with the file
// decompressed from Brotli, its content type and the content security policy (with the
// scripts' hashes added to script-src). "/" is the entry page.
#pragma once

#include "src/config/context.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::shell {

struct AssetResponse {
  int status = 200;
  std::string_view content_type;
  std::string body;
  std::string csp;
};

std::string_view content_type_for(std::string_view path);

// The policy sent with the embedded pages.
std::string page_policy(const config::ShellContext &context, std::string_view key);

// `path` is the URL's path, possibly with a query or fragment, which are ignored.
AssetResponse serve_asset(const config::ShellContext &context, std::string_view path);

// The embedded page at `path` as a view is given it with the load itself: the policy the
// scheme's answer carries as a header is the first element of the page's head. Nothing for a
// path that is not an embedded page with a head.
std::optional<std::string> page_with_policy(const config::ShellContext &context,
                                            std::string_view path);

} // namespace tessaly::shell
