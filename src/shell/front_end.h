// The front end compiled into the executable (generated at build time from frontend/dist by
// tools/embed_front_end.py into the tessaly_front_end library).
#pragma once

#include "src/config/context.h"

namespace tessaly::shell {

const config::EmbeddedFrontEnd &embedded_front_end();

} // namespace tessaly::shell
