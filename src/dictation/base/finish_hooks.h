// The seam between the dictation controller and what happens to the finished text: the focus
// and foreground reads, the local tidying and styles, the paste, the "unpasted" card, the
// history write and the corrections learner. The paste side fills these in; an empty hook
// takes the plain behaviour named beside it, so the controller runs before that side lands.
#pragma once

#include "src/common/channel.h"
#include "src/dictation/polish/cloud_polish.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::dictation {

// A window the text goes to: the window system's id and, when known, the application's name.
struct WindowTarget {
  std::uint64_t window = 0;
  std::optional<std::string> app_name;
  bool operator==(const WindowTarget &) const = default;
};

// A dictation that could not be pasted, kept for the user to copy from the voice bar.
struct UnpastedDictation {
  std::string text;
  std::optional<std::string> snippet;
  std::optional<std::string> heard;
  std::uint64_t audio_ms = 0;
  std::uint64_t latency_ms = 0;
};

// One finished dictation on its way into the history.
struct DictationEntry {
  std::string text;
  std::optional<std::string> app_name;
  std::optional<std::string> bundle_id; // none on this platform
  std::optional<std::string> heard;
  std::uint32_t words = 0;
  std::uint64_t speaking_ms = 0;
  std::uint64_t latency_ms = 0;
};

// The polish the controller keeps for the polish-changes card's Undo and Retry.
struct LastPolish {
  std::optional<WindowTarget> window;
  std::optional<std::int64_t> history_id; // none for a selection or a dictation not kept
  std::string heard;
  std::string polished;
  std::uint64_t audio_ms = 0;
  bool selection = false;
};

// The user's selection in the focused application, and how it was read: "text" (through the
// accessibility tree), "empty" (nothing selected) or "unreadable" (with what the copy fallback
// did).
struct SelectedText {
  std::optional<std::string> text;
  std::string how;
  std::string detail;
};

// A polished text put back or polished again in place: replaced, the paste failed, or left as
// is (another window in front, or the text no longer right before the caret).
enum class ReplaceResult { Replaced, PasteFailed, LeftAsIs };

// A polished selection taken back with the application's own undo (Control+Z): sent only when
// the field, read back, still ends at the caret with the polished text (nothing typed after
// it), and counted as undone only when the field then reads as it was before the polish.
enum class ChordUndo {
  Undone,
  NotTheLastChange, // the polished text is not right before the caret any more
  Unreadable,       // the field's text or caret cannot be read
  NotSent,          // no key injection, or a key held
  NoUndo,           // sent, and the field stayed as it was
  ChangedOtherwise, // sent, and the field changed, but not back to the selection
};

struct FinishHooks {
  using TimePoint = std::chrono::steady_clock::time_point;

  std::function<std::optional<WindowTarget>()> foreground_window;                   // none
  std::function<bool(const WindowTarget &, TimePoint deadline)> restore_foreground; // true
  // After a click on the bar: the window remembered (the one in front while the pointer was
  // over the bar, else the dictation's target) comes back to the front.
  std::function<void(const std::optional<WindowTarget> &remembered)>
      restore_focus_after_bar_click;                               // nothing
  std::function<std::optional<std::string>()> foreground_exe_name; // none
  std::function<bool()> focus_may_be_password;                     // true
  std::function<std::optional<std::string>()> text_before_caret;   // none
  std::function<bool()> ensure_keyboard;                           // true
  // The pieces trimmed and joined with one space.
  std::function<std::string(std::span<const std::string> pieces,
                            const std::optional<std::string> &language)>
      tidy_text;
  // Lower case, letters and digits, words joined by one space.
  std::function<std::string(std::string_view text)> snippet_key;
  // The text unchanged.
  std::function<std::string(const nlohmann::json &styles, const std::optional<std::string> &exe,
                            const std::string &text)>
      apply_app_style;
  std::function<bool(const std::string &text)> paste_text; // false
  // The bar's card, and the history row when the rules keep it: answers the row's id.
  std::function<std::optional<std::int64_t>(const UnpastedDictation &)> keep_unpasted; // card
  std::function<std::optional<std::int64_t>(const DictationEntry &)> save_dictation;   // none
  std::function<void(const std::string &text)> start_correction_learner;               // nothing
  // PasteLast and Paste: paste, else the "unpasted" card.
  std::function<void(const std::string &text)> paste_or_show_unpasted;
  // The history settings changed (`SetHistory`): keep, and the excluded applications.
  std::function<void(bool keep, const std::vector<std::string> &excluded)>
      history_rules_changed;                                          // nothing
  std::function<std::optional<TimePoint>()> pending_restore_deadline; // none
  // The cloud polish: the Cloud switch (off), the polish awaited for at most a wait ("Cloud is
  // disabled"), one piece polished in the background (a closed queue), the warm-up (nothing)
  // and the history row's rewrite after a polish (nothing).
  std::function<bool()> cloud_enabled;
  std::function<polish::PolishOutcome(const std::string &text, std::uint64_t audio_ms,
                                      bool selection, std::chrono::milliseconds wait)>
      polish_and_wait;
  std::function<Receiver<polish::PolishOutcome>(const std::string &text, std::uint64_t audio_ms)>
      spawn_polish_task;
  std::function<void()> warm_up_polish;
  std::function<void(std::int64_t history_id, const std::string &text)> update_history_text;
  // The words of `text` after those of the batches (none: the text does not begin with them),
  // and the log line on whether a polish kept the last words heard. Empty: every batch is
  // dropped and the whole text polished; no such line.
  std::function<std::optional<std::vector<std::string>>(std::string_view text,
                                                        std::span<const std::string> batches)>
      uncovered_words;
  std::function<std::string(std::string_view heard, std::string_view polished)> last_words_kept;
  // The polish-changes card for a polish that reached an application (nothing).
  std::function<void(const LastPolish &)> show_polish_changes;
  // Polishing in place: `text` selected when it stands right before the caret (false); the
  // selection read (unreadable); the polish of `selected` into `pasted` taken back with
  // Control+Z (unreadable); the polished text before the caret in `window` replaced by another
  // (left as is); a text that could not be pasted offered in the voice bar, shown or hidden
  // (nothing).
  std::function<bool(const std::string &text)> select_text_before_caret;
  std::function<SelectedText()> read_selected_text;
  std::function<ChordUndo(const std::string &selected, const std::string &pasted)> undo_by_chord;
  std::function<ReplaceResult(const std::optional<WindowTarget> &window,
                              const std::string &polished, const std::string &text)>
      replace_polished_text;
  std::function<void(const std::string &text, bool shown)> show_unpasted;
  std::function<void(TimePoint now)> settle_pending_restore; // nothing
};

} // namespace tessaly::dictation
