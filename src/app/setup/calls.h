// The call in progress for the rest of the application: `CallState` and the desktop it is seen
// on (`CallDesktop`: the window list, the process table, the element trees and the sound
// system's microphone users), registered for the recording, the dictation and the notepad
// placement; and the call watcher, which runs for the life of the process and tells the page,
// the recording controller and the call banner when a call starts or ends.
#pragma once

#include "src/app/settings_store.h"
#include "src/app/setup/context.h"
#include "src/common/channel.h"
#include "src/recording/call/state.h"
#include "src/recording/controller/messages.h"

#include <memory>

namespace tessaly::app {

struct CallWiring {
  std::shared_ptr<recording::call::CallState> state;
  std::shared_ptr<recording::call::CallDesktop> desktop;
};

// Registers both states; the desktop is the options' (tests), else the X11, /proc and AT-SPI
// backends with the application's sound system.
CallWiring register_call_states(const SetupContext &context);

// Step "call watcher". `notes` reaches the recording controller with `CallEnded`; the settings
// store gives "stopNotesOnCallEnd" at every call end (none: it counts as on).
void start_call_watcher(const SetupContext &context, const CallWiring &calls,
                        Sender<recording::NotesMsg> notes, std::shared_ptr<SettingsStore> settings);

} // namespace tessaly::app
