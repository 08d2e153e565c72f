// The answer commands through the dispatcher, over real "notes.db" and "knowledge.db" files and
// the loopback cloud: the arguments they refuse before any work, and the stored answer that
// answer_question gives back in the form list_answers lists it.
#include "src/cloud/api/api.h"
#include "src/commands/dispatch.h"
#include "src/knowledge/base/database.h"
#include "src/knowledge/base/model.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/notes_store.h"
#include "tests/commands/fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessaly::commands {
namespace {

using testing::FakeHost;
using testing::make_call;

struct AnswerCommands : ::testing::Test {
  // Declared first and so destroyed last, after the members that hold the database files inside
  // it.
  tessaly::testing::TempDir dir;
  tessaly::testing::TestHttpServer cloud;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<store::NotesStore> notes;
  std::int64_t note_id = 0;

  void SetUp() override {
    auto memory = store::open_in_memory_notes_db();
    ASSERT_TRUE(memory) << memory.error().message;
    notes = std::make_shared<store::NotesStore>(std::move(*memory));
    // The store starts on a database in memory and is then moved to the file, so the commands run
    // on a real notes.db.
    ASSERT_TRUE(store::open_notes_file(*notes, (dir / "notes.db").string()));
    auto knowledge_db = knowledge::open_knowledge_db((dir / "knowledge.db").string());
    ASSERT_TRUE(knowledge_db) << knowledge_db.error().message;
    auto client = cloud::api::new_api_at(cloud.base_url(), "");
    ASSERT_TRUE(client) << client.error().message;
    auto shared_api = std::make_shared<cloud::api::Api>(std::move(*client));
    cloud::api::set_cloud_enabled(*shared_api, true);
    // A fixed token takes the place of the sign-in, so requests go out without an identity server.
    shared_api->access_token = [] {
      return Result<std::string, cloud::api::TokenUnavailable>(std::string("token-1"));
    };
    host->states().manage(notes);
    host->states().manage(std::make_shared<knowledge::Kb>(std::move(*knowledge_db)));
    host->states().manage(std::make_shared<knowledge::Model>()); // no model files: words only
    host->states().manage(shared_api);

    // The lock is held to the end of SetUp, so the note and its segment are written before a
    // command can take it.
    auto locked = notes->lock();
    auto id = store::insert_note(locked.db(), "Weekly", 1'709'474'700'000);
    ASSERT_TRUE(id);
    note_id = *id;
    ASSERT_TRUE(store::update_note_cleanup_mode(locked.db(), note_id, "cloud"));
    // Spoken from 59 s to 60 s, which lies inside the minute before the question asked at 61 s
    // below. The channel "system" is what the request later names "Them".
    ASSERT_TRUE(store::insert_segment(locked.db(), note_id, "system", 59'000, 60'000,
                                      "What is the launch budget?", 1.0f));
  }

  Answer run(std::string name, const std::string &arguments) {
    // Parses the text first, so the tests can write arguments exactly as the page would send them,
    // including numbers too large for the field.
    auto test = make_call(std::move(name), Json::parse(arguments), host);
    EXPECT_TRUE(dispatch_command(std::move(test.call)));
    return test.slot->wait().value();
  }
};

TEST_F(AnswerCommands, RefusesMalformedArgumentsBeforeAnyRequest) {
  const std::string question = R"({"text":"Why?","speaker":"Them","timeMs":1})";
  struct Case {
    std::string arguments;
    // Only the start is given because the words after the field name may come from the JSON
    // reader.
    std::string starts; // of the error text
  };
  // Each case breaks one thing in an otherwise complete call, so the message can only be about
  // that. The two number cases cover a fraction and 9223372036854775808, which is one more than a
  // signed 64-bit integer holds.
  const std::vector<Case> cases = {
      {R"({"noteId":1,"question":)" + question + R"(,"mode":"screen","options":{}})",
       "invalid argument mode of command answer_question: expected \"knowledge_ai\""},
      {R"({"noteId":1,"question":{"text":"Why?","speaker":"Them"},"mode":"ai_only","options":{}})",
       "invalid argument question of command answer_question: missing field timeMs"},
      {R"({"noteId":1,"question":{"text":"Why?","speaker":"Them","timeMs":1.5},"mode":"ai_only",)"
       R"("options":{}})",
       "invalid argument question of command answer_question: field timeMs:"},
      {R"({"noteId":1,"question":{"text":"Why?","speaker":"Them","timeMs":9223372036854775808},)"
       R"("mode":"ai_only","options":{}})",
       "invalid argument question of command answer_question: field timeMs:"},
      {R"({"noteId":1,"question":)" + question + R"(,"mode":"ai_only"})",
       "command answer_question is missing its argument options"},
      {R"({"noteId":1,"question":)" + question +
           R"(,"mode":"ai_only","options":{"documents":"all"}})",
       "invalid argument options of command answer_question: field documents:"},
      {R"({"question":)" + question + R"(,"mode":"ai_only","options":{}})",
       "command answer_question is missing its argument noteId"},
  };
  for (const auto &c : cases) {
    const Answer answer = run("answer_question", c.arguments);
    EXPECT_FALSE(answer.ok) << c.arguments;
    const std::string text = Json::parse(answer.json);
    EXPECT_TRUE(text.starts_with(c.starts)) << text;
  }
  // The cloud is switched on and a token is ready, so the refused arguments are the only reason
  // why nothing was sent.
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(AnswerCommands, AnswerQuestionGivesTheStoredAnswerAsListAnswersListsIt) {
  tessaly::testing::ScriptedReply reply;
  reply.body = R"({"answer":"Forty thousand."})";
  cloud.reply("POST", "/v1/answers", reply);
  // fmt reads doubled braces as single ones, so only the pair in the middle is replaced by the
  // note's id.
  const std::string list_arguments = fmt::format(R"({{"noteId":{}}})", note_id);
  // An empty list first, so the single entry found later must come from the question asked in
  // between.
  EXPECT_EQ(run("list_answers", list_arguments).json, "[]");
  // In this mode the wording isn't used: "How much?" appears neither in the request nor in the
  // stored answer, which gets a fixed title instead. The speaker and the time are kept, and a null
  // for endMs or facts is accepted.
  const Answer answer = run(
      "answer_question",
      fmt::format(R"({{"noteId":{},"question":{{"text":"How much?","speaker":"Dana",)"
                  R"("timeMs":61000,"endMs":null}},"mode":"last_60s","options":{{"facts":null}}}})",
                  note_id));
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(
      answer.json,
      R"json({"asked_ms":61000,"speaker":"Dana","question":"Latest question (last 60 s)",)json"
      R"("answer":"Forty thousand.","sources":[],"mode":"last_60s"})");
  // Comparing the raw text, and not parsed values, also holds both commands to the same fields in
  // the same order.
  EXPECT_EQ(run("list_answers", list_arguments).json, "[" + answer.json + "]");
  const auto requests = cloud.requests_to("/v1/answers");
  ASSERT_EQ(requests.size(), 1u);
  // The whole body is compared, so options that weren't given have to be sent as null and not left
  // out. The question is empty and the transcript carries the one segment from the last minute.
  EXPECT_EQ(requests[0].body,
            R"({"question":"","mode":"last_60s","passages":[],"transcript":[{"speaker":"Them",)"
            R"("text":"What is the launch budget?"}],"answerLength":null,"aiModel":null,)"
            R"("meetingType":null,"facts":null})");
}

TEST_F(AnswerCommands, AskMeetingsQuestionNeedsATextQuestion) {
  struct Case {
    std::string arguments;
    bool ok;
    std::string text;
  };
  // The last case shows that a null for facts counts as not given, while a number is refused. Its
  // arguments are valid, yet the answer is still a failure, because a search with no passages
  // leaves nothing to answer from.
  const std::vector<Case> cases = {
      {R"({})", false, "command ask_meetings_question is missing its argument question"},
      {R"({"question":5})", false,
       "invalid argument question of command ask_meetings_question: expected a text, got a whole "
       "number"},
      {R"({"question":"Why?","facts":7})", false,
       "invalid argument facts of command ask_meetings_question: expected a text, got a whole "
       "number"},
      // The knowledge base is empty: the question is searched and nothing is sent.
      {R"({"question":"Why?","facts":null})", false,
       "None of your meetings or documents mention that."},
  };
  for (const auto &c : cases) {
    const Answer answer = run("ask_meetings_question", c.arguments);
    EXPECT_EQ(answer.ok, c.ok) << c.arguments;
    EXPECT_EQ(Json::parse(answer.json), c.text) << c.arguments;
  }
  // Holds for the valid question too: with nothing found, the cloud isn't asked to answer without
  // sources.
  EXPECT_TRUE(cloud.requests().empty());
}

} // namespace
} // namespace tessaly::commands
