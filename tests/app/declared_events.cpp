// Reads a headless shell's deliveries through the contract's check.
#include "tests/app/declared_events.h"

#include "src/commands/contract/contract.h"

#include <gtest/gtest.h>

namespace tessaly::testing {

// Hands back the deliveries unfiltered, refused ones included. ADD_FAILURE does not stop the test,
// so one call reports each event the contract refuses and the caller's own expectations still run.
std::vector<shell::HeadlessShell::Delivered>
declared_deliveries(const shell::HeadlessShell &shell) {
  auto delivered = shell.delivered();
  for (const auto &d : delivered)
    if (auto checked = commands::contract::check_event(d.event, d.payload); !checked)
      ADD_FAILURE() << "the contract does not allow this event (to " << d.window
                    << "): " << checked.error().message;
  return delivered;
}

} // namespace tessaly::testing
