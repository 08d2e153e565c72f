// A real notes.db file, the loopback cloud and a finisher wired to both, with the events it
// emits recorded. Notes are made as a recording leaves them: a cloud note with lines, ended.
#pragma once

#include "src/finishing/finalize/finalize.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/schema.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::finishing::testing {

// The inside of a JSON object without its outer braces, so generated_reply can add more fields
// after it. The adjacent literals join with nothing between them, so each piece has to carry its
// own commas.
inline constexpr std::string_view kOutputs =
    R"("title":"Launch review","type":"meeting","summary":["We ship"],"decisions":["Ship"],)"
    R"("action_items":[{"text":"Send the deck","owner":"Dana","due":null,"at_ms":null}],)"
    R"("open_questions":[],"highlights":[])";

// The doubled braces come out as the single braces of the JSON object. `extra` lands right behind
// the model's closing quote, so it has to bring its own leading comma, as in ,"x":1; left empty,
// the object is still valid. Nothing is escaped on the way in.
inline std::string generated_reply(std::string_view model, std::string_view extra = "") {
  return fmt::format(R"({{{},"model":"{}"{}}})", kOutputs, model, extra);
}

inline tessaly::testing::ScriptedReply answer(std::string body, int status = 200) {
  tessaly::testing::ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// The finisher holds the same store and api objects as the fixture, so a test that changes them
// changes what the finisher works with. `dir` is declared before `store`, so on teardown the
// fixture lets go of the store before the directory is removed.
struct FinishingFixture : ::testing::Test {
  tessaly::testing::TempDir dir;
  tessaly::testing::TestHttpServer cloud;
  std::shared_ptr<store::NotesStore> store;
  std::shared_ptr<cloud::api::Api> api;
  std::shared_ptr<Finisher> finisher = std::make_shared<Finisher>();
  // The client's hook copies this on each call, so a test can assign another token or an error at
  // any time and the next request sees it.
  Result<std::string, cloud::api::TokenUnavailable> token = std::string("token-1");
  std::mutex events_mutex;
  std::vector<std::pair<std::string, std::int64_t>> events;

  void SetUp() override {
    auto db = store::open_notes_db((dir / "notes.db").string());
    ASSERT_TRUE(db) << db.error().message;
    store = std::make_shared<store::NotesStore>(std::move(*db));
    auto client = cloud::api::new_api_at(cloud.base_url(), "");
    ASSERT_TRUE(client) << client.error().message;
    api = std::make_shared<cloud::api::Api>(std::move(*client));
    cloud::api::set_cloud_enabled(*api, true);
    api->access_token = [this] { return token; };
    finisher->store = store;
    finisher->api = api;
    // The name arrives as a view and is copied into a string. The lock is the one count_events
    // takes, so events may come from another thread.
    finisher->emit = [this](std::string_view event, std::int64_t id) {
      std::lock_guard lock(events_mutex);
      events.emplace_back(std::string(event), id);
    };
    finisher->language = [] { return std::string("de"); };
    // A fixed clock: 22:13:20 UTC on 14 November 2023. Tests that expect a date depend on it.
    finisher->now_ms = [] { return std::int64_t{1'700'000'000'000}; };
  }

  // Points the client at a port where nothing listens, Cloud on and the same token.
  void go_offline() {
    // The new client is assigned into the existing object, so the finisher's pointer stays valid
    // and need not be set again.
    auto offline = cloud::api::new_api_at("http://127.0.0.1:1", "");
    ASSERT_TRUE(offline);
    *api = std::move(*offline);
    // The assignment replaced the whole client, so the switch and the token hook have to be set
    // once more.
    cloud::api::set_cloud_enabled(*api, true);
    api->access_token = [this] { return token; };
  }

  // A cloud note of `lines` lines `step_ms` apart, each of a few words, ended.
  std::int64_t cloud_note(int lines, std::int64_t step_ms = 10'000, std::string mode = "cloud",
                          std::int64_t started_at = 1'709'474'700'000) {
    auto locked = store->lock();
    auto id = store::insert_note(locked.db(), "", started_at);
    EXPECT_TRUE(id);
    EXPECT_TRUE(store::update_note_cleanup_mode(locked.db(), *id, mode));
    for (int i = 0; i < lines; ++i)
      EXPECT_TRUE(store::insert_segment(locked.db(), *id, i % 2 ? "system" : "mic", i * step_ms,
                                        i * step_ms + step_ms / 2,
                                        "we talked about the launch plan today", 0.9f));
    EXPECT_TRUE(
        store::mark_note_ended(locked.db(), *id, started_at + lines * step_ms, lines * step_ms));
    return *id;
  }

  // Takes the store's lock itself, so the tests end their own lock's block before calling it. A
  // failed query marks the test as failed and gives T{}, and the test runs on.
  template <class T> T value(const std::string &sql) {
    auto locked = store->lock();
    auto got = locked.db().query_value<T>(sql);
    EXPECT_TRUE(got) << sql << ": " << got.error().message;
    return got ? *got : T{};
  }

  std::string status_of(std::int64_t id) {
    return value<std::string>(fmt::format("SELECT status FROM notes WHERE id = {}", id));
  }

  std::size_t count_events(std::string_view name) {
    std::lock_guard lock(events_mutex);
    std::size_t n = 0;
    for (const auto &event : events)
      n += event.first == name ? 1 : 0;
    return n;
  }
};

} // namespace tessaly::finishing::testing
