// The history writer: see history_write.h. The marker file is looked at only after the
// history lock is released, so the file system is never touched while the database is locked.
#include "src/dictation/history_write.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/metrics/metric_sink.h"
#include "src/notes_store/clock.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

namespace tessaly::dictation {
namespace {

// Decides whether a dictation may be kept, writes it to the history and handles the one that could
// not be pasted. keep_unpasted_dictation shows the text first and then applies the privacy rules
// before calling save_dictation. An unknown application or an unclear password state counts as a
// reason not to keep the text. save_dictation itself checks none of these rules, so its callers
// must do so first.
constexpr Logger logger{"brevant_desktop"};

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      // Only A to Z are folded; bytes of other characters must match exactly, so "É" and "é"
      // differ.
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

} // namespace

std::optional<std::int64_t> save_dictation(const HistoryWriter &writer, DictationEntry entry) {
  if (!writer.history) return std::nullopt;
  Result<std::int64_t> saved = [&] {
    // The lock lives as long as this lambda, so logging, the metric and the event below run
    // without it.
    auto locked = writer.history->lock();
    // The time is taken once the lock is held, so a save that had to wait carries the time of its
    // write.
    const std::int64_t at = writer.now_ms ? writer.now_ms() : notes_store::now_unix_ms();
    return history::save_dictation(locked.db(),
                                   {.text = std::move(entry.text),
                                    .app_name = std::move(entry.app_name),
                                    .bundle_id = std::move(entry.bundle_id),
                                    .words = entry.words,
                                    .speaking_ms = entry.speaking_ms,
                                    .latency_ms = entry.latency_ms,
                                    .heard = std::move(entry.heard)},
                                   at);
  }();
  if (!saved) {
    logger.warn("dictation: history save failed: {}", saved.error().message);
    report_metric(metric::AppError{.kind = MetricStage::HistorySave, .status = {}, .attempt = {}});
    return std::nullopt;
  }
  // The marker is tested first, so it is written even when there is no one to emit to.
  if (save_marker_once(writer.marker) && writer.emit)
    writer.emit("dictation-history-first", nullptr);
  return *saved;
}

bool save_marker_once(const std::filesystem::path &path) {
  std::error_code error;
  // Only a path that was looked up without error and exists answers false. A lookup that failed
  // for another reason goes on to try the write.
  if (std::filesystem::status(path, error).type() != std::filesystem::file_type::not_found &&
      !error)
    return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out)
    logger.warn("dictation: could not save marker {}: {}", path.string(), std::strerror(errno));
  return true;
}

std::string app_display_name(std::string_view exe) {
  // The length test keeps the position from wrapping below zero. The ending matches in any case:
  // "slack.EXE" gives "Slack".
  if (exe.size() >= 4 && ascii_iequal(exe.substr(exe.size() - 4), ".exe")) exe.remove_suffix(4);
  return text::upper_first(exe);
}

bool app_excluded(const std::optional<std::string> &exe, const std::vector<std::string> &excluded) {
  // An application that cannot be named cannot be checked against the list, so it counts as
  // excluded.
  if (!exe) return true;
  const std::string name = app_display_name(*exe);
  // Entries are matched whole against the display name: "slack" excludes "Slack", but "slack.exe"
  // does not.
  for (const auto &entry : excluded)
    if (ascii_iequal(entry, name)) return true;
  return false;
}

bool may_keep_in_history(const HistoryRules &rules, platform::Focus &focus,
                         const std::optional<std::string> &exe) {
  // With history switched off the focused field is not queried at all. Only a definite No passes;
  // an unknown password state keeps the text out.
  return rules.keep && focus.password_state() == platform::PasswordState::No &&
         !app_excluded(exe, rules.excluded_apps);
}

std::int64_t word_count(std::string_view text) {
  // A run without white space counts as one word, however long, as a Chinese sentence may be.
  return static_cast<std::int64_t>(text::split_whitespace(text).size());
}

bool same_words(std::string_view a, std::string_view b) {
  // Differences in spacing and line breaks are ignored; case and punctuation count.
  return text::split_whitespace(a) == text::split_whitespace(b);
}

KeptDictation keep_unpasted_dictation(Paster &paster, const UnpastedOutlet &outlet,
                                      const HistoryWriter &writer, const HistoryRules &rules,
                                      std::string text, std::optional<std::string> snippet,
                                      std::optional<std::string> heard, std::int64_t speaking_ms,
                                      std::int64_t latency_ms) {
  // A snippet's expansion takes the place of the spoken text in the bar, the history and the word
  // count.
  KeptDictation kept{.text = snippet ? std::move(*snippet) : std::move(text), .history_id = {}};
  const auto exe = paster.foreground ? paster.foreground->exe_name() : std::nullopt;
  const bool excluded = app_excluded(exe, rules.excluded_apps);
  // Without a focus backend the field cannot be ruled out as a password field.
  const bool secret = !paster.focus || focus_may_be_password(*paster.focus);
  // The heard form is kept only where it differs from the final text.
  if (heard && same_words(*heard, kept.text)) heard.reset();
  show_unpasted(outlet, kept.text, !secret);
  // From here on exe has a value, because app_excluded answers true for none; the dereference
  // below depends on that.
  if (secret || excluded || !rules.keep) return kept;
  kept.history_id = save_dictation(writer, {.text = kept.text,
                                            .app_name = app_display_name(*exe),
                                            .bundle_id = std::nullopt,
                                            .heard = std::move(heard),
                                            .words = word_count(kept.text),
                                            .speaking_ms = speaking_ms,
                                            .latency_ms = latency_ms});
  return kept;
}

} // namespace tessaly::dictation
