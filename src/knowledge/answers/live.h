// The live answer to a question heard during a call: the note is read, the context the answer
// mode asks for is gathered (the recent transcript, passages of the chosen documents and, when
// asked, of past meetings), "/v1/answers" writes the answer, and it is stored with the note in
// place of shorter versions of the same question (or dropped for a longer version already
// stored). The notes store is locked only around the note read and around the save, never
// across the searches or the request; the searches take the knowledge lock themselves.
#pragma once

#include "src/cloud/api/cloud_call.h"
#include "src/cloud/metrics/metric.h"
#include "src/common/result.h"
#include "src/knowledge/answers/records.h"
#include "src/knowledge/base/database.h"
#include "src/knowledge/base/model.h"
#include "src/knowledge/base/text.h"
#include "src/knowledge/search/search.h"
#include "src/store/notes/answers.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/notes_store.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::knowledge {

inline constexpr std::string_view kAnswersPath = "/v1/answers";
inline constexpr std::string_view kLastMinuteQuestion = "Latest question (last 60 s)";
inline constexpr std::string_view kNoInternetForAnswer =
    "No internet connection, so no answer this time.";
inline constexpr std::string_view kCloudDisabled = "Cloud is disabled";
inline constexpr std::string_view kAnswerNotWritten = "The answer could not be written. Try again.";
inline constexpr std::size_t kAnswerSearchHits = 50;

// The shared states an answer reads and writes.
struct AnswerStores {
  std::shared_ptr<store::NotesStore> notes;
  std::shared_ptr<Kb> kb;
  std::shared_ptr<Model> model;
  // Where a failed request is reported as "app_error"; the process-wide reporter by default.
  std::function<void(const cloud::Metric &)> report_metric{};
};

struct LiveQuestion {
  std::int64_t note_id = 0;
  Question question{};
  AnswerMode mode = AnswerMode::KnowledgeAi;
  Options options{}; // "documents": the names chosen for this answer, at most five
};

// The entry that now stands in the note's answers for this question, or the failure's text for
// the front end.
Result<store::AnswerEntry> run_live_answer(const LiveQuestion &asked,
                                           const cloud::api::CloudCall &call,
                                           const AnswerStores &stores);

// The searches of past meetings, as the live answer runs them (`search_knowledge_for_answer`).
using MeetingSearch = std::function<Result<std::vector<SearchPassage>, std::string>(
    std::string_view query, std::string_view question)>;

// The passages of a "knowledge_ai" answer: the chosen imported documents' passages for the
// question with its lead-in line, with "pastMeetings" those of other meetings, picked and
// labelled for the request. `question` is the trimmed question text.
Result<std::vector<SearchPassage>> answer_knowledge_passages(Kb &kb, const Embed *embed,
                                                             const LiveQuestion &asked,
                                                             const store::FullNote &note,
                                                             std::string_view question,
                                                             const MeetingSearch &search_meetings);

// The loaded model as the searches take it; empty (words only) while it cannot be loaded.
Embed answer_embedder(Model &model, const std::shared_ptr<Kb> &kb);

// The passages of meetings (or documents) for the text, by meaning too when the model loads.
Result<std::vector<SearchPassage>, std::string>
search_knowledge_for_answer(Model &model, const std::shared_ptr<Kb> &kb, std::string_view query,
                            std::string_view question, SearchScope scope);

// The front end's text for a failed answer request; `other` gets a failure of any other kind
// (refused session, error status, unreadable reply) before its text is returned.
std::string answer_failure_text(const cloud::api::CloudError &error,
                                const std::function<void(const std::string &)> &other);

} // namespace tessaly::knowledge
