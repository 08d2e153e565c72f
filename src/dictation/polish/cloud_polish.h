// The cloud polish of dictated or selected text: one request to "/v1/notes/polish" with the
// personal dictionary's leading entries, its strict reply, the polish awaited for a bounded
// time from the dictation controller's thread, the warm-up sent ahead of a dictation's polish,
// and the rewrite of a dictation's history row after a polish replaced its text.
//
// Failures are the fixed short messages below, which callers compare byte for byte. No line
// written here holds the access token or any dictated or polished text.
#pragma once

#include "src/cloud/api/api.h"
#include "src/cloud/metrics/metric.h"
#include "src/store/history/history.h"

#include <tl/expected.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::dictation::polish {

inline constexpr std::string_view kPolishPath = "/v1/notes/polish";
inline constexpr std::string_view kCloudDisabled = "Cloud is disabled";
inline constexpr std::string_view kPolishFailed = "failed";
inline constexpr std::string_view kPolishTimedOut = "timed out";
inline constexpr std::chrono::milliseconds kPolishTimeout{10'000};

// The polished text (possibly empty), or one of the failure messages above.
using PolishOutcome = tl::expected<std::string, std::string>;

inline PolishOutcome polish_failure(std::string_view message) {
  return tl::unexpected(std::string(message));
}

// What a polish needs of the application: the cloud client (with its Cloud switch and its
// access-token source), the personal dictionary's entries and the failure metric's hook.
struct PolishCloud {
  // The application's one cloud client, read at each request as it then stands.
  std::shared_ptr<cloud::api::Api> api;
  std::function<std::vector<std::string>()> dictionary_words; // empty: no entries
  std::function<void(const cloud::Metric &)> report_metric;   // empty: `report_metric`
};

// The request body, keys in the service's order: "text", "audio_ms", "dictionary" (a leading
// run of the entries: at most 200 and 4000 bytes), and "mode":"selection" for a selection.
std::string build_polish_request(std::string_view text, std::uint64_t audio_ms,
                                 const std::vector<std::string> &dictionary, bool selection);

// The reply's "text" (an object's string member, other members ignored, or an array holding
// just that string); anything else, a repeated "text" or text after the value, is refused.
Result<std::string> read_polished(std::string_view body);

// A caller that may stop waiting: `gone` is asked while the transfer runs (true stops it), and
// `claim` once the exchange is over, before anything is logged or reported (false: the caller
// has stopped waiting and the polish ends without a trace).
struct Waiter {
  std::function<bool()> gone;
  std::function<bool()> claim;
};

// One polish request, blocking the calling thread (a runtime worker) for at most 10 s. No token:
// "failed" without a log line; Cloud off: "Cloud is disabled" and nothing sent; a failed
// exchange: "failed", the warning and the "app_error" metric with the stage "polish".
PolishOutcome polish_with_cloud(const PolishCloud &cloud, const std::string &text,
                                std::uint64_t audio_ms, bool selection, const Waiter &waiter = {});

// The polish on the shared runtime, awaited on the calling thread (never a runtime worker) for
// at most `wait`: a polish that ended in time gives its outcome, else "timed out" and the
// request is abandoned without a log line or a metric.
PolishOutcome polish_and_wait(const PolishCloud &cloud, const std::string &text,
                              std::uint64_t audio_ms, bool selection,
                              std::chrono::milliseconds wait);

// A request ahead of a dictation's polish, so the connection is open when the polish goes. Only
// its status is read; the outcome is logged and dropped. Blocks its (runtime) thread.
void warm_up_polish(const PolishCloud &cloud);

// After a polish, an undo or a retry replaced a dictation's text: the row's text and words
// follow `text`, and its "heard" keeps the text the row had before its first change. No
// history: nothing; a failure is logged with the "app_error" metric "history_save".
void update_history_text(store::history::History *history, std::int64_t id, const std::string &text,
                         const std::function<void(const cloud::Metric &)> &report = {});

} // namespace tessaly::dictation::polish
