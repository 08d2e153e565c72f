/*
 * Lets a navigation through only for the exact text about:blank without an authority, or for a URL
 * that shell::is_front_end_url accepts; an about URL never reaches that second test.
 */
#include "src/app/nav_guard.h"

#include "src/common/log.h"
#include "src/config/app_config.h"

namespace tessaly::app {
namespace {
constexpr Logger logger{"brevant_desktop::nav_guard"};
}

bool allow_navigation(const shell::NavigationRequest &request) {
  const shell::ParsedUrl &url = request.url;
  if (url.scheme == "about") {
    if (!url.has_authority && url.text == "about:blank") return true;
  } else if (shell::is_front_end_url(url)) {
    return true;
  }
  logger.warn("navigation refused: {}", url.scheme);
  return false;
}

} // namespace tessaly::app
