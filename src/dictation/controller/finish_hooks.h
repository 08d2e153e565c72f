// The seam between the dictation controller and what happens to the finished text: the focus
// and foreground reads, the local tidying and styles, the paste, the "unpasted" card, the
// history write and the corrections learner. The paste side fills these in; an empty hook
// takes the plain behaviour named beside it, so the controller runs before that side lands.
#pragma once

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
  std::function<void(TimePoint now)> settle_pending_restore;          // nothing
};

} // namespace tessaly::dictation
