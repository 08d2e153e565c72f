// The history writer: see history_write.h. The marker file is looked at only after the
// history lock is released, so the file system is never touched while the database is locked.
#include "src/dictation/base/history_write.h"

#include "src/cloud/metrics/metric_sink.h"
#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/store/notes/clock.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tessaly::dictation {
namespace {

// Turns a finished dictation into a history row and builds the hooks through which the dictation
// controller reaches the paster, the voice bar and the history. A pasted dictation goes straight
// to the save, so its caller must have applied the keeping rules. One that could not be pasted has
// the rules applied here, after its card has been offered. Both paths end in the same save, which
// reads the clock under the history lock and turns to the marker file once a row is in.
constexpr Logger logger{"brevant_desktop"};

} // namespace

// The entry is taken by value because its strings are moved into the row; nothing may read them
// from it afterwards.
std::optional<std::int64_t> save_dictation(const HistoryWriter &writer, DictationEntry entry) {
  if (!writer.history) return std::nullopt;
  // The lambda bounds the lock: `locked` is destroyed when it returns, so the logging, the metric,
  // the marker file and the event below all run with the history free again.
  Result<std::int64_t> saved = [&] {
    auto locked = writer.history->lock();
    const std::int64_t at = writer.now_ms ? writer.now_ms() : store::now_unix_ms();
    return store::history::save_dictation(
        locked.db(),
        {.text = std::move(entry.text),
         .app_name = std::move(entry.app_name),
         .bundle_id = std::move(entry.bundle_id),
         .words = static_cast<std::int64_t>(entry.words),
         .speaking_ms = static_cast<std::int64_t>(entry.speaking_ms),
         .latency_ms = static_cast<std::int64_t>(entry.latency_ms),
         .heard = std::move(entry.heard)},
        at);
  }();
  // Returning here leaves the marker untouched, so a failed save does not use up the
  // first-dictation event; a later row that is saved can still raise it.
  if (!saved) {
    logger.warn("dictation: history save failed: {}", saved.error().message);
    cloud::report_metric(cloud::metric::AppError{
        .kind = cloud::MetricStage::HistorySave, .status = {}, .attempt = {}});
    return std::nullopt;
  }
  // The marker comes first in the condition, so it is written even when `emit` is empty, and a
  // later writer that has an `emit` then finds the file and stays silent.
  if (save_marker_once(writer.marker) && writer.emit)
    writer.emit("dictation-history-first", nullptr);
  return *saved;
}

bool save_marker_once(const std::filesystem::path &path) {
  std::error_code error;
  // Only a status read without error that finds something there counts as existing. If the status
  // cannot be read, the code goes on as if the file were absent and tries to write it.
  if (std::filesystem::status(path, error).type() != std::filesystem::file_type::not_found &&
      !error)
    return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // A failed write is only logged. The answer is still true, so the event goes out now and may go
  // out again after the next save, as no file was left to stop it.
  if (!out)
    logger.warn("dictation: could not save marker {}: {}", path.string(), std::strerror(errno));
  return true;
}

bool app_excluded(const std::optional<std::string> &exe, const std::vector<std::string> &excluded) {
  // Without a name the exclusion list cannot be checked, so the dictation is treated as excluded,
  // even when the list is empty.
  if (!exe) return true;
  const std::string name = app_display_name(*exe);
  for (const auto &entry : excluded)
    if (text::ascii_iequals(entry, name)) return true;
  return false;
}

bool may_keep_in_history(const HistoryRules &rules, platform::Focus &focus,
                         const std::optional<std::string> &exe) {
  // The order matters for cost: with keeping off, the focus is never queried. Any password state
  // other than `No` refuses.
  return rules.keep && focus.password_state() == platform::PasswordState::No &&
         !app_excluded(exe, rules.excluded_apps);
}

std::int64_t word_count(std::string_view text) {
  return static_cast<std::int64_t>(text::split_whitespace(text).size());
}

bool same_words(std::string_view a, std::string_view b) {
  return text::split_whitespace(a) == text::split_whitespace(b);
}

// `speaking_ms` and `latency_ms` must not be negative, since they are cast to unsigned for the
// entry.
KeptDictation keep_unpasted_dictation(Paster &paster, const UnpastedOutlet &outlet,
                                      const HistoryWriter &writer, const HistoryRules &rules,
                                      std::string text, std::optional<std::string> snippet,
                                      std::optional<std::string> heard, std::int64_t speaking_ms,
                                      std::int64_t latency_ms) {
  KeptDictation kept{.text = snippet ? std::move(*snippet) : std::move(text), .history_id = {}};
  const auto exe = paster.foreground ? paster.foreground->exe_name() : std::nullopt;
  const bool excluded = app_excluded(exe, rules.excluded_apps);
  // With no focus reader the field counts as secret: the card hides its text and no row is
  // written.
  const bool secret = !paster.focus || focus_may_be_password(*paster.focus);
  // The heard text is kept only where it differs from the final one. Heard "send it now" beside
  // the text "send it now" is dropped; beside "Send it today" it stays.
  if (heard && same_words(*heard, kept.text)) heard.reset();
  // The card is offered before the rules are applied, so an excluded application or keeping
  // switched off still leaves the user the text to copy.
  show_unpasted(outlet, kept.text, !secret);
  // `excluded` is true whenever `exe` is empty, so passing this line guarantees that `*exe` below
  // holds a name.
  if (secret || excluded || !rules.keep) return kept;
  kept.history_id =
      save_dictation(writer, {.text = kept.text,
                              .app_name = app_display_name(*exe),
                              .bundle_id = std::nullopt,
                              .heard = std::move(heard),
                              .words = static_cast<std::uint32_t>(word_count(kept.text)),
                              .speaking_ms = static_cast<std::uint64_t>(speaking_ms),
                              .latency_ms = static_cast<std::uint64_t>(latency_ms)});
  return kept;
}

// `paster` and `rules` must not be null, as the hooks dereference them unchecked. Both are shared,
// so a change made through `rules` counts from the next call, while `outlet` and `writer` are
// copied into the hooks that use them. Hooks not assigned here stay empty.
FinishHooks paste_hooks(std::shared_ptr<Paster> paster, UnpastedOutlet outlet, HistoryWriter writer,
                        std::shared_ptr<HistoryRules> rules) {
  FinishHooks h;
  h.foreground_window = [paster]() -> std::optional<WindowTarget> {
    auto window = paster->foreground ? paster->foreground->window() : std::nullopt;
    if (!window) return std::nullopt;
    auto exe = paster->foreground->exe_name();
    // A window whose application has no name is still a valid target; only `app_name` is left
    // empty.
    return WindowTarget{.window = *window,
                        .app_name = exe ? std::optional(app_display_name(*exe)) : std::nullopt};
  };
  h.restore_foreground = [paster](const WindowTarget &target, FinishHooks::TimePoint) {
    return paster->foreground && paster->foreground->activate(target.window);
  };
  h.restore_focus_after_bar_click = [paster](const std::optional<WindowTarget> &remembered) {
    (void)restore_focus_after_bar_click(*paster, remembered);
  };
  h.foreground_exe_name = [paster] {
    return paster->foreground ? paster->foreground->exe_name() : std::nullopt;
  };
  h.focus_may_be_password = [paster] {
    return !paster->focus || focus_may_be_password(*paster->focus);
  };
  h.text_before_caret = [paster]() -> std::optional<std::string> {
    auto read = paster->focus ? paster->focus->read_text() : std::nullopt;
    if (!read || !read->caret_known) return std::nullopt;
    // The caret is used as a byte offset: with the text "hello world" and the caret at 5 the hook
    // answers "hello". It must not lie past the end, or `substr` throws.
    return read->text.substr(0, read->caret);
  };
  h.ensure_keyboard = [paster] { return ensure_keyboard(*paster); };
  h.paste_text = [paster](const std::string &text) { return paste_text(*paster, text).pasted(); };
  h.keep_unpasted = [paster, outlet, writer, rules](const UnpastedDictation &kept) {
    // The controller's `audio_ms` becomes the row's speaking time. Only the row's id goes back,
    // empty when nothing was stored.
    return keep_unpasted_dictation(*paster, outlet, writer, *rules, kept.text, kept.snippet,
                                   kept.heard, static_cast<std::int64_t>(kept.audio_ms),
                                   static_cast<std::int64_t>(kept.latency_ms))
        .history_id;
  };
  h.save_dictation = [writer](const DictationEntry &entry) {
    return save_dictation(writer, entry);
  };
  h.paste_or_show_unpasted = [paster, outlet](const std::string &text) {
    (void)paste_or_show_unpasted(*paster, outlet, text);
  };
  h.select_text_before_caret = [paster](const std::string &text) {
    return paster->focus && paster->focus->select_before_caret(text);
  };
  h.read_selected_text = [paster] { return read_selected_text(*paster); };
  h.undo_by_chord = [paster](const std::string &selected, const std::string &pasted) {
    return undo_by_chord(*paster, selected, pasted);
  };
  h.replace_polished_text = [paster](const std::optional<WindowTarget> &window,
                                     const std::string &polished, const std::string &text) {
    // Only the window's id is passed on; the application name plays no part in finding the target
    // again.
    return replace_polished_text(*paster, window ? std::optional(window->window) : std::nullopt,
                                 polished, text);
  };
  h.show_unpasted = [outlet](const std::string &text, bool shown) {
    show_unpasted(outlet, text, shown);
  };
  h.pending_restore_deadline = [paster] { return restore_deadline(*paster); };
  h.settle_pending_restore = [paster](FinishHooks::TimePoint now) {
    (void)settle_pending_restore(*paster, now, false);
  };
  return h;
}

} // namespace tessaly::dictation
