// The note writing, export and people commands through the dispatcher, over a real "notes.db"
// file and the loopback cloud.
#include "src/cloud/metrics/metric_sink.h"
#include "src/commands/dispatch.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/finishing/finalize/finalize.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/notes_store.h"
#include "src/store/notes/save_outputs.h"
#include "tests/commands/fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

using tessaly::testing::ScriptedReply;
using testing::FakeHost;
using testing::make_call;

constexpr std::string_view kReply =
    R"({"title":"Launch review","type":"meeting","summary":["We ship"],"decisions":[],)"
    R"("action_items":[],"open_questions":[],"highlights":[],"model":"m1"})";

ScriptedReply answer(std::string body, int status = 200) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

struct Finishing : ::testing::Test {
  tessaly::testing::TempDir dir;
  tessaly::testing::TestHttpServer cloud;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<store::NotesStore> store;
  std::shared_ptr<cloud::api::Api> api;
  std::shared_ptr<finishing::Finisher> finisher = std::make_shared<finishing::Finisher>();

  void SetUp() override {
    auto memory = store::open_in_memory_notes_db();
    ASSERT_TRUE(memory);
    store = std::make_shared<store::NotesStore>(std::move(*memory));
    ASSERT_TRUE(store::open_notes_file(*store, (dir / "notes.db").string()));
    auto client = cloud::api::new_api_at(cloud.base_url(), "");
    ASSERT_TRUE(client);
    api = std::make_shared<cloud::api::Api>(std::move(*client));
    cloud::api::set_cloud_enabled(*api, true);
    api->access_token = [] { return Result<std::string, cloud::api::TokenUnavailable>("t"); };
    finisher->store = store;
    finisher->api = api;
    finisher->emit = [this](std::string_view event, std::int64_t id) {
      (void)host->emit(event, Json(id));
    };
    finisher->announce = [this](std::string_view event) { (void)host->emit(event, nullptr); };
    host->states().manage(store);
    host->states().manage(finisher);
  }

  Answer run(std::string name, Json arguments = Json::object()) {
    auto test = make_call(std::move(name), Json(std::move(arguments)), host);
    EXPECT_TRUE(dispatch_command(std::move(test.call)));
    return test.slot->wait().value();
  }

  std::int64_t note(std::string mode, int lines, std::string status = "ready") {
    auto locked = store->lock();
    auto id = store::insert_note(locked.db(), "", 1'000);
    EXPECT_TRUE(id);
    EXPECT_TRUE(store::update_note_cleanup_mode(locked.db(), *id, mode));
    for (int i = 0; i < lines; ++i)
      EXPECT_TRUE(store::insert_segment(locked.db(), *id, "mic", i * 1000, i * 1000 + 900,
                                        "we went through the launch plan", 1.0f));
    EXPECT_TRUE(store::update_note_status(locked.db(), *id, status));
    return *id;
  }

  std::string text(const std::string &sql) {
    auto locked = store->lock();
    auto got = locked.db().query_value<std::optional<std::string>>(sql);
    EXPECT_TRUE(got) << sql << ": " << got.error().message;
    return got && *got ? **got : "NULL";
  }

  std::size_t events(std::string_view name) {
    std::lock_guard lock(host->mutex);
    return std::count_if(host->events.begin(), host->events.end(),
                         [&](const auto &event) { return event.event == name; });
  }
};

void expect_answer(const Answer &got, bool ok, const std::string &json) {
  EXPECT_EQ(got.ok, ok) << got.json;
  EXPECT_EQ(got.json, json);
}

TEST_F(Finishing, WriteWithCloudRefusesWhatItCannotConvert) {
  struct Case {
    std::int64_t id;
    std::string json;
  };
  const auto cloud_note = note("cloud", 3);
  const auto silent = note("local_only", 0);
  const auto processing = note("local_only", 3, "processing");
  const auto recording = note("local_only", 3);
  finisher->is_recording = [recording](std::int64_t id) { return id == recording; };
  const std::vector<Case> cases = {
      {cloud_note, "null"},
      {424242, R"("That note was deleted.")"},
      {silent, R"("No speech was captured.")"},
      {processing, R"("The summary is already being written.")"},
      {recording, R"("This note is still recording. Try again once it has stopped.")"},
  };
  for (const auto &c : cases)
    expect_answer(run("write_notes_with_cloud", {{"noteId", c.id}}), c.json == "null", c.json);
  cloud::api::set_cloud_enabled(*api, false);
  expect_answer(run("write_notes_with_cloud", {{"noteId", cloud_note}}), false,
                R"("Cloud is disabled")");
  EXPECT_EQ(events("note_updated"), cases.size() + 1);
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(Finishing, WriteWithCloudConvertsAndWritesTheNotes) {
  const auto id = note("local_only", 30, "queued");
  cloud.reply("POST", "/v1/notes/finalize", answer(std::string(kReply)));
  expect_answer(run("write_notes_with_cloud", {{"noteId", id}}), true, "null");
  const auto where = " FROM notes WHERE id = " + std::to_string(id);
  EXPECT_EQ(text("SELECT status" + where), "ready");
  EXPECT_EQ(text("SELECT cleanup_mode" + where), "cloud");
  EXPECT_EQ(text("SELECT cleanup_blocked" + where), "NULL");
  EXPECT_EQ(text("SELECT title" + where), "Launch review");
}

TEST_F(Finishing, AFailedWritingUndoesOnlyWhatTheCloudWrote) {
  const auto id = note("local_only", 30, "ready");
  std::vector<std::int64_t> lines;
  {
    auto locked = store->lock();
    lines = *locked.db().query_column<std::int64_t>(
        "SELECT id FROM segments WHERE note_id = ?1 ORDER BY id", id);
    ASSERT_TRUE(store::update_segment_clean_text(locked.db(), lines[0], "cleaned before"));
  }
  // The cloud tidies lines 1 and 2; while the notes are written the user edits line 2.
  finisher->clean_lines = [&](const finishing::CloudCall &, std::int64_t,
                              const std::vector<std::string> &) {
    auto locked = store->lock();
    for (auto line : {lines[1], lines[2]})
      EXPECT_TRUE(store::update_segment_clean_text(locked.db(), line, "tidied"));
    return std::vector<finishing::CleanedLine>{{lines[1], "tidied"}, {lines[2], "tidied"}};
  };
  cloud.handle("POST", "/v1/notes/finalize", [&](const auto &) {
    auto locked = store->lock();
    EXPECT_TRUE(store::update_segment_clean_text(locked.db(), lines[2], "my own edit"));
    return answer("{}", 500);
  });

  expect_answer(run("write_notes_with_cloud", {{"noteId", id}}), false,
                R"("Our servers had a problem. Try again in a minute.")");

  auto clean = [&](std::int64_t line) {
    return text("SELECT clean_text FROM segments WHERE id = " + std::to_string(line));
  };
  EXPECT_EQ(clean(lines[0]), "cleaned before");
  EXPECT_EQ(clean(lines[1]), "NULL");
  EXPECT_EQ(clean(lines[2]), "my own edit");
  const auto where = " FROM notes WHERE id = " + std::to_string(id);
  EXPECT_EQ(text("SELECT cleanup_mode" + where), "local_only");
  EXPECT_EQ(text("SELECT cleanup_blocked" + where), "NULL");
}

TEST_F(Finishing, AWritingThatCannotReachTheCloudIsUndone) {
  using Why = cloud::api::TokenUnavailable::Why;
  struct Case {
    bool offline;
    std::optional<cloud::api::TokenUnavailable> no_token;
    std::string json;
  };
  const std::vector<Case> cases = {
      {true, std::nullopt, R"("No internet connection. Try again when you're connected.")"},
      {false, cloud::api::TokenUnavailable{Why::SignedOut, "Not authenticated"},
       R"("Your session ended. Sign in again, then try again.")"},
      {false, cloud::api::TokenUnavailable{Why::NotNow, "Refresh failed"},
       R"("No internet connection. Try again when you're connected.")"},
  };
  const auto reachable = *api;
  for (const auto &c : cases) {
    if (c.offline) {
      auto offline = cloud::api::new_api_at("http://127.0.0.1:1", "");
      ASSERT_TRUE(offline);
      *api = std::move(*offline);
      cloud::api::set_cloud_enabled(*api, true);
    }
    api->access_token = [&c]() -> Result<std::string, cloud::api::TokenUnavailable> {
      if (c.no_token) return tl::unexpected(*c.no_token);
      return std::string("t");
    };
    const auto id = note("local_only", 30, "queued");
    expect_answer(run("write_notes_with_cloud", {{"noteId", id}}), false, c.json);
    // A note kept as heard again, as it was, and no longer one the queue waits to write.
    const auto where = " FROM notes WHERE id = " + std::to_string(id);
    EXPECT_EQ(text("SELECT status" + where), "ready") << c.json;
    EXPECT_EQ(text("SELECT cleanup_mode" + where), "local_only") << c.json;
    EXPECT_EQ(text("SELECT cleanup_blocked" + where), "NULL") << c.json;
    *api = reachable;
  }
  cloud.reply("POST", "/v1/notes/finalize", answer(std::string(kReply)));
  expect_answer(run("process_queued_notes"), true, "null");
  EXPECT_TRUE(cloud.requests().empty());
}

TEST_F(Finishing, FinalizeNoteAnswersTheRunsText) {
  const auto id = note("cloud", 30);
  cloud.reply("POST", "/v1/notes/finalize", answer("{}", 401));
  expect_answer(run("finalize_note", {{"noteId", id}}), false,
                R"("Your session ended. Sign in again, then try again.")");
  cloud.reply("POST", "/v1/notes/finalize", answer(std::string(kReply)));
  expect_answer(run("finalize_note", {{"noteId", id}}), true, "null");
  EXPECT_EQ(events("notes-failed"), 0u);
}

TEST_F(Finishing, PeopleOfANote) {
  const auto id = note("cloud", 1);
  const auto other = note("cloud", 1);
  {
    auto locked = store->lock();
    ASSERT_TRUE(locked.db().exec(fmt::format(
        "INSERT INTO speakers (note_id, idx, name) VALUES ({0}, 0, 'A'), ({0}, 1, 'C')", other)));
  }
  expect_answer(run("add_note_people", {{"noteId", id}, {"names", {"B", "A"}}}), true, "null");
  expect_answer(run("add_note_people", {{"noteId", id}, {"names", {"b"}}}), true, "null");
  expect_answer(run("get_participants", {{"noteId", id}}), true, R"(["B","A","C"])");
  const Answer known = run("known_people");
  EXPECT_TRUE(known.ok) << known.json;
  expect_answer(run("get_participants", {{"noteId", 9999}}), true, R"(["A","C"])");

  expect_answer(run("rename_speakers", {{"noteId", other}, {"names", {{1, "  "}}}}), true, "null");
  expect_answer(run("rename_speakers", {{"noteId", other}, {"names", {{1, "A"}}}}), true, "null");
  EXPECT_EQ(text(fmt::format("SELECT group_concat(idx) FROM speakers WHERE note_id = {}", other)),
            "0");
  EXPECT_EQ(events("note_updated"), 2u);
  EXPECT_FALSE(run("rename_speakers", {{"noteId", other}, {"names", {{1, "A", "x"}}}}).ok);
}

TEST_F(Finishing, EditTranscriptLineProposesFromTheDictionary) {
  std::vector<std::string> metrics;
  host->states().manage(std::make_shared<cloud::MetricSink>(
      "cpu_only", [&](std::string_view, std::string_view payload) {
        metrics.emplace_back(payload);
        return true;
      }));
  auto dictionary = std::make_shared<engine::Dictionary>();
  dictionary->entries = {"launch -> Launch"};
  host->states().manage(dictionary);
  const auto id = note("cloud", 1);
  const auto line =
      std::stoll(text(fmt::format("SELECT CAST(id AS TEXT) FROM segments WHERE note_id = {}", id)));

  expect_answer(
      run("edit_transcript_line", {{"id", line}, {"text", "we went through the Launch plan"}}),
      true, "null");
  expect_answer(
      run("edit_transcript_line", {{"id", line}, {"text", "we went through the Launch pln"}}), true,
      R"("plan -> pln")");
  EXPECT_EQ(text(fmt::format("SELECT clean_text FROM segments WHERE id = {}", line)),
            "we went through the Launch pln");
  expect_answer(run("edit_transcript_line", {{"id", 99999}, {"text", "x"}}), false,
                R"("Query returned no rows")");
  EXPECT_EQ(metrics.size(), 2u);
  EXPECT_FALSE(run("edit_transcript_line", {{"id", line}}).ok);
}

TEST_F(Finishing, QuestionsAboutANoteAnswerTheirJson) {
  const auto id = note("cloud", 2);
  cloud.reply("POST", "/v1/notes/ask", answer(R"({"answer":"Not much","todos":[7]})"));
  expect_answer(run("catch_up_note", {{"noteId", id}}), true,
                R"({"answer":"Not much","todos":[]})");
  cloud.reply("POST", "/v1/notes/ask", answer(R"({"answer":"Yes"})"));
  expect_answer(run("ask_note", {{"noteId", id}, {"question", "Ship?"}, {"facts", nullptr}}), true,
                R"({"answer":"Yes","todos":[]})");
  const auto sent = cloud.requests_to("/v1/notes/ask");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[1].body.find(R"("question":"Ship?")"), std::string::npos);
  EXPECT_NE(sent[1].body.find(R"("facts":null})"), std::string::npos);

  EXPECT_FALSE(run("ask_note", {{"noteId", id}}).ok);
  EXPECT_EQ(cloud.requests_to("/v1/notes/ask").size(), 2u);
  expect_answer(run("catch_up_note", {{"noteId", note("local_only", 1)}}), false,
                R"("This note is kept as heard, so it can't be asked about.")");
}

TEST_F(Finishing, RefreshTodoFocusAnswersNullOrTheText) {
  expect_answer(run("refresh_todo_focus"), true, "null");
  EXPECT_EQ(events("todo_suggestions_changed"), 1u);
  const auto id = note("cloud", 1);
  {
    auto locked = store->lock();
    ASSERT_TRUE(store::save_note_output(
        locked.db(), id,
        {.title = "Plan", .type = "meeting", .action_items = {{.text = "Mine", .owner = "me"}}},
        "m", 1));
  }
  cloud.reply("POST", "/v1/notes/ask", answer("{}", 401));
  expect_answer(run("refresh_todo_focus"), false,
                R"("Your session ended. Sign in again, then try again.")");
  EXPECT_EQ(events("todo_suggestions_changed"), 2u);
}

TEST_F(Finishing, RenameAndThoughts) {
  const auto id = note("cloud", 1);
  expect_answer(run("rename_note", {{"noteId", id}, {"title", "  Plan  "}}), true, "null");
  expect_answer(run("rename_note", {{"noteId", id}, {"title", "   "}}), true, "null");
  EXPECT_EQ(text("SELECT title FROM notes WHERE id = " + std::to_string(id)), "Plan");
  EXPECT_EQ(events("note_updated"), 2u);
  expect_answer(run("save_note_thoughts", {{"noteId", id}, {"text", "mine"}}), true, "null");
  expect_answer(run("save_note_thoughts", {{"noteId", id}, {"text", "  "}}), true, "null");
  EXPECT_EQ(text("SELECT thoughts FROM notes WHERE id = " + std::to_string(id)), "NULL");
}

TEST_F(Finishing, MarkdownExportTakesTheNextFreeName) {
  tessaly::testing::ScopedEnv downloads("XDG_DOWNLOAD_DIR", (dir / "dl").string());
  std::filesystem::create_directories(dir / "dl");
  const auto id = note("cloud", 2);
  expect_answer(run("note_markdown", {{"noteId", id}}), true, "null");
  expect_answer(run("export_note_markdown", {{"noteId", id}}), false,
                R"("This note has no notes to export yet.")");
  {
    auto locked = store->lock();
    ASSERT_TRUE(store::save_note_output(locked.db(), id,
                                        {.title = "Q3: plan/budget?", .type = "meeting"}, "m", 1));
  }
  EXPECT_TRUE(run("note_markdown", {{"noteId", id}}).ok);
  for (std::string expected :
       {"Q3- plan-budget-.md", "Q3- plan-budget- 2.md", "Q3- plan-budget- 3.md"}) {
    const Answer written = run("export_note_markdown", {{"noteId", id}});
    expect_answer(written, true, Json((dir / "dl" / expected).string()).dump());
  }
  std::filesystem::permissions(dir / "dl", std::filesystem::perms::owner_read |
                                               std::filesystem::perms::owner_exec);
  if (::geteuid() != 0) {
    const Answer refused = run("export_note_markdown", {{"noteId", id}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.json, R"("Permission denied")");
  }
  std::filesystem::permissions(dir / "dl", std::filesystem::perms::owner_all);
}

} // namespace
} // namespace tessaly::commands
