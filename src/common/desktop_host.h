// What the desktop's long-lived parts (the command handlers, the voice bar and the dictation's
// cards) need of the running application: the registry of application states, events to the
// pages, the event loop, and the overlay windows built on first need. The application
// implements it; the parts that use it never include the shell's implementation or the
// command library.
//
// For the implementer:
// - states() is the registry that the setup routine fills before the front end can call.
// - emit()/emit_to() deliver an event to the pages of every window / of one label; the
//   payload is JSON. A failure is reported, and callers treat it as best effort.
// - post_to_main() queues a task for the event-loop thread and returns at once; tasks run in
//   the order posted. It may be called from any thread.
// Every method may be called from any thread unless its comment says otherwise.
#pragma once

#include "src/common/result.h"
#include "src/common/state_registry.h"
#include "src/common/strict_json.h"
#include "src/common/unique_function.h"

#include <string_view>

namespace tessaly {

class DesktopHost {
public:
  virtual ~DesktopHost() = default;

  virtual StateRegistry &states() = 0;

  virtual Status emit(std::string_view event, const Json &payload) = 0;
  virtual Status emit_to(std::string_view window_label, std::string_view event,
                         const Json &payload) = 0;

  virtual void post_to_main(UniqueFunction<void()> task) = 0;

  // On the event-loop thread only: builds the overlay window of `label` when there is none
  // ("x is not an overlay" for a label outside the overlay table).
  virtual Status build_overlay(std::string_view label) = 0;
};

} // namespace tessaly
