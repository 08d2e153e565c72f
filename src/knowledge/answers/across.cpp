// The search takes the knowledge lock itself and has released it before the request is sent;
// the question's text is never logged.
#include "src/knowledge/answers/across.h"

#include "src/cloud/api/answer_reply.h"
#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/knowledge/answers/context.h"
#include "src/knowledge/answers/live.h"
#include "src/knowledge/search/search.h"
#include "src/store/notes/json_text.h"
#include "src/store/notes/outputs.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tessaly::knowledge {
namespace {

// Puts one question to the whole knowledge base: the trimmed question is searched for, the hits
// travel with it as JSON, and the ids the reply says it used pick which hits come back as sources.
// The cloud context is obtained first, so a failure there ends the call before any search. An
// empty search result ends it before the request body is built.
constexpr Logger logger{"answers"};

std::string ask_body(std::string_view question, const std::vector<SearchPassage> &hits,
                     const std::optional<std::string> &facts) {
  OrderedJson body;
  body["question"] = std::string(question);
  // The labels go onto a copy, so the caller's hits keep their plain source names for the returned
  // JSON.
  body["passages"] = passages_to_json(label_meeting_passages(hits));
  body["facts"] = facts ? OrderedJson(*facts) : OrderedJson(nullptr);
  return store::compact_json(body);
}

} // namespace

Result<std::string> ask_across_meetings(const cloud::api::Api &api, const std::shared_ptr<Kb> &kb,
                                        Model &model, std::string_view question,
                                        const std::optional<std::string> &facts) {
  TRY(call, cloud::api::cloud_call_context(api));
  const std::string_view asked = text::trim(question);
  const Embed embed = answer_embedder(model, kb);
  auto hits = search_passages(*kb, embed ? &embed : nullptr, asked, asked, kAcrossMeetingsHits,
                              SearchScope::All, std::nullopt);
  if (!hits) return fail(std::move(hits.error()));
  if (hits->empty()) return fail(std::string(kNothingInKnowledge));

  // The 0 fills the place where run_live_answer passes the note's id.
  auto reply =
      cloud::api::read_answer_reply(call, cloud::api::kAskPath, 0, ask_body(asked, *hits, facts));
  if (!reply) {
    return fail(answer_failure_text(reply.error(), [](const std::string &text) {
      logger.warn("answers: no answer across meetings: {}", text);
    }));
  }
  std::vector<store::search::PassageHit> sources;
  // Ids are compared as text, the form passages_to_json sent them in. Sources keep the search
  // order, and an id that was never sent adds nothing.
  for (const auto &passage : *hits)
    if (std::find(reply->used.begin(), reply->used.end(), std::to_string(passage.hit.id)) !=
        reply->used.end())
      sources.push_back(passage.hit);
  std::string out = "{\"answer\":";
  store::append_json_string(out, reply->answer);
  out += ",\"sources\":";
  store::search::write_passage_hits(sources, out);
  out += '}';
  return out;
}

} // namespace tessaly::knowledge
