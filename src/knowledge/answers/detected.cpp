// The timing lines carry instants and durations only, never the question or the answer.
#include "src/knowledge/answers/detected.h"

#include "src/cloud/perf/perf.h"
#include "src/common/launch_instant.h"
#include "src/common/log.h"

#include <algorithm>
#include <chrono>

namespace tessaly::knowledge {
namespace {

// Wraps run_live_answer for a detected question: it gets the cloud context, narrows the documents
// to ready ones, runs the answer and logs how long it took. The clock starts before the context is
// fetched, so that wait is part of the measured time. Timing is logged for failed answers as well.
constexpr Logger logger{"answers"};

std::vector<std::string> first_names(std::vector<std::string> names) {
  if (names.size() > kAnswerDocuments) names.resize(kAnswerDocuments);
  return names;
}

void log_answer_timing(const Question &question, std::chrono::steady_clock::time_point started) {
  // Both instants are needed, so a question lacking either logs nothing. With end 10,000, sent
  // 10,400 and 2,000 ms of work, the line reports 12,400 as answered and detect_ms is 400.
  if (!question.end_ms || !question.fired_ms) return;
  const auto took = std::chrono::steady_clock::now() - started;
  const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  logger.info("answers: question ended {}, sent {}, answered {} (note ms)", *question.end_ms,
              *question.fired_ms, *question.fired_ms + took_ms);
  // Clamped at 0 because the cast to unsigned below would turn a negative gap into a huge number.
  const std::int64_t detect = std::max<std::int64_t>(*question.fired_ms - *question.end_ms, 0);
  cloud::perf::log_perf("answer_done",
                        {{"detect_ms", static_cast<std::uint64_t>(detect)},
                         {"command_ms", took},
                         {"t_ms", std::chrono::steady_clock::now() - launch_instant()}});
}

} // namespace

std::vector<std::string>
choose_answer_documents(const std::optional<std::vector<std::string>> &option,
                        const std::vector<DocumentRow> &rows) {
  // An empty list means no documents at all, whereas a missing one, or one naming no ready
  // document, falls back to the ready ones.
  if (option && option->empty()) return {};
  std::vector<std::string> ready;
  for (const auto &row : rows)
    if (row.status == DocumentStatus::Ready) ready.push_back(row.name);
  if (!option) return first_names(std::move(ready));
  std::vector<std::string> kept;
  for (const auto &name : *option)
    if (std::find(ready.begin(), ready.end(), name) != ready.end()) kept.push_back(name);
  return first_names(kept.empty() ? std::move(ready) : std::move(kept));
}

Result<store::AnswerEntry> answer_detected_question(const cloud::api::Api &api,
                                                    const AnswerStores &stores,
                                                    LiveQuestion asked) {
  const auto started = std::chrono::steady_clock::now();
  TRY(call, cloud::api::cloud_call_context(api));
  auto rows = [&] {
    auto locked = stores.kb->lock();
    return list_documents(locked.db());
  }();
  if (!rows) return tl::unexpected(std::move(rows.error()));
  // From here the option always holds a list, so the live answer's filter always applies, and an
  // empty list lets no document passage through.
  asked.options.documents = choose_answer_documents(asked.options.documents, *rows);
  auto entry = run_live_answer(asked, call, stores);
  log_answer_timing(asked.question, started);
  return entry;
}

} // namespace tessaly::knowledge
