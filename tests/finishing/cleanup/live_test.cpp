// The live cleanup's loop against a real notes file and the loopback cloud: a scripted
// recording's lines go out in batches of about 90 seconds with their context, come back
// tidied, are stored and announced in order, and at the end the rest is flushed before the
// notes are written and the hook after them runs.
#include "src/finishing/cleanup/live.h"

#include "src/finishing/finalize/finalize.h"
#include "src/store/notes/notes.h"
#include "tests/finishing/finalize/fixture.h"
#include "tests/support/log_capture.h"

#include <nlohmann/json.hpp>

#include <condition_variable>

namespace tessaly::finishing::cleanup {
namespace {

using namespace std::chrono_literals;
using finishing::kCleanupPath;
using finishing::kFinalizePath;
using finishing::testing::answer;
using finishing::testing::generated_reply;
using tessaly::testing::LogCapture;
using tessaly::testing::RecordedRequest;
using tessaly::testing::ScriptedReply;

// What the service does to a heard line here: the filler goes, the first letter is a capital.
std::string tidied(std::string heard) {
  if (heard.starts_with("um ")) heard.erase(0, 3);
  if (!heard.empty()) heard[0] = static_cast<char>(std::toupper(heard[0]));
  return heard;
}

// The live cleanup's own warnings, in order.
std::vector<std::string> cleanup_warnings(const LogCapture &log) {
  std::vector<std::string> out;
  for (const auto &message : log.messages(LogLevel::Warn))
    if (message.starts_with("notes cleanup: ")) out.push_back(message);
  return out;
}

// A reply tidying every line of the request.
ScriptedReply tidy_all(const RecordedRequest &request) {
  const auto body = nlohmann::ordered_json::parse(request.body);
  auto lines = nlohmann::ordered_json::array();
  for (const auto &segment : body["segments"])
    lines.push_back({{"id", segment["id"]}, {"text", tidied(segment["text"])}});
  return answer(nlohmann::ordered_json{{"lines", lines}}.dump());
}

struct LiveCleanupTest : finishing::testing::FinishingFixture {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Json> cleaned;                // "segment_cleaned" payloads
  std::vector<std::int64_t> written, after; // notes written, hooks run
  std::size_t written_ok = 0;               // writes that succeeded: each runs the hook
  // Notes told due, with the number of batches sent by then.
  std::vector<std::pair<std::int64_t, std::size_t>> due;
  std::vector<std::int64_t> heard_ended; // recordings kept as heard that ended
  std::optional<StartedCleanup> loop;
  std::shared_ptr<cloud::api::Api> client; // the one the loop's calls use

  void SetUp() override {
    FinishingFixture::SetUp();
    client = std::make_shared<cloud::api::Api>(*api);
    LiveCleanupServices services;
    services.store = store;
    services.call_context = [this] { return finishing::cloud_call_context(*client); };
    services.dictionary_words = [] { return std::vector<std::string>{"plan -> Plan"}; };
    services.emit = [this](std::string_view event, const Json &payload) {
      ASSERT_EQ(event, "segment_cleaned");
      std::lock_guard lock(mutex);
      cleaned.push_back(payload);
      changed.notify_all();
    };
    services.notes_due = [this](std::int64_t note) {
      std::lock_guard lock(mutex);
      due.emplace_back(note, cloud.requests_to(std::string(kCleanupPath)).size());
    };
    services.write_notes = [this](std::int64_t note) {
      auto done = finishing::run_finalize(*finisher, note, finishing::FinalizeMode::OutputsOnly);
      std::lock_guard lock(mutex);
      written.push_back(note);
      if (done) ++written_ok;
      changed.notify_all();
      return done;
    };
    services.heard_note_ended = [this](std::int64_t note) {
      std::lock_guard lock(mutex);
      heard_ended.push_back(note);
    };
    services.after_notes_written = [this](std::int64_t note) {
      std::lock_guard lock(mutex);
      after.push_back(note);
      changed.notify_all();
    };
    loop = start_live_cleanup(std::move(services));
    cloud.handle("POST", std::string(kCleanupPath), tidy_all);
    cloud.reply("POST", std::string(kFinalizePath), answer(generated_reply("m")));
  }

  // A written note's hook runs on the pool after its write is seen: it must be done before the
  // fixture goes.
  void TearDown() override {
    loop->tx = {};
    loop->thread.join();
    EXPECT_TRUE(wait([&] { return after.size() == written_ok; }));
  }

  void send(CleanupMsg message) { loop->tx.send(std::move(message)); }

  // A recording's saved lines of `length_ms` each, mic and system in turn, stored in the note
  // and sent to the loop as the live step sends them.
  std::vector<std::int64_t> record(std::int64_t note, int first, int count,
                                   std::int64_t length_ms = 30'000) {
    std::vector<std::int64_t> ids;
    for (int i = first; i < first + count; ++i) {
      const std::string stream = i % 2 ? "system" : "mic";
      const std::string text = fmt::format("um so item {} is on the plan.", i);
      const std::int64_t start = i * length_ms;
      std::int64_t id = 0;
      {
        auto locked = store->lock();
        auto inserted =
            store::insert_segment(locked.db(), note, stream, start, start + length_ms, text, 0.9f);
        EXPECT_TRUE(inserted);
        id = inserted ? *inserted : 0;
      }
      ids.push_back(id);
      send(cleanup_msg::Line{.text = text,
                             .stream = stream,
                             .id = id,
                             .note_id = note,
                             .start_ms = start,
                             .end_ms = start + length_ms});
    }
    return ids;
  }

  // A cloud note, its recording started at the loop.
  std::int64_t start_note(bool local_only = false) {
    const auto note = cloud_note(0, 10'000, local_only ? "local_only" : "cloud");
    send(cleanup_msg::Start{.note_id = note, .local_only = local_only});
    return note;
  }

  template <class Done> bool wait(Done done) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 30s, done);
  }
  bool wait_written(std::int64_t note) {
    return wait([&] { return std::find(written.begin(), written.end(), note) != written.end(); });
  }

  std::optional<std::string> clean_text(std::int64_t line) {
    auto locked = store->lock();
    auto got = locked.db().query_value<std::optional<std::string>>(
        "SELECT clean_text FROM segments WHERE id = ?1", line);
    return got ? *got : std::nullopt;
  }

  std::vector<std::vector<std::int64_t>> sent_ids() {
    std::vector<std::vector<std::int64_t>> out;
    for (const auto &request : cloud.requests_to(std::string(kCleanupPath))) {
      out.emplace_back();
      const auto body = nlohmann::json::parse(request.body);
      for (const auto &segment : body["segments"])
        out.back().push_back(segment["id"]);
    }
    return out;
  }

  std::vector<std::int64_t> announced_ids() {
    std::lock_guard lock(mutex);
    std::vector<std::int64_t> ids;
    for (const auto &payload : cleaned)
      ids.push_back(payload["id"]);
    return ids;
  }
};

TEST_F(LiveCleanupTest, SendsNinetySecondsAtATimeStoresAndAnnouncesThenFlushesAndWritesTheNotes) {
  const auto note = start_note();
  auto ids = record(note, 0, 3); // 90 s: due
  ASSERT_TRUE(wait([&] { return cleaned.size() == 3; }));
  const auto more = record(note, 3, 4); // 90 s due after the third, then 30 s left over
  ids.insert(ids.end(), more.begin(), more.end());
  ASSERT_TRUE(wait([&] { return cleaned.size() == 6; }));
  EXPECT_EQ(sent_ids().size(), 2u) << "the seventh line waits for 90 s or the stop";
  {
    auto locked = store->lock();
    ASSERT_TRUE(store::mark_note_ended(locked.db(), note, 1'709'474'910'000, 210'000));
  }
  send(cleanup_msg::Finish{.note_id = note});
  ASSERT_TRUE(wait([&] { return after.size() == 1; }));

  const std::vector<std::vector<std::int64_t>> batches = {
      {ids[0], ids[1], ids[2]}, {ids[3], ids[4], ids[5]}, {ids[6]}};
  EXPECT_EQ(sent_ids(), batches);
  const auto requests = cloud.requests_to(std::string(kCleanupPath));
  EXPECT_EQ(requests[0].header("X-Note-Id"), std::to_string(note));
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer token-1");
  const auto first = nlohmann::ordered_json::parse(requests[0].body);
  EXPECT_EQ(first["context"], "");
  EXPECT_EQ(first["segments"][1].dump(),
            fmt::format(R"({{"id":{},"start_ms":30000,"end_ms":60000,"stream":"system",)"
                        R"("text":"um so item 1 is on the plan."}})",
                        ids[1]));
  // About the last minute of clean lines, oldest first, the dictionary applied.
  EXPECT_EQ(nlohmann::json::parse(requests[1].body)["context"],
            "system: So item 1 is on the Plan.\nmic: So item 2 is on the Plan.");
  EXPECT_EQ(nlohmann::json::parse(requests[2].body)["context"],
            "mic: So item 4 is on the Plan.\nsystem: So item 5 is on the Plan.");

  EXPECT_EQ(announced_ids(), ids);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(cleaned[6],
              Json({{"note_id", note}, {"id", ids[6]}, {"text", "So item 6 is on the Plan."}}));
  }
  for (std::size_t i = 0; i < ids.size(); ++i)
    EXPECT_EQ(clean_text(ids[i]), fmt::format("So item {} is on the Plan.", i));

  // The notes are written after the last batch is back, then the hook runs.
  std::vector<std::string> paths;
  for (const auto &request : cloud.requests())
    paths.push_back(request.path);
  EXPECT_EQ(paths.back(), kFinalizePath);
  EXPECT_EQ(std::count(paths.begin(), paths.end(), std::string(kFinalizePath)), 1);
  EXPECT_EQ(written, std::vector<std::int64_t>{note});
  EXPECT_EQ(after, std::vector<std::int64_t>{note});
  EXPECT_EQ(status_of(note), "ready");
  // Due from the Stop on, before the flush went out.
  EXPECT_EQ(due, (std::vector<std::pair<std::int64_t, std::size_t>>{{note, 2}}));
}

// The user corrects a line while its batch is out: the late reply leaves the correction, is not
// announced for it, and the rest of the reply is stored as usual.
TEST_F(LiveCleanupTest, AHandEditMadeWhileTheBatchIsOutSurvivesTheReply) {
  std::int64_t edited = 0;
  cloud.handle("POST", std::string(kCleanupPath), [&](const RecordedRequest &request) {
    auto locked = store->lock();
    EXPECT_TRUE(store::edit_segment_text(locked.db(), edited, "Item one, corrected."));
    return tidy_all(request);
  });
  const auto note = start_note();
  const auto ids = record(note, 0, 1, 10'000);
  edited = ids[0];
  const auto rest = record(note, 1, 2, 40'000);
  ASSERT_TRUE(wait([&] { return cleaned.size() == 2; }));
  EXPECT_EQ(clean_text(ids[0]), "Item one, corrected.");
  EXPECT_EQ(announced_ids(), rest);
  EXPECT_EQ(clean_text(rest[0]), "So item 1 is on the Plan.");

  // The corrected line is not offered again at the stop; nothing is left to send.
  send(cleanup_msg::Finish{.note_id = note});
  ASSERT_TRUE(wait_written(note));
  EXPECT_EQ(sent_ids().size(), 1u);
  EXPECT_EQ(clean_text(ids[0]), "Item one, corrected.");
}

// A clean text that cannot be stored is not announced and the line is not taken for cleaned:
// it goes out once more at the stop.
TEST_F(LiveCleanupTest, ALineWhoseSaveFailsIsNeitherAnnouncedNorCountedAsCleaned) {
  const auto note = start_note();
  LogCapture log;
  std::int64_t refused = 0;
  cloud.handle("POST", std::string(kCleanupPath), [&](const RecordedRequest &request) {
    auto locked = store->lock();
    EXPECT_TRUE(locked.db().execute(
        fmt::format("CREATE TRIGGER IF NOT EXISTS refuse BEFORE UPDATE OF clean_text ON segments "
                    "WHEN NEW.id = {} BEGIN SELECT RAISE(ABORT, 'disk is full'); END",
                    refused)));
    return tidy_all(request);
  });
  const auto first = record(note, 0, 1, 45'000);
  refused = first[0];
  const auto second = record(note, 1, 1, 45'000);
  ASSERT_TRUE(wait([&] { return cleaned.size() == 1; }));
  send(cleanup_msg::Finish{.note_id = note});
  ASSERT_TRUE(wait_written(note));

  EXPECT_EQ(announced_ids(), second);
  EXPECT_EQ(clean_text(refused), std::nullopt);
  const std::vector<std::vector<std::int64_t>> batches = {{first[0], second[0]}, {first[0]}};
  EXPECT_EQ(sent_ids(), batches);
  const auto warnings = cleanup_warnings(log);
  ASSERT_EQ(warnings.size(), 2u);
  for (const auto &warning : warnings) {
    EXPECT_TRUE(warning.starts_with("notes cleanup: could not save a cleaned line: ")) << warning;
    EXPECT_NE(warning.find("disk is full"), std::string::npos) << warning;
  }
}

// Kept local only, a recording sends nothing, announces nothing and has no notes written, but
// its end is told so its words can be found; a discarded one's lines are dropped unsent, and
// lines of an earlier recording are not taken.
TEST_F(LiveCleanupTest, LocalOnlyAndCancelledRecordingsSendNothing) {
  const auto local = start_note(true);
  record(local, 0, 5);
  send(cleanup_msg::Finish{.note_id = local});
  const auto dropped = start_note();
  record(dropped, 0, 2);
  send(cleanup_msg::Cancel{.note_id = dropped});
  const auto note = start_note();
  record(local, 5, 4); // late lines of the local note
  send(cleanup_msg::Finish{.note_id = note});
  ASSERT_TRUE(wait_written(note));

  EXPECT_TRUE(cloud.requests_to(std::string(kCleanupPath)).empty());
  EXPECT_TRUE(announced_ids().empty());
  EXPECT_EQ(written, std::vector<std::int64_t>{note});
  EXPECT_EQ(due.size(), 1u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(heard_ended, std::vector<std::int64_t>{local});
}

// The end of a recording that comes after the next one started: that note's notes are written,
// and the recording now running is not flushed as if it had stopped.
TEST_F(LiveCleanupTest, ALateFinishWritesItsNoteAndLeavesTheRunningRecording) {
  const auto earlier = start_note();
  record(earlier, 0, 1);
  const auto note = start_note();
  record(note, 0, 1);
  send(cleanup_msg::Finish{.note_id = earlier});
  send(cleanup_msg::Cancel{.note_id = earlier});
  record(note, 1, 2); // 90 s of the running recording: one batch of all three
  ASSERT_TRUE(wait([&] { return cleaned.size() == 3; }));
  ASSERT_TRUE(wait_written(earlier));
  EXPECT_EQ(sent_ids().size(), 1u);
  EXPECT_EQ(written, std::vector<std::int64_t>{earlier});
}

// Each way a batch can fail leaves the raw lines and logs why; the line goes out twice, then the
// notes are written all the same.
TEST_F(LiveCleanupTest, EachReplyErrorIsLoggedWithItsText) {
  const std::string closed = [] {
    tessaly::testing::TestHttpServer gone;
    return gone.base_url();
  }();
  struct Case {
    const char *what;
    std::optional<ScriptedReply> reply; // none: nobody listens
    std::string logged;
  } cases[] = {
      {"offline", std::nullopt, "Offline"},
      {"401", answer("{}", 401), R"(Other("Your session ended. Sign in again, then try again."))"},
      {"500", answer("{}", 500),
       fmt::format(R"x(Other("HTTP status server error (500 Internal Server Error) for url )x"
                   R"x(({}/v1/notes/cleanup)"))x",
                   cloud.base_url())},
      {"malformed", answer(R"({"lines":[{"id":1}]})"),
       R"(Other("bad reply from /v1/notes/cleanup"))"},
  };
  for (const auto &c : cases) {
    LogCapture log;
    auto to = cloud::api::new_api_at(c.reply ? cloud.base_url() : closed, "");
    ASSERT_TRUE(to);
    *client = std::move(*to);
    cloud::api::set_cloud_enabled(*client, true);
    client->access_token = [this] { return token; };
    if (c.reply) cloud.reply("POST", std::string(kCleanupPath), *c.reply);
    const auto note = start_note();
    const auto ids = record(note, 0, 1, 5'000);
    send(cleanup_msg::Finish{.note_id = note});
    ASSERT_TRUE(wait_written(note)) << c.what;
    EXPECT_EQ(cleanup_warnings(log),
              std::vector<std::string>(2, "notes cleanup: request failed, keeping raw lines: " +
                                              c.logged))
        << c.what;
    EXPECT_EQ(clean_text(ids[0]), std::nullopt) << c.what;
  }
  EXPECT_TRUE(announced_ids().empty());

  // Nobody signed in: no request at all, the same two tries.
  LogCapture log;
  token = tl::unexpected(cloud::api::TokenUnavailable{});
  const auto note = start_note();
  record(note, 0, 1, 5'000);
  send(cleanup_msg::Finish{.note_id = note});
  ASSERT_TRUE(wait_written(note));
  EXPECT_EQ(cleanup_warnings(log),
            std::vector<std::string>(2, "notes cleanup: not signed in, keeping raw lines"));
}

} // namespace
} // namespace tessaly::finishing::cleanup
