// The screen answer commands through the dispatcher, over a real "notes.db" and the loopback
// cloud: the events of a streamed answer with their run, the stored answer as the result, and
// a newer answer or a cancel stopping a running one.
#include "src/commands/dispatch.h"
#include "src/commands/handler.h"
#include "src/knowledge/answers/screen_answer.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/notes_store.h"
#include "tests/commands/fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/waited_list.h"

#include <gtest/gtest.h>

#include <memory>

namespace tessaly::commands {
namespace {

using tessaly::testing::RecordedRequest;
using tessaly::testing::ScriptedReply;
using testing::FakeHost;
using testing::make_call;

constexpr std::string_view kStreamPath = "/screen/stream";
constexpr std::string_view kDone = R"({"done":{"problem":"P","formattedAnswer":"A"}})"
                                   "\n";

// How many stream requests came, and whether the cancel was answered.
using Count = tessaly::testing::WaitedList<bool>;

ScriptedReply stream_of(std::vector<std::string> pieces) {
  ScriptedReply reply;
  reply.content_type = "application/x-ndjson";
  reply.pieces = std::move(pieces);
  return reply;
}

struct ScreenCommands : ::testing::Test {
  tessaly::testing::TempDir dir;
  tessaly::testing::TestHttpServer cloud;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<knowledge::answers::ScreenRun> screen_run =
      std::make_shared<knowledge::answers::ScreenRun>();
  std::shared_ptr<store::NotesStore> store;
  std::shared_ptr<cloud::api::Api> api;
  std::int64_t note_id = 0;

  void SetUp() override {
    auto memory = store::open_in_memory_notes_db();
    ASSERT_TRUE(memory);
    store = std::make_shared<store::NotesStore>(std::move(*memory));
    ASSERT_TRUE(store::open_notes_file(*store, (dir / "notes.db").string()));
    auto client =
        cloud::api::new_api_at(cloud.base_url(), cloud.base_url() + std::string(kStreamPath));
    ASSERT_TRUE(client);
    api = std::make_shared<cloud::api::Api>(std::move(*client));
    cloud::api::set_cloud_enabled(*api, true);
    api->access_token = [] { return Result<std::string, cloud::api::TokenUnavailable>("t"); };
    host->states().manage(store);
    host->states().manage(api);
    host->states().manage(screen_run);
    auto locked = store->lock();
    auto id = store::insert_note(locked.db(), "", 1'000);
    ASSERT_TRUE(id);
    note_id = *id;
  }

  std::shared_ptr<testing::AnswerSlot> start(std::uint64_t run) {
    auto test = make_call("answer_screen",
                          Json(Json{{"noteId", note_id},
                                    {"screenshots", Json::array({"aGk="})},
                                    {"timeMs", 5'000},
                                    {"run", run}}),
                          host);
    EXPECT_TRUE(dispatch_command(std::move(test.call)));
    return test.slot;
  }

  std::vector<Json> screen_events() {
    std::lock_guard hold(host->mutex);
    std::vector<Json> out;
    for (const auto &event : host->events)
      if (event.event == knowledge::answers::kScreenAnswerEvent) out.push_back(event.payload);
    return out;
  }
};

TEST_F(ScreenCommands, AStreamedAnswerSendsItsTextWithItsRunAndAnswersTheStoredEntry) {
  cloud.reply("POST", std::string(kStreamPath),
              stream_of({"{\"text\":\"Hel\"}\n{\"text\":\"lo\"}\n" + std::string(kDone)}));
  auto answer = start(9)->wait();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->json;
  EXPECT_EQ(answer->json, R"({"asked_ms":5000,"speaker":"You","question":"Screen: P",)"
                          R"("answer":"A","sources":[],"mode":"screen"})");
  EXPECT_EQ(screen_events(), (std::vector<Json>{Json{{"run", 9}, {"text", "Hel"}},
                                                Json{{"run", 9}, {"text", "Hello"}}}));
  EXPECT_EQ(cloud.requests().at(0).body, R"({"screenshots":["aGk="],"facts":null})");
}

// The first answer's stream holds its second piece back until the newer call has reached the
// service, or until the cancel has been answered. The first answer may stop before its server
// thread asks for that piece, so the counts are shared with the server's threads: a round's
// late thread then reads its own round's counts, never the next round's.
TEST_F(ScreenCommands, ANewerAnswerOrACancelStopsTheRunningOne) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    auto arrived = std::make_shared<Count>();
    auto cancelled = std::make_shared<Count>();
    cloud.handle(
        "POST", std::string(kStreamPath), [arrived, cancelled, cancel](const RecordedRequest &) {
          if (arrived->add(true) > 1) return stream_of({std::string(kDone)});
          auto reply =
              stream_of({"{\"text\":\"Hel\"}\n", "{\"text\":\"lo\"}\n" + std::string(kDone)});
          reply.before_piece = [arrived, cancelled, cancel](std::size_t index) {
            return index == 0 || (cancel ? cancelled->wait_for(1) : arrived->wait_for(2));
          };
          return reply;
        });
    auto first = start(cancel ? 21 : 11);
    ASSERT_TRUE(arrived->wait_for(1));
    if (cancel) {
      auto stop = testing::dispatch_now("cancel_screen_answer", "{}", host);
      EXPECT_TRUE(stop.ok);
      EXPECT_EQ(stop.json, "null");
      EXPECT_EQ(screen_run->current.load(), 0u);
      cancelled->add(true);
    } else {
      auto second = start(12)->wait();
      ASSERT_TRUE(second);
      EXPECT_TRUE(second->ok) << second->json;
    }
    auto stopped = first->wait();
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(stopped->ok);
    EXPECT_EQ(stopped->json, "\"SCREEN_STOPPED\"");
    auto locked = store->lock();
    auto stored = store::load_answers(locked.db(), note_id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1u); // the newer answer of the first round only
  }
}

TEST_F(ScreenCommands, TheRunIsTakenBeforeTheTokenAndBadArgumentsRunNothing) {
  api->access_token = [] {
    return Result<std::string, cloud::api::TokenUnavailable>(
        tl::unexpected(cloud::api::TokenUnavailable{}));
  };
  auto answer = start(31)->wait();
  ASSERT_TRUE(answer);
  // Nobody signed in is a refusal the page can act on: it carries its kind beside the text.
  EXPECT_EQ(Json::parse(answer->json),
            (Json{{"kind", "signed-out"}, {"message", "Not authenticated"}}));
  EXPECT_EQ(screen_run->current.load(), 31u);

  auto test = make_call(
      "answer_screen",
      Json(Json{{"noteId", note_id}, {"screenshots", Json::array()}, {"timeMs", 1}}), host);
  EXPECT_TRUE(dispatch_command(std::move(test.call)));
  auto refused = test.slot->wait();
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->json, Json(missing_argument_error("answer_screen", "run")).dump());
  EXPECT_EQ(screen_run->current.load(), 31u);
  EXPECT_TRUE(cloud.requests().empty());
}

} // namespace
} // namespace tessaly::commands
