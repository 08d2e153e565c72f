// The dictation controller's events, in the order it switches on, and the sender into it. The
// shortcuts, the voice bar, the microphone, the commands and the setup routine send them.
#pragma once

#include "src/common/channel.h"
#include "src/common/strict_json.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tessaly::dictation {

namespace dictation_event {
// The dictate shortcut went down or came up; its sender records the key-down time, sets the
// press-pending flag and gives the controller thread its normal priority back first.
struct ShortcutDown {};
struct ShortcutUp {};
struct BarDictate {}; // the voice bar's dictate button
// The dictate command a desktop shortcut runs, where the program cannot see the key itself:
// starts a hands-free dictation, or ends the one running. Sent like `ShortcutDown`.
struct ToggleHandsFree {};
// The pointer entered (true) or left (false) the voice bar's pill in a state that takes clicks.
struct BarHover {
  bool entered = false;
};
struct BarCancel {}; // the voice bar's cancel button
// One block of the dictation microphone: mono 16-bit samples at the device's own rate.
struct MicAudio {
  std::vector<std::int16_t> samples;
};
// The back-end whose voice models became ready, or 255 when the ready one is no longer ready.
struct VoiceReady {
  std::uint8_t engine = 255;
};
struct AuthChanged {}; // the saved sign-in has been loaded
struct WarmUp {};      // the computer woke from sleep
struct Escape {};      // the claimed Esc key went down
struct PasteLast {};
struct Paste {
  std::string text;
};
struct PolishLast {};
struct PolishSelection {};
struct ChangesUndo {};
struct ChangesRetry {};
struct SetPolish {
  bool cloud_polish = false, auto_polish = false, cloud_polish_selection = true;
};
struct SetLanguage {
  std::string language; // a Whisper code, "auto" already resolved
};
struct SetSnippets {
  Json snippets; // [{"trigger": .., "text": ..}, ..]
};
struct SetStyles {
  Json styles;
};
struct SetCues {
  bool sounds = false, mute_media = false;
};
struct SetDictionary {
  std::vector<std::string> words;
};
struct SetHistory {
  std::vector<std::string> excluded_apps;
  bool on = true;
};
} // namespace dictation_event

// In the order the controller switches on.
using DictationEvent = std::variant<
    dictation_event::ShortcutDown, dictation_event::ShortcutUp, dictation_event::BarDictate,
    dictation_event::BarHover, dictation_event::BarCancel, dictation_event::MicAudio,
    dictation_event::VoiceReady, dictation_event::AuthChanged, dictation_event::WarmUp,
    dictation_event::Escape, dictation_event::PasteLast, dictation_event::Paste,
    dictation_event::PolishLast, dictation_event::PolishSelection, dictation_event::ChangesUndo,
    dictation_event::ChangesRetry, dictation_event::SetPolish, dictation_event::SetLanguage,
    dictation_event::SetSnippets, dictation_event::SetStyles, dictation_event::SetCues,
    dictation_event::SetDictionary, dictation_event::SetHistory, dictation_event::ToggleHandsFree>;

// The sender into the dictation controller; a send fails only when the controller has gone,
// and the event is then dropped.
struct DictationTx {
  Sender<DictationEvent> sender;
};

} // namespace tessaly::dictation
