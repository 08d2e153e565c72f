// The events a headless shell delivered to its pages, each checked against the page<->native
// contract (src/commands/contract/): an event the contract does not declare, or a payload of a
// shape it does not allow, fails the test that read them.
#pragma once

#include "src/shell/headless_shell.h"

#include <vector>

namespace tessaly::testing {

std::vector<shell::HeadlessShell::Delivered> declared_deliveries(const shell::HeadlessShell &shell);

} // namespace tessaly::testing
