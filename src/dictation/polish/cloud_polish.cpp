// The cloud polish request, its reply, the bounded wait for it and the warm-up.
#include "src/dictation/polish/cloud_polish.h"

#include "src/cloud/api/cloud_call.h"
#include "src/cloud/metrics/metric_sink.h"
#include "src/common/log.h"
#include "src/common/strict_json.h"
#include "src/common/thread_pool.h"
#include "src/dictation/base/history_write.h"
#include "src/store/notes/json_text.h"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <optional>

namespace tessaly::dictation::polish {
namespace {

// Sends dictated or selected text to the cloud as a JSON POST and hands back either the rewritten
// text or one of a few fixed failures. The waiting caller and a pool task share one locked state,
// and whichever acts first settles the race: the caller gives up at its deadline, or the task
// claims the result. The claim comes before the exchange is logged or measured, so an abandoned
// request ends silently. The warm-up posts to the same path but reads only the status. Storing a
// changed text in the history is a separate step that the polish does not call itself.
constexpr Logger logger{"dictation"};

// Both limits hold at once; the byte limit counts the raw words, without quotes, commas or
// escapes.
constexpr std::size_t kDictionaryEntries = 200;
constexpr std::size_t kDictionaryBytes = 4000;

std::uint64_t ms_since(std::chrono::steady_clock::time_point start) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
}

// The caller's own sink takes precedence; the global one is used only when none is set.
void report(const PolishCloud &cloud, const cloud::Metric &metric) {
  if (cloud.report_metric)
    cloud.report_metric(metric);
  else
    cloud::report_metric(metric);
}

// Why an exchange failed, and the HTTP error status when it carried one.
struct ExchangeFailure {
  std::string description;
  // Set only for 400 to 599; a transport error or an unreadable reply leaves it empty, and the
  // metric then carries no status.
  std::optional<long> status;
};

} // namespace

std::string build_polish_request(std::string_view text, std::uint64_t audio_ms,
                                 const std::vector<std::string> &dictionary, bool selection) {
  std::string out = "{\"text\":";
  store::append_json_string(out, text);
  out += fmt::format(",\"audio_ms\":{},\"dictionary\":[", audio_ms);
  std::size_t budget = kDictionaryBytes;
  for (std::size_t i = 0; i < dictionary.size() && i < kDictionaryEntries; ++i) {
    // The list ends at the first word that does not fit, and later shorter ones are not tried:
    // with words of 3990, 20 and 5 bytes, 10 bytes are left after the first, so only that one is
    // sent. Ending here instead of skipping also keeps the comma rule right, since every index
    // above 0 follows a written word.
    if (dictionary[i].size() > budget) break;
    budget -= dictionary[i].size();
    if (i > 0) out += ',';
    store::append_json_string(out, dictionary[i]);
  }
  out += ']';
  if (selection) out += ",\"mode\":\"selection\"";
  return out += '}';
}

// Takes either an object with a string `text`, whose other fields are ignored, or an array holding
// exactly one string. The detailed errors do not reach the log from here, because
// `polish_with_cloud` replaces them with its own "bad reply" description.
Result<std::string> read_polished(std::string_view body) {
  TRY(reply, parse_json_strict(body));
  if (reply.is_array()) {
    if (reply.size() != 1 || !reply[0].is_string()) return fail("expected an array of one string");
    return reply[0].get<std::string>();
  }
  if (!reply.is_object())
    return fail("invalid type: {}, expected struct Polished", reply.type_name());
  auto text = reply.find("text");
  if (text == reply.end()) return fail("missing field `text`");
  if (!text->is_string()) return fail("invalid type: {}, expected a string", text->type_name());
  return text->get<std::string>();
}

PolishOutcome polish_with_cloud(const PolishCloud &cloud, const std::string &text,
                                std::uint64_t audio_ms, bool selection, const Waiter &waiter) {
  auto call = cloud::api::cloud_call_context(*cloud.api);
  if (!call) return polish_failure(kPolishFailed);
  const std::vector<std::string> dictionary =
      cloud.dictionary_words ? cloud.dictionary_words() : std::vector<std::string>{};
  const auto started = std::chrono::steady_clock::now();
  auto request = cloud::api::api_post(call->api, kPolishPath);
  if (!request) return polish_failure(kCloudDisabled);
  request->bearer(call->token)
      .time_limit(kPolishTimeout)
      .json_body(build_polish_request(text, audio_ms, dictionary, selection));

  // Stays 0 until a status arrives, which is how a failed transfer is later told apart: 0 means no
  // reply had begun.
  long status = 0;
  std::string body;
  const cloud::api::BodySink sink{.on_start = [&](long got) -> Status {
                                    status = got;
                                    return {};
                                  },
                                  .on_chunk = [&](std::string_view chunk) -> Status {
                                    body += chunk;
                                    return {};
                                  },
                                  .cancelled = [&] { return waiter.gone && waiter.gone(); }};
  const auto sent = call->api.client.stream(*request, sink);

  Result<std::string, ExchangeFailure> polished = [&]() -> Result<std::string, ExchangeFailure> {
    // An error status counts as such also when its body broke off.
    if (const long got = sent ? *sent : status; got >= 400 && got <= 599)
      return tl::unexpected(
          ExchangeFailure{fmt::format("HTTP status {}", cloud::api::status_text(got)), got});
    if (!sent) {
      // The status came but the body did not: the reply cannot be read in full.
      if (status != 0)
        return tl::unexpected(ExchangeFailure{fmt::format("bad reply from {}", kPolishPath), {}});
      return tl::unexpected(ExchangeFailure{sent.error().text, {}});
    }
    auto read = read_polished(body);
    if (!read)
      return tl::unexpected(ExchangeFailure{fmt::format("bad reply from {}", kPolishPath), {}});
    return std::move(*read);
  }();
  // Nobody waits any more: the polish leaves no trace.
  if (waiter.claim && !waiter.claim()) return polish_failure(kPolishTimedOut);
  if (!polished) {
    logger.warn("dictation polish: request failed: {}", polished.error().description);
    std::optional<std::uint16_t> code;
    if (polished.error().status) code = static_cast<std::uint16_t>(*polished.error().status);
    report(cloud, cloud::metric::AppError{
                      .kind = cloud::MetricStage::Polish, .status = code, .attempt = {}});
    return polish_failure(kPolishFailed);
  }
  logger.info("dictation polish: {} chars in, {} out, {} ms", text.size(), polished->size(),
              ms_since(started));
  return std::move(*polished);
}

PolishOutcome polish_and_wait(const PolishCloud &cloud, const std::string &text,
                              std::uint64_t audio_ms, bool selection,
                              std::chrono::milliseconds wait) {
  // Shared with the task, which may outlive this call.
  struct Waited {
    std::mutex lock;
    std::condition_variable done;
    // Never true together with `finishing`: each is set under the lock, and only after checking
    // that the other is false.
    bool abandoned = false;
    bool finishing = false; // the exchange is over and the polish goes on to its end
    std::optional<PolishOutcome> outcome;
  };
  // Taken before the task is queued, so time spent waiting for a pool thread counts too: with a
  // wait of 800 ms and a start 300 ms late, 500 ms remain for the exchange.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto waited = std::make_shared<Waited>();
  // Everything is captured by value, because the caller's references may be gone while an
  // abandoned task is still running.
  runtime_pool().spawn([waited, cloud, text, audio_ms, selection] {
    const Waiter waiter{.gone =
                            [&waited] {
                              std::lock_guard hold(waited->lock);
                              return waited->abandoned;
                            },
                        .claim =
                            [&waited] {
                              std::lock_guard hold(waited->lock);
                              if (waited->abandoned) return false;
                              waited->finishing = true;
                              return true;
                            }};
    PolishOutcome outcome = polish_with_cloud(cloud, text, audio_ms, selection, waiter);
    {
      std::lock_guard hold(waited->lock);
      // Still needed after the claim, because the early returns for a missing sign-in or a
      // disabled cloud never call it.
      if (waited->abandoned) return;
      waited->outcome = std::move(outcome);
    }
    waited->done.notify_all();
  });
  std::unique_lock hold(waited->lock);
  // The lock is held again when the wait returns, so checking `finishing` and setting `abandoned`
  // cannot interleave with a claim.
  if (!waited->done.wait_until(hold, deadline, [&] { return waited->outcome.has_value(); })) {
    // A polish that has finished its exchange is no longer abandoned: its outcome is the answer.
    if (!waited->finishing) {
      waited->abandoned = true;
      return polish_failure(kPolishTimedOut);
    }
    // Has no deadline of its own: the transfer is already over, and only the logging, a possible
    // metric and the storing of the outcome remain.
    waited->done.wait(hold, [&] { return waited->outcome.has_value(); });
  }
  return std::move(*waited->outcome);
}

void warm_up_polish(const PolishCloud &cloud) {
  auto call = cloud::api::cloud_call_context(*cloud.api);
  if (!call) {
    logger.info("dictation polish: warm failed, not signed in");
    return;
  }
  auto request = cloud::api::api_post(call->api, kPolishPath);
  if (!request) return;
  const auto started = std::chrono::steady_clock::now();
  request->bearer(call->token).time_limit(kPolishTimeout).json_body("{\"warm\":true}");
  std::optional<long> status;
  std::uint64_t took = 0;
  // The status line is all that is wanted: the transfer stops there.
  const cloud::api::BodySink sink{.on_start = [&](long got) -> Status {
                                    status = got;
                                    took = ms_since(started);
                                    // The error is deliberate and ends the transfer, so `sent` is
                                    // a failure even after a good warm-up. The code below
                                    // therefore judges by `status`, and looks at `sent` only when
                                    // no status came.
                                    return fail("status read");
                                  },
                                  .on_chunk = [](std::string_view) -> Status { return {}; },
                                  .cancelled = {}};
  const auto sent = call->api.client.stream(*request, sink);
  if (!status) {
    took = ms_since(started);
    const bool timed_out = !sent && sent.error().cause == cloud::api::TransportCause::TimedOut;
    logger.info("dictation polish: warm failed, {} ms, status none, timeout {}", took, timed_out);
    return;
  }
  if (*status >= 400 && *status <= 599) {
    logger.info("dictation polish: warm failed, {} ms, status {}, timeout false", took, *status);
    return;
  }
  logger.info("dictation polish: warmed, {} ms", took);
}

void update_history_text(store::history::History *history, std::int64_t id, const std::string &text,
                         const std::function<void(const cloud::Metric &)> &report_to) {
  if (history == nullptr) return;
  // The history lock lives only inside this lambda, so it is released before the warning and the
  // metric. The word count is computed from the new text and stored with it, which keeps the two
  // in step.
  const Status updated = [&] {
    auto locked = history->lock();
    return store::history::set_dictation_text(locked.db(), id, text, word_count(text));
  }();
  if (updated) return;
  logger.warn("dictation: history polish update failed: {}", updated.error().message);
  const cloud::Metric metric =
      cloud::metric::AppError{.kind = cloud::MetricStage::HistorySave, .status = {}, .attempt = {}};
  if (report_to)
    report_to(metric);
  else
    cloud::report_metric(metric);
}

} // namespace tessaly::dictation::polish
