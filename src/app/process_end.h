// The end of the desktop process once its event loop has done its Exit work: the shell and the
// application's states and threads go within a bound, and the process ends whether or not all
// of them did. What is still running then (a note finisher's transcription backlog, a request
// to a stalled cloud, a task of the pools) is cut off rather than waited for: the pools drop
// what is queued, and the notes being finished are left for the next start to finish.
#pragma once

#include "src/common/unique_function.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaly::app {

// The exit work itself waits at most 5 s (the word-count report); the teardown after it gets
// three more. Joining the threads and writing a waiting settings change take milliseconds;
// anything slower is work that the next start does again (a note left unfinished) or can do
// without (a report), and a user who quit should not see the program linger for it.
inline constexpr std::chrono::milliseconds kTeardownBound{3'000};

// Runs `teardown`, then ends the process with `status`. Past `bound` from now the process
// ends anyway, with the notes being finished left for the next start.
[[noreturn]] void end_process(int status, UniqueFunction<void()> teardown,
                              std::chrono::milliseconds bound = kTeardownBound);

// Makes the end of the process a fresh start instead: once the teardown is done (or its bound
// has passed), the process becomes `executable` run with `arguments` (the program's name first)
// and the same environment. An executable that cannot be started ends the process as before.
void restart_at_end(std::filesystem::path executable, std::vector<std::string> arguments);

} // namespace tessaly::app
