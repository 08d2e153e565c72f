// Starts a program with an argument list (no shell) and reports how it ended: either waiting for
// it, or, for a program that may run for as long as the user keeps what it opened, on a thread
// of its own while the caller goes on.
#pragma once

#include "src/common/result.h"

#include <functional>
#include <string>
#include <vector>

namespace tessaly::platform::linux_backend {

// The program's exit status; an error when it cannot be started or ends by a signal.
Result<int> run_program(const std::vector<std::string> &argv);

// Returns once the program has started (an error when it cannot be); `ended` then hears, on a
// thread of its own, what run_program would have returned. The caller never waits for it.
using ProgramEnded = std::function<void(const Result<int> &ended)>;
Status start_program(const std::vector<std::string> &argv, ProgramEnded ended);

} // namespace tessaly::platform::linux_backend
