// The dictation-history commands that read and prune "history.db": the statistics, one page of
// past dictations, and the removal of one entry. Each holds the history lock for its whole call.
#pragma once

#include "src/commands/call.h"
#include "src/common/result.h"
#include "src/db/sqlite.h"

#include <cstdint>
#include <string>

namespace tessaly::commands {

struct DictationStats {
  std::int64_t total_words = 0;
  std::uint64_t wpm = 0;
  std::uint64_t streak_days = 0;
  std::int64_t saved_ms = 0;
};

// All figures come from the daily roll-up; `now_ms` decides which local day is today.
Result<DictationStats> read_dictation_stats(db::Connection &db, std::int64_t now_ms);
// {"totalWords","wpm","streakDays","savedMs"} in this order.
std::string dictation_stats_json(const DictationStats &stats);

void dictation_stats(CommandCall call);
void list_dictation_history(CommandCall call);
void delete_dictation(CommandCall call);
// How many entries a change of the kept days to `days` would delete now.
void dictation_purge_count(CommandCall call);
// The applications kept out of history while "historyExcludedApps" is missing ("names"), and the
// names that only stand for programs of other systems ("elsewhere").
void default_excluded_apps(CommandCall call);

} // namespace tessaly::commands
