// Whether a press of a voice shortcut goes to dictation now. A guided tour of the window may
// hold the voice shortcuts back while it shows them, so a stray press does not pop the voice bar
// over its cards; the tour lets them through at the step that has the user try one (the try-it
// flag the page sets with "set_try_it"), and for good once it names the step that hands them
// over. Nothing held: every press goes through.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace tessaly::app {

struct VoiceShortcutGate {
  std::mutex lock;
  bool held = false;
  std::optional<std::string> handed_over_at; // the tour's step that gave the shortcuts back
};

// True when the gate is open or handed over, else the try-it flag; from any thread.
bool voice_shortcut_allowed(VoiceShortcutGate &gate);

} // namespace tessaly::app
