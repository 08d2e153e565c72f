// The application's navigation guard ("nav-guard"): its web views show only the embedded front
// end and the blank page. Every other navigation is refused and logged with the URL's scheme
// alone, so no address or credential reaches the log.
#pragma once

#include "src/shell/shell.h"

namespace tessaly::app {

bool allow_navigation(const shell::NavigationRequest &request);

} // namespace tessaly::app
