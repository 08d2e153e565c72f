// The desktop start's claim on the one running instance, made before the log, the settings or
// the databases are opened. The start that holds the claim goes on and, once set up, takes the
// later starts; a later start hands its arguments to the running instance and ends.
#pragma once

#include "src/platform/single_instance.h"
#include "src/shell/shell.h"

#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tessaly::app {

// Exactly one of three: the claim (this start is the instance), a failure (neither claimed nor
// handed over: the start must stop), or neither (handed over: the start ends with status 0).
struct InstanceStart {
  std::unique_ptr<platform::InstanceClaim> claim;
  std::optional<std::string> failure;
};

InstanceStart claim_instance(platform::SingleInstance &instances,
                             std::span<const char *const> arguments);
// Through the socket in the user's runtime folder.
InstanceStart claim_desktop_instance(std::span<const char *const> arguments);

// From now on the later starts reach the shell's second-instance hooks, on its event loop. The
// claim must go before the shell does.
void serve_later_starts(platform::InstanceClaim &claim, shell::Shell &shell);

} // namespace tessaly::app
