// Writing finished dictations into the history ("history.db"): the row and its local day's
// totals in one transaction, and the once-only "dictation-history-first" event, guarded by the
// marker file "dictation-history-noticed". The callers decide whether a dictation is kept at
// all (`may_keep_in_history`): keeping on, a focused element known not to be a password field,
// and a target application that the user did not exclude. Also here: what the finishing step
// does with a dictation it could not paste (offered in the voice bar, and kept unless private).
#pragma once

#include "src/dictation/base/finish_hooks.h"
#include "src/dictation/paste/caret_fit.h"
#include "src/dictation/paste/paste.h"
#include "src/store/history/history.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::dictation {

struct HistoryWriter {
  std::shared_ptr<store::history::History> history; // none: nothing is written
  std::filesystem::path marker; // "dictation-history-noticed" in the data folder
  std::function<void(std::string_view event, const nlohmann::json &payload)> emit;
  std::function<std::int64_t()> now_ms; // UTC milliseconds; the wall clock when empty
};

// The new row's id, or none when there is no history or the save failed (logged, and the
// "app_error" metric with the stage "history_save").
std::optional<std::int64_t> save_dictation(const HistoryWriter &writer, DictationEntry entry);

// Writes an empty file at `path` when none is there and answers true (also when that write
// fails); false when the file exists.
bool save_marker_once(const std::filesystem::path &path);

// The keeping rules the controller holds from "dictationHistory", "historyDays" and
// "historyExcludedApps" (the event `SetHistory`).
struct HistoryRules {
  bool keep = true;
  std::vector<std::string> excluded_apps;
};

// Excluded when the target has no name, or its name equals an entry ignoring ASCII case.
bool app_excluded(const std::optional<std::string> &exe, const std::vector<std::string> &excluded);
bool may_keep_in_history(const HistoryRules &rules, platform::Focus &focus,
                         const std::optional<std::string> &exe);

// Whitespace-separated words, and whether two texts have the same ones in the same order.
std::int64_t word_count(std::string_view text);
bool same_words(std::string_view a, std::string_view b);

// A finished dictation that could not be pasted: offered in the voice bar (its text hidden when
// the focus may be a password field) and written to the history when the rules allow. Returns
// the text kept (the snippet when one was expanded) and the history row's id.
struct KeptDictation {
  std::string text;
  std::optional<std::int64_t> history_id;
};
KeptDictation keep_unpasted_dictation(Paster &paster, const UnpastedOutlet &outlet,
                                      const HistoryWriter &writer, const HistoryRules &rules,
                                      std::string text, std::optional<std::string> snippet,
                                      std::optional<std::string> heard, std::int64_t speaking_ms,
                                      std::int64_t latency_ms);

// The paste side of the controller's finishing hooks over one paster, the voice bar's
// unpasted outlet, the history writer and the keeping rules (which the controller's
// `SetHistory` updates through `rules`).
FinishHooks paste_hooks(std::shared_ptr<Paster> paster, UnpastedOutlet outlet, HistoryWriter writer,
                        std::shared_ptr<HistoryRules> rules);

} // namespace tessaly::dictation
