// Starts a program with an argument list (no shell), waits for it and reports how it ended.
#pragma once

#include "src/common/result.h"

#include <string>
#include <vector>

namespace tessaly::platform::linux_backend {

// The program's exit status; an error when it cannot be started or ends by a signal.
Result<int> run_program(const std::vector<std::string> &argv);

} // namespace tessaly::platform::linux_backend
