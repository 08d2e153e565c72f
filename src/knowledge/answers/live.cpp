// The save runs in one transaction under the notes lock: the shorter versions the new answer
// replaces are deleted and the new answer inserted together, so a failing insert leaves the
// older answers in place rather than losing both.
#include "src/knowledge/answers/live.h"

#include "src/cloud/api/answer_reply.h"
#include "src/cloud/metrics/metric_sink.h"
#include "src/cloud/perf/perf.h"
#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/knowledge/answers/context.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/outputs.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>

namespace tessaly::knowledge {
namespace {

// Produces and stores one answer for a meeting note. The note is read under the notes lock, which
// is then released; the mode decides whether transcript lines, knowledge passages or both are
// gathered; the request is sent; and the lock is taken again to save. Other answers can be stored
// while the request is under way, so save_answer reads the stored ones afresh. A step timer passes
// through the whole run and records each stage that completes.
constexpr Logger logger{"answers"};
constexpr std::int64_t kRecentWindowMs = 120'000;
constexpr std::int64_t kLastMinuteMs = 60'000;

OrderedJson text_or_null(const std::optional<std::string> &text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

std::string answers_body(std::string_view question, AnswerMode mode, OrderedJson passages,
                         const std::vector<OrderedJson> &transcript, const Options &options) {
  OrderedJson body;
  body["question"] = std::string(question);
  body["mode"] = std::string(answer_mode_text(mode));
  body["passages"] = std::move(passages);
  body["transcript"] = OrderedJson::array();
  for (const auto &line : transcript)
    body["transcript"].push_back(line);
  body["answerLength"] = text_or_null(options.answer_length);
  body["aiModel"] = text_or_null(options.ai_model);
  body["meetingType"] = text_or_null(options.meeting_type);
  body["facts"] = text_or_null(options.facts);
  // Unlike the options above, which are sent as null when absent, instructions are left out of the
  // body when missing or blank.
  if (options.instructions) {
    const auto instructions = text::trim(*options.instructions);
    if (!instructions.empty()) body["instructions"] = std::string(instructions);
  }
  return store::compact_json(body);
}

std::vector<store::Source> used_sources(const std::vector<SearchPassage> &sent,
                                        const std::vector<std::string> &used) {
  // Keeps the order in which the passages were sent, and ids that were not sent are ignored. Two
  // used passages of one document give two sources. The names are those sent, so a meeting passage
  // keeps its time label.
  std::vector<store::Source> sources;
  for (const auto &passage : sent)
    if (std::find(used.begin(), used.end(), std::to_string(passage.hit.id)) != used.end())
      sources.push_back({passage.hit.source, passage.hit.page});
  return sources;
}

// Under the notes lock: a longer version already stored wins; otherwise the shorter versions
// give way to the new entry, all in one transaction.
Result<store::AnswerEntry> save_answer(db::Connection &db, std::int64_t note_id,
                                       store::AnswerEntry entry, cloud::perf::StepTimer &timer) {
  TRY(stored, store::load_answers(db, note_id));
  // Nothing is written in this case: the caller receives the stored longer answer in place of the
  // one just produced, and no save step is recorded.
  for (const auto &longer : stored)
    if (supersedes_answer(longer, entry)) return longer;
  TRY(transaction, db::Transaction::begin(db));
  for (const auto &shorter : stored) {
    if (!supersedes_answer(entry, shorter)) continue;
    TRY_VOID(store::delete_answer(db, note_id, shorter));
    entry.asked_ms = std::min(entry.asked_ms, shorter.asked_ms);
  }
  TRY_VOID(store::insert_answer(db, note_id, entry));
  TRY_VOID(transaction.commit());
  cloud::perf::record_step(timer, "save");
  return entry;
}

} // namespace

Result<std::vector<SearchPassage>> answer_knowledge_passages(Kb &kb, const Embed *embed,
                                                             const LiveQuestion &asked,
                                                             const store::FullNote &note,
                                                             std::string_view question,
                                                             const MeetingSearch &search_meetings) {
  // The search text may carry the other side's preceding line, while the question is also passed
  // on its own. A short follow-up can thus find passages through the words that led to it.
  const std::string search_text = question_with_lead_in(note, asked.question, question);
  auto found = search_passages(kb, embed, search_text, question, kAnswerSearchHits,
                               SearchScope::Documents, std::nullopt);
  if (!found) return fail(std::move(found.error()));
  const auto &chosen = asked.options.documents;
  // Documents are matched by name against the chosen list; with no list every document hit stays.
  // This must run before the labelling at the end, which changes source names.
  std::erase_if(*found, [&](const SearchPassage &passage) {
    if (passage.hit.note_id) return true;
    return chosen && std::find(chosen->begin(), chosen->end(), passage.hit.source) == chosen->end();
  });
  std::vector<SearchPassage> meetings;
  // An absent option counts as off, and search_meetings is then not called.
  if (asked.options.past_meetings.value_or(false)) {
    auto hits = search_meetings(search_text, question);
    if (!hits) return fail(std::move(hits.error()));
    meetings = keep_past_meeting_hits(std::move(*hits), asked.note_id);
  }
  return label_meeting_passages(pick_answer_passages(*found, meetings));
}

// Gives an empty Embed when there is no embedding model. Callers test for that and hand the search
// a null pointer, so a missing model does not stop the answer.
Embed answer_embedder(Model &model, const std::shared_ptr<Kb> &kb) {
  if (auto embedder = ensure_embedding_model(model, kb)) return embed_operation(embedder);
  return {};
}

Result<std::vector<SearchPassage>, std::string>
search_knowledge_for_answer(Model &model, const std::shared_ptr<Kb> &kb, std::string_view query,
                            std::string_view question, SearchScope scope) {
  const Embed embed = answer_embedder(model, kb);
  return search_passages(*kb, embed ? &embed : nullptr, query, question, kAnswerSearchHits, scope,
                         std::nullopt);
}

std::string answer_failure_text(const cloud::api::CloudError &error,
                                const std::function<void(const std::string &)> &other) {
  switch (error.kind) {
  case cloud::api::CloudErrorKind::Offline: return std::string(kNoInternetForAnswer);
  case cloud::api::CloudErrorKind::CloudOff: return std::string(kCloudDisabled);
  case cloud::api::CloudErrorKind::Other: break;
  }
  // Only this kind of failure reaches the callback, with the raw error text; being offline or
  // having the cloud turned off returns its own sentence without calling it. The front end gets a
  // fixed sentence in each case.
  other(error.text);
  return std::string(kAnswerNotWritten);
}

Result<store::AnswerEntry> run_live_answer(const LiveQuestion &asked,
                                           const cloud::api::CloudCall &call,
                                           const AnswerStores &stores) {
  cloud::perf::StepTimer timer("answer_live");
  const AnswerMode mode = asked.mode;
  // Last60s sends no question text; the entry is stored under a fixed question further down.
  const std::string question =
      mode == AnswerMode::Last60s ? std::string() : std::string(text::trim(asked.question.text));

  // The lock lives only inside the lambda, so it is not held during the searches and the cloud
  // request.
  auto loaded = [&] {
    auto locked = stores.notes->lock();
    return store::load_note(locked.db(), asked.note_id);
  }();
  // The outer check is a failed read, the inner one a note that does not exist. The reference
  // taken below points into loaded, which must stay in place until the end.
  if (!loaded) return fail(std::move(loaded.error().message));
  if (!*loaded) return fail("No such note");
  const store::FullNote &note = **loaded;
  cloud::perf::record_step(timer, "note_read");

  std::vector<SearchPassage> passages;
  std::vector<OrderedJson> transcript;
  switch (mode) {
  case AnswerMode::Last60s:
  case AnswerMode::AiOnly: {
    // Last60s looks back from the moment of the question: asked at 300,000 ms, it covers 240,000
    // to 300,000. AiOnly looks back two minutes from the end of the last line, whenever the
    // question was asked. Both fail for a note that is not tidied in the cloud, as the transcript
    // is all they have to send.
    auto lines = mode == AnswerMode::Last60s
                     ? answer_transcript_lines(note, asked.question.time_ms, kLastMinuteMs)
                     : answer_transcript_lines(note, std::nullopt, kRecentWindowMs);
    if (!lines) return tl::unexpected(std::move(lines.error()));
    transcript = std::move(*lines);
    break;
  }
  case AnswerMode::KnowledgeAi: {
    const Embed embed = answer_embedder(*stores.model, stores.kb);
    TRY(found, answer_knowledge_passages(
                   *stores.kb, embed ? &embed : nullptr, asked, note, question,
                   [&](std::string_view query, std::string_view text) {
                     // The meeting search goes through a callback, so answer_knowledge_passages
                     // runs it only when past meetings are wanted. It fetches the embedder again
                     // for itself.
                     return search_knowledge_for_answer(*stores.model, stores.kb, query, text,
                                                        SearchScope::Meetings);
                   }));
    passages = std::move(found);
    // A note kept as heard still gets an answer from the knowledge base, without transcript.
    if (auto lines = answer_transcript_lines(note, std::nullopt, kRecentWindowMs))
      transcript = std::move(*lines);
    break;
  }
  }
  cloud::perf::record_step(timer, "search");
  timer.record_count("passages", passages.size());

  const std::string body =
      answers_body(question, mode, passages_to_json(passages), transcript, asked.options);
  auto reply = cloud::api::read_answer_reply(call, kAnswersPath, asked.note_id, body);
  if (!reply) {
    return fail(answer_failure_text(reply.error(), [&](const std::string &text) {
      logger.warn("answers: no answer: {}", text);
      // Runs only for failures that are neither offline nor cloud off. A reporter set in stores
      // takes precedence over the default one.
      const auto report =
          stores.report_metric ? stores.report_metric : tessaly::cloud::report_metric;
      report(
          cloud::metric::AppError{.kind = cloud::MetricStage::Answer, .status = {}, .attempt = {}});
    }));
  }
  cloud::perf::record_step(timer, "post");

  store::AnswerEntry entry;
  entry.asked_ms = asked.question.time_ms;
  entry.speaker = asked.question.speaker;
  entry.question = mode == AnswerMode::Last60s ? std::string(kLastMinuteQuestion) : question;
  entry.answer = std::move(reply->answer);
  entry.sources = used_sources(passages, reply->used);
  entry.mode = std::string(answer_mode_text(mode));

  // Held until the function returns, so reading the stored answers, deleting the shorter ones and
  // inserting the new one happen under one lock.
  auto locked = stores.notes->lock();
  return save_answer(locked.db(), asked.note_id, std::move(entry), timer);
}

} // namespace tessaly::knowledge
