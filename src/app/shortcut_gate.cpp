/*
 * Answers from the gate's two fields under its lock, then from the try-it flag after releasing it.
 */
#include "src/app/shortcut_gate.h"

#include "src/commands/general_commands.h"

namespace tessaly::app {

bool voice_shortcut_allowed(VoiceShortcutGate &gate) {
  {
    std::lock_guard lock(gate.lock);
    if (!gate.held || gate.handed_over_at) return true;
  }
  return commands::try_it_open();
}

} // namespace tessaly::app
