// The start-up commands and the record they read: "log_startup" puts the front end's own
// start-up steps into the performance log against the process's launch instant,
// "stores_in_memory" names the databases that could not be opened at start and run on their
// empty in-memory stand-ins, and "take_launch_metrics" hands over the analytics events raised
// before the front end listened. `InMemoryStores` is set once, by the thread that joins the store
// openers; a reader before that waits for it.
#pragma once

#include "src/commands/call.h"
#include "src/common/result.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::commands {

class InMemoryStores {
public:
  // The first call sets the list and answers true; later ones are dropped (false).
  bool set(std::vector<std::string> names);
  // Blocks until the list is set.
  std::vector<std::string> wait() const;
  std::optional<std::vector<std::string>> get() const;

  // Refuses a write that would only reach an in-memory stand-in and be lost at exit. Until the
  // openers have finished the answer is yes: their lock makes a writer wait for the real file.
  Status refuse_if_in_memory(std::string_view store) const;

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable set_;
  std::optional<std::vector<std::string>> names_;
};

// The text for `refuse_if_in_memory`, shared with the front end's wording of the same case.
std::string store_in_memory_error(std::string_view store);

// The step as part of a performance name: up to 32 bytes of "a"-"z", "0"-"9", "-" and blanks
// (blanks become "_"); anything else is "other".
std::string perf_safe_step(std::string_view step);

void log_startup(CommandCall call);
void stores_in_memory(CommandCall call);
// Hands the front end the analytics events raised during start-up, once: the list is emptied.
void take_launch_metrics(CommandCall call);

} // namespace tessaly::commands
