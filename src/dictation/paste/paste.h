// Pasting finished text into the application that has the keyboard focus, on the dictation
// controller's thread: the user's clipboard is saved (at most 300 ms), our text goes onto the
// clipboard marked as a secret for clipboard managers, Control+V (Control+Shift+V in a
// terminal) is sent once the user's keys are up, and the saved content is written
// back `restore_delay` later unless someone changed the clipboard in between. Several quick
// pastes hand the first save on, so the user ends up with what they had before the first.
//
// `Paster` is the controller's paste state; it is used from one thread only. The controller
// calls `settle_pending_restore(paster, now, false)` at each turn and wakes for
// `restore_deadline`. What could not be pasted is offered in the voice bar through
// `UnpastedOutlet`; the bar keeps it as its one unpasted text, which `copy_unpasted` empties.
#pragma once

#include "src/dictation/base/finish_hooks.h"
#include "src/platform/clipboard.h"
#include "src/platform/focus.h"
#include "src/platform/keyboard.h"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::dictation {

using Clock = std::chrono::steady_clock;
using Duration = Clock::duration;

inline constexpr std::chrono::milliseconds kDefaultRestoreDelay{1000};
inline constexpr std::chrono::milliseconds kClipboardReadLimit{300};

struct PendingRestore {
  platform::SavedClipboard saved;
  Clock::time_point deadline;
  Duration read{};
  Duration write{};
  Duration send{};
  std::uint32_t seq = 0; // the clipboard's change count right after our write
};

struct Paster {
  std::shared_ptr<platform::Clipboard> clipboard;
  std::shared_ptr<platform::Foreground> foreground;
  std::shared_ptr<platform::Focus> focus;
  platform::KeyboardOpener open_keyboard;
  std::unique_ptr<platform::Keyboard> keyboard; // opened on first need
  std::optional<PendingRestore> pending_restore;
  Duration restore_delay = kDefaultRestoreDelay;
  // The controller's clock and sleep; tests give fakes.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };
  std::function<void(Duration)> sleep;
};

// The restore delay from "BREVANT_PASTE_RESTORE_MS": digits with one optional leading "+", at
// most 10 s; 1000 ms when unset or not such a number.
std::chrono::milliseconds paste_restore_delay(const char *value);

enum class PasteResult {
  Pasted,
  NoKeyboard,           // no key injection: the clipboard was not touched
  ClipboardWriteFailed, // both writes failed: nothing was sent
  KeysFailed, // the chord was not sent (a key held) or failed: the user's clipboard is put back
};
std::string_view paste_result_name(PasteResult result);

struct PasteOutcome {
  PasteResult result = PasteResult::Pasted;
  bool pasted() const { return result == PasteResult::Pasted; }
};

// The one paste that every dictation path uses. "Pasted" means the chord was sent with no key
// held that could have it grabbed, so it went to the focused window; whether the application
// inserted the text is not known.
PasteOutcome paste_text(Paster &paster, std::string text);

// The restore rule: none while the restore is not yet due (unless `for_next_paste`); once due,
// the saved content is written back when the clipboard is unchanged since our write, or handed
// to the next paste (`for_next_paste`), and dropped when the clipboard changed.
std::optional<platform::SavedClipboard>
settle_pending_restore(Paster &paster, Clock::time_point now, bool for_next_paste);
std::optional<Clock::time_point> restore_deadline(const Paster &paster);

// Puts our text on the clipboard, marked to stay out of clipboard history; failures logged.
bool set_clipboard_text(platform::Clipboard &clipboard, std::string_view text);
// Twice, 50 ms apart, as the paste and `copy_unpasted` do.
bool set_clipboard_text_with_retry(platform::Clipboard &clipboard, std::string_view text,
                                   const std::function<void(Duration)> &sleep);

// Line breaks out, one space between the lines: the form a terminal gets.
std::string join_lines_for_console(std::string_view text);
// Programs whose pastes get the terminal form; the second list also pastes with
// Control+Shift+V and gets no Control+C from the copy fallback.
bool is_terminal_exe(std::string_view exe);
bool is_console_exe(std::string_view exe);

// The chords, after the modifiers and any other held key are up (at most 1 s). A key still held
// then (a shortcut's grab may hold the keyboard until it is up) sends nothing; modifiers still
// held are sent over. An error without key injection, for a held key or failed key events.
bool ensure_keyboard(Paster &paster);
void wait_for_modifier_release(Paster &paster);
Status send_chord(Paster &paster, platform::Chord chord);
// The text itself as key presses, after the same wait (keyboards that cannot type fail).
Status type_text(Paster &paster, std::string_view text);

// The user's selection in the focused application: through the accessibility tree, else by a
// Control+C whose copy is read and the user's clipboard put back.
// (`SelectedText` is in finish_hooks.h.)
SelectedText read_selected_text(Paster &paster);

// Replacing a polished text that stands right before the caret, in the window it was pasted
// into, with `text` (the polish card's Undo and Retry).
ReplaceResult replace_polished_text(Paster &paster, std::optional<platform::WindowId> window,
                                    std::string_view polished, std::string text);

// A polished selection (`selected` became `pasted`) taken back with Control+Z, for a field
// where the polished text cannot be selected to paste the old text over it. The field is read
// back first: the chord is sent only when the polished text still ends right at a bare caret,
// so an undo never takes back what the user typed after it. Then the field is read again (at
// most 500 ms) for the text as it was before the polish.
ChordUndo undo_by_chord(Paster &paster, std::string_view selected, std::string_view pasted);

// ---- Text that could not be pasted ----

// Where an unpasted text goes: the "voice-bar-unpasted" event to the voice bar (payload: the
// text, or null when it must not be shown), then the bar's "unpasted" card, which keeps the
// real text in either case (`VoiceBar::show_unpasted`).
struct UnpastedOutlet {
  std::function<void(const nlohmann::json &payload)> emit_to_bar;
  std::function<void(std::string text)> show_in_bar;
};
void show_unpasted(const UnpastedOutlet &outlet, std::string text, bool show_text);

// Paste-last and the `Paste` event: the paste, else the text offered in the voice bar (shown
// only when a focused element is known not to be a password field).
PasteOutcome paste_or_show_unpasted(Paster &paster, const UnpastedOutlet &outlet, std::string text);

// Whether the focused element may be a password field: no element, unreadable, or one.
bool focus_may_be_password(platform::Focus &focus);

// After a click on the voice bar's dictate or cancel button: 100 ms later the window the user
// was in before (`remembered`) is brought back to the front, so the dictation goes where they
// were typing. False when nothing was remembered or the window would not come back.
bool restore_focus_after_bar_click(Paster &paster, const std::optional<WindowTarget> &remembered);

} // namespace tessaly::dictation
