// The voice bar's window on our desktop shell, and the listeners of the bar's front-end events.
// The window is the overlay "voicebar", built by the shell's overlay builder on first need. Its
// placement, size, click-through (the input shape), the pointer and the monitors come from the
// shell's overlay support.
#pragma once

#include "src/common/desktop_host.h"
#include "src/dictation/base/events.h"
#include "src/dictation/base/priority_guard.h"
#include "src/dictation/voice_bar/voice_bar.h"
#include "src/shell/shell.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tessaly::dictation {

// Built on the event-loop thread (the setup routine).
std::shared_ptr<BarWindow> make_shell_bar_window(DesktopHost &host, shell::Shell &shell);

// "voice-bar-dictate", "voice-bar-cancel", "voice-bar-ready", "voice-bar-unpasted-close" and
// "voice-bar-pill" (the boxes the page draws, which the window is shaped to where the desktop
// cannot blend it), each acted on only when the bar's own window sent it. Returns the listener
// ids.
std::vector<std::uint64_t> listen_to_voice_bar(shell::Shell &shell, std::shared_ptr<VoiceBar> bar,
                                               Sender<dictation::DictationEvent> sender,
                                               std::shared_ptr<PressSignals> signals);

} // namespace tessaly::dictation
