// The share-revoke sweep against a real HTTP server on the loopback interface.
#include "src/notes_store/share_revoke.h"

#include "tests/notes_store/store_fixture.h"
#include "tests/support/http_server.h"

#include <gtest/gtest.h>

namespace tessaly::notes_store {
namespace {

using namespace testing;
using tessaly::testing::ScriptedReply;
using tessaly::testing::TestHttpServer;

// The lock is held in a local until the rows are read. Sorting by id lets the tests compare with a
// fixed list.
std::vector<std::string> queued(NotesStore &store) {
  auto locked = store.lock();
  return column<std::string>(locked.db(), "SELECT share_id FROM share_revokes ORDER BY share_id");
}

// Takes the rows as SQL text, such as "('a'), ('b')", which is joined to the INSERT as it stands.
std::unique_ptr<NotesStore> store_with_queue(const std::string &values) {
  auto store = std::make_unique<NotesStore>(fresh_db());
  // The temporary lock ends with this statement, so the store is returned unlocked and the sweep
  // can lock it.
  exec(store->lock().db(), "INSERT INTO share_revokes VALUES " + values);
  return store;
}

ScriptedReply status(int code) {
  ScriptedReply reply;
  reply.status = code;
  return reply;
}

// Eight ids cover three outcomes: a, c, d and "e f?" are revoked, b and g fail, and "x/y" and ".."
// are dropped without a request.
TEST(ShareRevokeSweep, RevokesGoneSharesSkipsFailuresAndDropsUnsafeIds) {
  TestHttpServer server;
  server.reply("DELETE", "/v1/shares/a", status(204));
  server.reply("DELETE", "/v1/shares/b", status(500));
  // 404 and 410 mean the share is already gone, which is what a revoke wants, so they count as
  // revoked along with 200 and 204.
  server.reply("DELETE", "/v1/shares/c", status(404));
  server.reply("DELETE", "/v1/shares/d", status(410));
  server.reply("DELETE", "/v1/shares/e f?", status(200)); // the server records it decoded
  server.reply("DELETE", "/v1/shares/g", status(503));
  auto store = store_with_queue("('a'), ('b'), ('c'), ('d'), ('e f?'), ('x/y'), ('..'), ('g')");
  HttpShareRevoker revoker(server.base_url(), [] { return std::string("tok"); });

  auto report = sweep_share_revokes(*store, revoker);

  EXPECT_EQ(report.revoked, 4);
  EXPECT_EQ(report.failed, 2);
  EXPECT_EQ(report.dropped, 2);
  // An error status is still an answer from the server: after b's 500 the sweep goes on to the
  // other ids.
  EXPECT_FALSE(report.stopped_offline);
  for (const auto &request : server.requests()) {
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    EXPECT_EQ(request.path.find(".."), std::string::npos);
  }
  // Eight queued less two dropped; a failed id is not tried again within the same sweep.
  EXPECT_EQ(server.requests().size(), 6u);
  // Only failures stay for a later sweep. Dropped ids leave the queue too, or they would come back
  // each time.
  EXPECT_EQ(queued(*store), (std::vector<std::string>{"b", "g"}));
}

TEST(ShareRevokeSweep, OfflineStopsTheSweepAndKeepsTheRest) {
  auto store = store_with_queue("('a'), ('b')");
  // Nothing listens on port 1 of the loopback interface: the connection is refused.
  HttpShareRevoker offline("http://127.0.0.1:1", [] { return std::string("tok"); });
  auto report = sweep_share_revokes(*store, offline);
  EXPECT_TRUE(report.stopped_offline);
  // A refused connection counts as neither outcome, so being offline is not mistaken for a failed
  // revoke.
  EXPECT_EQ(report.revoked + report.failed, 0);
  EXPECT_EQ(queued(*store), (std::vector<std::string>{"a", "b"}));

  TestHttpServer server;
  // No token stops the sweep as being offline does, before a request goes out. Both rows are still
  // queued from the first sweep, so an empty queue can't be the reason.
  HttpShareRevoker signed_out(server.base_url(), [] { return std::optional<std::string>(); });
  EXPECT_TRUE(sweep_share_revokes(*store, signed_out).stopped_offline);
  EXPECT_TRUE(server.requests().empty());
}

TEST(ShareRevokeSweep, PathIsOneEncodedSegment) {
  struct Case {
    std::string id;
    // nullopt stands for an id that can't be one path segment: one with a slash, one with two dots
    // in a row, or an empty one.
    std::optional<std::string> path;
  };
  // Letters, digits and "-_.~" stay; other bytes are encoded one by one, so the two bytes of é
  // become %C3%A9. The percent sign is encoded as well: "a%2F" gives "a%252F", which decodes to
  // the id itself and not to a slash.
  const Case cases[] = {{"abc-_.~1", "/v1/shares/abc-_.~1"},
                        {"a b", "/v1/shares/a%20b"},
                        {"a%2F", "/v1/shares/a%252F"},
                        {"a?b#c", "/v1/shares/a%3Fb%23c"},
                        {"\xC3\xA9", "/v1/shares/%C3%A9"},
                        {"a/b", std::nullopt},
                        {"..", std::nullopt},
                        {"a..b", std::nullopt},
                        {"", std::nullopt}};
  for (const auto &c : cases)
    EXPECT_EQ(share_path(c.id), c.path) << c.id;
}

} // namespace
} // namespace tessaly::notes_store
