// The finishing's text hooks filled with the local polish: tidying, snippet keys and the style
// of the application the text goes to.
#pragma once

#include "src/dictation/base/finish_hooks.h"

namespace tessaly::dictation::polish {

void use_local_polish(FinishHooks &hooks);

} // namespace tessaly::dictation::polish
