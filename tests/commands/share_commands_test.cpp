// The share commands through the dispatcher against a loopback cloud server and a real
// "notes.db": what each sends, what it answers, what the note's share row becomes, and the
// failures the user sees. The Cloud switch stays off throughout: sharing only needs a sign-in.
#include "src/cloud/api/api.h"
#include "src/commands/dispatch.h"
#include "src/commands/share_commands.h"
#include "src/store/notes/notes_store.h"
#include "src/store/notes/schema.h"
#include "src/store/notes/share_revoke_sweep.h"
#include "tests/commands/fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessaly::commands {
namespace {

using tessaly::testing::ScriptedReply;
using testing::FakeHost;
using testing::make_call;

// The page's draft carries an "extra" member that must not reach the service. The next constant is
// the exact body each publish has to send: the same four members in the same order, without it.
constexpr const char *kDraft =
    R"({"title":"Weekly","date":"2026-03-04","notes":"## Plan\nShip it.\n","name":"Dana","extra":1})";
constexpr const char *kSentDraft =
    R"({"title":"Weekly","date":"2026-03-04","notes":"## Plan\nShip it.\n","name":"Dana"})";

ScriptedReply reply(int status, std::string body = {}) {
  ScriptedReply out;
  out.status = status;
  out.body = std::move(body);
  return out;
}

// A dropped connection instead of a status. Publish and revoke turn it into {"code":"network"},
// while status hides it and answers with views null.
ScriptedReply no_answer() {
  ScriptedReply out;
  out.drop = true;
  return out;
}

// Each test gets its own database, server and host, and the commands find the store, the API
// client and the turns through host->states(). dir is declared first and so destroyed last, after
// the fixture's references to the store whose file lies in it are gone.
struct ShareCommands : ::testing::Test {
  tessaly::testing::TempDir dir;
  tessaly::testing::TestHttpServer cloud;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  // Kept here as well as in the host so that a test can watch waiting(7) while two publishes are
  // in flight.
  std::shared_ptr<SharePublishTurns> turns = std::make_shared<SharePublishTurns>();
  std::shared_ptr<store::NotesStore> notes;
  std::shared_ptr<cloud::api::Api> api;
  std::atomic<int> sweeps{0};

  // The states must be managed before the first dispatch, since the commands work on them. Note 7
  // is the default note of the helpers below, and a share can be saved only while its note exists.
  void SetUp() override {
    auto db = store::open_notes_db((dir / "notes.db").string());
    ASSERT_TRUE(db) << db.error().message;
    notes = std::make_shared<store::NotesStore>(std::move(*db));
    auto client = cloud::api::new_api_at(cloud.base_url(), "");
    ASSERT_TRUE(client) << client.error().message;
    api = std::make_shared<cloud::api::Api>(std::move(*client));
    signed_in(true);
    host->states().manage(notes);
    host->states().manage(api);
    host->states().manage(turns);
    // The sweep's start is replaced by a counter. Queued ids therefore stay in share_revokes for
    // revoke_queue() to read, and no sweep adds requests to the ones the tests count.
    host->states().manage(std::make_shared<store::ShareRevokeSweep>(
        store::ShareRevokeSweep{.spawn = [this] { ++sweeps; }}));
    exec("INSERT INTO notes (id, title, started_at, status) VALUES (7, 'Weekly', 0, 'ready')");
  }

  // Swaps the callback that hands out the token, with no lock around the swap, so call it between
  // commands and not while one is running. The fixed "token-1" is what the Authorization header is
  // compared with.
  void signed_in(bool in) {
    api->access_token = [in]() -> Result<std::string, cloud::api::TokenUnavailable> {
      if (!in) return tl::unexpected(cloud::api::TokenUnavailable{});
      return std::string("token-1");
    };
  }

  // Blocks until the command has answered, so a test that must act while a command is still out
  // has to use make_call itself. If no answer comes, value() throws and gtest reports the test as
  // failed.
  Answer run(std::string name, const std::string &arguments) {
    auto test = make_call(std::move(name), Json::parse(arguments), host);
    EXPECT_TRUE(dispatch_command(std::move(test.call)));
    return test.slot->wait().value();
  }
  // The draft is spliced in as raw JSON and the doubled braces are fmt's escapes: note 7 gives
  // {"noteId":7,"draft":{"title":"Weekly",...}}.
  Answer publish(int note = 7) {
    return run("share_publish", fmt::format(R"({{"noteId":{},"draft":{}}})", note, kDraft));
  }
  Answer status(int note = 7) {
    return run("share_status", fmt::format(R"({{"noteId":{}}})", note));
  }
  Answer revoke(int note = 7) {
    return run("share_revoke", fmt::format(R"({{"noteId":{}}})", note));
  }

  // A failed ASSERT_TRUE returns from this helper alone. The calling test records the failure and
  // runs on, so later expectations may fail as a consequence.
  void exec(const std::string &sql) {
    auto locked = notes->lock();
    ASSERT_TRUE(locked->exec(sql)) << sql;
  }
  // The note's row as "share_id url", or "" when there is none.
  std::string row(int note = 7) {
    auto locked = notes->lock();
    auto got = locked->query_optional<std::string>(
        "SELECT share_id || ' ' || url FROM note_shares WHERE note_id = ?1", note);
    // got is the result of the query and *got the optional row inside it. A failed query and a
    // missing row both read as "".
    return got && *got ? **got : "";
  }
  // The query asks for no order, so compare the result with at most one id, or sort it first.
  std::vector<std::string> revoke_queue() {
    auto locked = notes->lock();
    return *locked->query_column<std::string>("SELECT share_id FROM share_revokes");
  }
  // Writes the row without a publish, so the server sees no request for it. It is a plain INSERT:
  // use it while the note has no row.
  void shared_as(const std::string &id, const std::string &url, int note = 7) {
    auto locked = notes->lock();
    ASSERT_TRUE(locked->execute("INSERT INTO note_shares VALUES (?1, ?2, ?3)", note, id, url));
  }
};

// The stored row decides the request. The first publish finds none and sends a POST; the second
// finds the saved id and sends a PUT to it. Neither asks for a view count, hence "views":null in
// both answers.
TEST_F(ShareCommands, PublishCreatesOnceThenUpdatesTheShareByItsEncodedId) {
  // The id holds a space, a slash and a question mark. Unescaped, the slash would split the path
  // and the question mark would start a query. Replies are scripted under the decoded path, while
  // request.target shows what was sent.
  cloud.reply("POST", "/v1/shares",
              reply(201, R"({"id":"ab c/d?e","url":"https://share.example/1","extra":true})"));
  // The body of a successful update is not needed, because the link in the answer is the one saved
  // at the create. Text that is not JSON must therefore do no harm.
  cloud.reply("PUT", "/v1/shares/ab c/d?e", reply(200, "not json"));

  const Answer created = publish();
  ASSERT_TRUE(created.ok) << created.json;
  EXPECT_EQ(created.json, R"({"url":"https://share.example/1","views":null})");
  EXPECT_EQ(row(), "ab c/d?e https://share.example/1");

  const Answer updated = publish();
  ASSERT_TRUE(updated.ok) << updated.json;
  EXPECT_EQ(updated.json, R"({"url":"https://share.example/1","views":null})");
  EXPECT_EQ(row(), "ab c/d?e https://share.example/1");

  const auto sent = cloud.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].method, "PUT");
  EXPECT_EQ(sent[1].target, "/v1/shares/ab%20c%2Fd%3Fe");
  for (const auto &request : sent) {
    EXPECT_EQ(request.body, kSentDraft);
    EXPECT_EQ(request.header("Authorization"), "Bearer token-1");
    // The local note id stays on this side: the body equals kSentDraft, which has none, and no
    // header carries it either.
    EXPECT_FALSE(request.has_header("X-Note-Id"));
  }
}

TEST_F(ShareCommands, AFailedCreateIsTheAnswerAndLeavesNoRow) {
  struct Case {
    const char *name;
    ScriptedReply answer;
    const char *error;
    // A share the service did create, with an id that can be revoked, is queued for it.
    std::vector<std::string> queued = {};
  };
  // An error body with a text "code" is passed on whole, extra members such as "retry" included.
  // Otherwise 401 and 403 become signedOut, other statuses become server and a dropped connection
  // becomes network. A success reply without a usable id and url is a server error too. Its id is
  // queued if a revoke could address it: "s1" and "s/2" can be, but the number 1 is not text and
  // ".." as a path segment means the parent.
  const Case cases[] = {
      {"service code", reply(429, R"({"code":"tooMany","retry":3})"),
       R"({"code":"tooMany","retry":3})"},
      {"not json", reply(500, "<html>"), R"({"code":"server"})"},
      {"code not text", reply(502, R"({"code":5})"), R"({"code":"server"})"},
      {"unauthorised", reply(401), R"({"code":"signedOut"})"},
      {"forbidden", reply(403), R"({"code":"signedOut"})"},
      {"no answer", no_answer(), R"({"code":"network"})"},
      {"no url", reply(201, R"({"id":"s1"})"), R"({"code":"server"})", {"s1"}},
      {"url not text", reply(201, R"({"id":"s/2","url":3})"), R"({"code":"server"})", {"s/2"}},
      {"numeric id", reply(201, R"({"id":1,"url":"https://share.example/1"})"),
       R"({"code":"server"})"},
      {"dot id", reply(201, R"({"id":"..","url":"https://share.example/1"})"),
       R"({"code":"server"})"},
      {"not an object", reply(200, R"(["s1"])"), R"({"code":"server"})"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database. Without this, "s1" from the "no url" case would still be
    // queued when the next case expects "s/2" alone.
    exec("DELETE FROM share_revokes");
    cloud.reply("POST", "/v1/shares", c.answer);
    const Answer answer = publish();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(Json::parse(answer.json), Json::parse(c.error));
    EXPECT_EQ(row(), "");
    EXPECT_EQ(revoke_queue(), c.queued);
  }
}

// A 404 for the PUT makes the same publish go on to a POST, so the user gets a new link from one
// command. The old row goes at the 404 and not at the successful create, which the second part
// shows by failing the create.
TEST_F(ShareCommands, AnUpdateOfAGoneShareCreatesANewOneOtherFailuresKeepTheRow) {
  shared_as("old", "https://share.example/old");
  cloud.reply("PUT", "/v1/shares/old", reply(404));
  cloud.reply("POST", "/v1/shares",
              reply(201, R"({"id":"new","url":"https://share.example/new"})"));
  const Answer recreated = publish();
  EXPECT_EQ(recreated.json, R"({"url":"https://share.example/new","views":null})");
  EXPECT_EQ(row(), "new https://share.example/new");

  cloud.reply("PUT", "/v1/shares/new", reply(404));
  cloud.reply("POST", "/v1/shares", reply(503));
  const Answer lost = publish();
  EXPECT_FALSE(lost.ok);
  EXPECT_EQ(lost.json, R"({"code":"server"})");
  EXPECT_EQ(row(), "") << "the service had no share left for the row";

  shared_as("kept", "https://share.example/kept");
  // Forgets the two creates above, so the last expectation covers just the two failed updates.
  // requests_to matches the bare path, not /v1/shares/kept, or those PUTs would count as well.
  cloud.clear_requests();
  cloud.reply("PUT", "/v1/shares/kept", reply(500, R"({"code":"tooLong"})"));
  EXPECT_EQ(publish().json, R"({"code":"tooLong"})");
  cloud.reply("PUT", "/v1/shares/kept", reply(500, "oops"));
  EXPECT_EQ(publish().json, R"({"code":"server"})");
  EXPECT_EQ(row(), "kept https://share.example/kept");
  EXPECT_TRUE(cloud.requests_to("/v1/shares").empty()) << "only a 404 leads to a create";
}

// The link exists at the service once the create answered; a row that could not be written
// must not leave it public with nothing on this side that can withdraw it.
TEST_F(ShareCommands, ACreatedShareThatCannotBeSavedIsQueuedForRevoking) {
  // The trigger makes the insert into note_shares fail with this text, which comes back as "error"
  // in the answer. Writes to share_revokes are untouched, so the id can still be queued.
  exec("CREATE TRIGGER no_rows BEFORE INSERT ON note_shares "
       "BEGIN SELECT RAISE(ABORT, 'disk is full'); END;");
  cloud.reply("POST", "/v1/shares",
              reply(201, R"({"id":"orphan","url":"https://share.example/o"})"));
  const Answer answer = publish();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(Json::parse(answer.json), Json::parse(R"({"code":"server","error":"disk is full"})"));
  EXPECT_EQ(row(), "");
  EXPECT_EQ(revoke_queue(), std::vector<std::string>{"orphan"});
}

// A note deleted while its create was out would keep a row no deletion ever queues.
TEST_F(ShareCommands, AShareCreatedForANoteDeletedMeanwhileIsQueuedForRevoking) {
  // The handler runs while publish waits for its reply, which places the deletion between the
  // request and the saving of the row. It takes the store's lock, so publish must not hold that
  // lock while a request is out.
  cloud.handle("POST", "/v1/shares", [&](const auto &) {
    exec("DELETE FROM notes WHERE id = 7");
    return reply(201, R"({"id":"late","url":"https://share.example/late"})");
  });
  const Answer answer = publish();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(Json::parse(answer.json),
            Json::parse(R"({"code":"server","error":"That meeting no longer exists."})"));
  EXPECT_EQ(row(), "");
  EXPECT_EQ(revoke_queue(), std::vector<std::string>{"late"});
}

// Two publishes of a note that is not shared yet: the second waits for the first and then
// updates the share the first created, instead of creating a second share.
TEST_F(ShareCommands, TwoPublishesOfOneNoteTakeTurns) {
  std::mutex mutex;
  std::condition_variable changed;
  bool create_arrived = false;
  bool release = false;
  // Holds the first create open until the test sets release. The wait gives the mutex back, so the
  // test can see create_arrived, and the ten seconds keep a failing test from hanging.
  cloud.handle("POST", "/v1/shares", [&](const auto &) {
    std::unique_lock lock(mutex);
    create_arrived = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    return reply(201, R"({"id":"s1","url":"https://share.example/1"})");
  });
  cloud.reply("PUT", "/v1/shares/s1", reply(204));

  // Dispatched by hand because run() would block until the answer, and the answer waits for the
  // release below.
  auto first =
      make_call("share_publish",
                Json(Json::parse(fmt::format(R"({{"noteId":7,"draft":{}}})", kDraft))), host);
  ASSERT_TRUE(dispatch_command(std::move(first.call)));
  {
    std::unique_lock lock(mutex);
    // The second publish may start only once the first has its POST at the server; otherwise
    // either of them could get the first turn.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return create_arrived; }));
  }
  auto second =
      make_call("share_publish",
                Json(Json::parse(fmt::format(R"({{"noteId":7,"draft":{}}})", kDraft))), host);
  ASSERT_TRUE(dispatch_command(std::move(second.call)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (turns->waiting(7) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  // Read before the release, since the second publish stops waiting once the first is done. The
  // assertion comes after the release so that a failure here does not leave the handler waiting
  // out its ten seconds.
  const bool waited = turns->waiting(7) == 1;
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_TRUE(waited) << "the second publish did not wait for the first";

  // Both answers are awaited before the requests are read, or the second publish's PUT might not
  // have been sent yet. Its 204 has no body, so the url comes from the row the first publish
  // saved.
  EXPECT_EQ(first.slot->wait()->json, R"({"url":"https://share.example/1","views":null})");
  EXPECT_EQ(second.slot->wait()->json, R"({"url":"https://share.example/1","views":null})");
  const auto sent = cloud.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[1].method, "PUT");
}

// Status answers from the stored row and adds the views if the service gives them. Without a row
// the answer is null and nothing is sent, though a sweep still starts.
TEST_F(ShareCommands, StatusReadsTheViewsOfTheNotesShare) {
  EXPECT_EQ(status().json, "null");
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_EQ(sweeps.load(), 1) << "every look at a share starts a sweep";

  shared_as("s1", "https://share.example/1");
  struct Case {
    const char *list;
    const char *answer;
  };
  // The first entry with the note's share id counts, so the views are 3 and not 9 or 4. A count
  // that is negative, fractional or missing gives null, as does a list of the wrong shape; the
  // link is answered regardless.
  const Case cases[] = {
      {R"({"shares":[{"id":"s0","views":9},{"id":"s1","views":3},{"id":"s1","views":4}]})",
       R"({"url":"https://share.example/1","views":3})"},
      {R"({"shares":[{"id":"s1","views":-1}]})",
       R"({"url":"https://share.example/1","views":null})"},
      {R"({"shares":[{"id":"s1","views":2.5}]})",
       R"({"url":"https://share.example/1","views":null})"},
      {R"({"shares":[{"id":"s1"}]})", R"({"url":"https://share.example/1","views":null})"},
      {R"({"shares":"x"})", R"({"url":"https://share.example/1","views":null})"},
      {R"({})", R"({"url":"https://share.example/1","views":null})"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.list);
    cloud.reply("GET", "/v1/shares", reply(200, c.list));
    EXPECT_EQ(status().json, c.answer);
  }
  // Unlike publish and revoke, status does not pass on the service's code: a failed list costs the
  // view count, not the link.
  cloud.reply("GET", "/v1/shares", reply(500, R"({"code":"busy"})"));
  EXPECT_EQ(status().json, R"({"url":"https://share.example/1","views":null})");
  cloud.reply("GET", "/v1/shares", no_answer());
  EXPECT_EQ(status().json, R"({"url":"https://share.example/1","views":null})");
  EXPECT_EQ(row(), "s1 https://share.example/1");
  // One status before the note was shared, then six list cases and two failed lists: 1 + 8 = 9
  // sweeps.
  EXPECT_EQ(sweeps.load(), 1 + 8);
}

// A list that leaves the share out may be a page of the list or a service catching up: only
// the service's 404 for the share itself makes the note unshared.
TEST_F(ShareCommands, StatusForgetsAShareOnlyWhenTheServiceSaysItIsGone) {
  // The list is asked first. If the share is not in it, a second request asks for the share
  // itself, and that reply decides: 200 supplies the views, 503 or no answer leaves them null, and
  // 404 drops the row.
  shared_as("a b", "https://share.example/ab");
  cloud.reply("GET", "/v1/shares", reply(200, R"({"shares":[{"id":"other","views":1}]})"));

  cloud.reply("GET", "/v1/shares/a b", reply(200, R"({"id":"a b","views":5})"));
  EXPECT_EQ(status().json, R"({"url":"https://share.example/ab","views":5})");
  cloud.reply("GET", "/v1/shares/a b", reply(503));
  EXPECT_EQ(status().json, R"({"url":"https://share.example/ab","views":null})");
  cloud.reply("GET", "/v1/shares/a b", no_answer());
  EXPECT_EQ(status().json, R"({"url":"https://share.example/ab","views":null})");
  EXPECT_EQ(row(), "a b https://share.example/ab");

  // Leaves just the last status in the request list: sent[0] is the list and sent[1] the share
  // itself, with its id encoded.
  cloud.clear_requests();
  cloud.reply("GET", "/v1/shares", reply(200, R"({"shares":[]})"));
  cloud.reply("GET", "/v1/shares/a b", reply(404));
  EXPECT_EQ(status().json, "null");
  EXPECT_EQ(row(), "");
  const auto sent = cloud.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].target, "/v1/shares/a%20b");
}

// While status or revoke wait on the service for share s1, a publish may find s1 gone and
// save the note's new share: only s1's row may be dropped, or the new public page could never
// be revoked.
TEST_F(ShareCommands, StatusAndRevokeForgetOnlyTheShareTheyAskedAbout) {
  // Builds a handler that saves the new share before it answers for s1, as a publish in that gap
  // would. The inner lambda copies status because the outer call, and its parameter with it, is
  // over by the time the server runs the handler.
  const auto publish_meanwhile = [&](int status) {
    return [this, status](const auto &) {
      auto locked = notes->lock();
      EXPECT_TRUE(locked->execute("INSERT OR REPLACE INTO note_shares "
                                  "VALUES (7, 'new', 'https://share.example/new')"));
      return reply(status);
    };
  };
  // The empty list sends status on to ask for s1 itself, where the first handler is waiting.
  cloud.reply("GET", "/v1/shares", reply(200, R"({"shares":[]})"));
  cloud.handle("GET", "/v1/shares/s1", publish_meanwhile(404));
  cloud.handle("DELETE", "/v1/shares/s1", publish_meanwhile(204));
  // Dropping by note id alone would delete the "new" row here, so the delete has to match the
  // share id too. The 7 is spelled out because default arguments do not apply in a call through a
  // member pointer.
  for (const auto &command : {&ShareCommands::status, &ShareCommands::revoke}) {
    shared_as("s1", "https://share.example/1");
    const Answer answer = (this->*command)(7);
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(row(), "new https://share.example/new");
    exec("DELETE FROM note_shares");
  }
}

TEST_F(ShareCommands, RevokeDeletesTheShareAndKeepsTheRowOnAnyFailure) {
  // A note that is not shared has nothing to withdraw, so revoking it succeeds without a request.
  EXPECT_EQ(revoke().json, "null");
  EXPECT_TRUE(cloud.requests().empty());

  shared_as("s/1", "https://share.example/1");
  cloud.reply("DELETE", "/v1/shares/s/1", reply(500, R"({"code":"busy"})"));
  EXPECT_EQ(revoke().json, R"({"code":"busy"})");
  cloud.reply("DELETE", "/v1/shares/s/1", no_answer());
  EXPECT_EQ(revoke().json, R"({"code":"network"})");
  EXPECT_EQ(row(), "s/1 https://share.example/1");
  // A failed revoke is not queued. The row still holds the id, so the user keeps the link and can
  // revoke again.
  EXPECT_TRUE(revoke_queue().empty());

  cloud.reply("DELETE", "/v1/shares/s/1", reply(204));
  const Answer revoked = revoke();
  EXPECT_TRUE(revoked.ok);
  EXPECT_EQ(revoked.json, "null");
  EXPECT_EQ(row(), "");
  EXPECT_EQ(cloud.requests().back().target, "/v1/shares/s%2F1");
}

// The service has already removed the share (it expired, or another device revoked it): the
// link is off, so the revoke succeeds and the note is no longer shared.
TEST_F(ShareCommands, RevokingAShareTheServiceNoLongerHasCountsAsRevoked) {
  struct Case {
    const char *name;
    int status;
    const char *body;
  };
  // These statuses are checked before the body: {"code":"notFound"} with a 404 is not passed on as
  // an error, although the same kind of body with a 500 would be.
  const Case cases[] = {
      {"404", 404, ""}, {"404 with its own code", 404, R"({"code":"notFound"})"}, {"410", 410, ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    shared_as("s1", "https://share.example/1");
    cloud.reply("DELETE", "/v1/shares/s1", reply(c.status, c.body));
    const Answer answer = revoke();
    EXPECT_TRUE(answer.ok) << answer.json;
    EXPECT_EQ(answer.json, "null");
    EXPECT_EQ(row(), "");
    EXPECT_TRUE(revoke_queue().empty());
  }
}

// Without a token the commands stop before sending anything, so the row stays as it was. Status
// still shows the link, since that comes from the row and not from the service.
TEST_F(ShareCommands, SignedOutPublishAndRevokeRefuseAndStatusKeepsTheLink) {
  shared_as("s1", "https://share.example/1");
  signed_in(false);
  EXPECT_EQ(publish().json, R"({"code":"signedOut"})");
  EXPECT_EQ(revoke().json, R"({"code":"signedOut"})");
  EXPECT_EQ(status().json, R"({"url":"https://share.example/1","views":null})");
  EXPECT_TRUE(cloud.requests().empty());
  EXPECT_EQ(row(), "s1 https://share.example/1");
}

// The drafts lack "name", give it as a number, or are a string instead of an object. The last call
// has a good draft but no noteId. The refusal's text is left open; what counts is that nothing was
// sent.
TEST_F(ShareCommands, ADraftWithAMissingOrNonTextMemberIsRefusedBeforeAnyRequest) {
  for (const char *draft :
       {R"({"title":"T","date":"2026-03-04","notes":"N"})",
        R"({"title":"T","date":"2026-03-04","notes":"N","name":7})", R"("x")"}) {
    SCOPED_TRACE(draft);
    EXPECT_FALSE(run("share_publish", fmt::format(R"({{"noteId":7,"draft":{}}})", draft)).ok);
  }
  EXPECT_FALSE(run("share_publish", fmt::format(R"({{"draft":{}}})", kDraft)).ok);
  EXPECT_TRUE(cloud.requests().empty());
}

} // namespace
} // namespace tessaly::commands
