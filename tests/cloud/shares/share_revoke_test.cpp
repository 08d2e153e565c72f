// The share-revoke sweep against a real HTTP server on the loopback interface.
#include "src/cloud/shares/share_revoke.h"

#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tessaly::cloud::shares {
namespace {

using tessaly::testing::ScriptedReply;
using tessaly::testing::TestHttpServer;

// The store's queue, in memory: a set of ids.
struct Queue {
  // An ordered set, so queued() gives the ids sorted and the tests can compare them with a fixed
  // list whatever order they were added in.
  std::set<std::string> ids;
  // list hands out a copy of the ids, so the sweep can remove entries while it walks the copy.
  // Both functions hold a pointer to this Queue, which must therefore stay alive and in place as
  // long as the view is used.
  RevokeQueue view() {
    return {[this] { return std::vector<std::string>(ids.begin(), ids.end()); },
            [this](const std::string &id) { ids.erase(id); }};
  }
};

std::vector<std::string> queued(const Queue &queue) {
  return {queue.ids.begin(), queue.ids.end()};
}

std::unique_ptr<Queue> store_with_queue(std::initializer_list<const char *> values) {
  auto queue = std::make_unique<Queue>();
  for (const char *id : values)
    queue->ids.insert(id);
  return queue;
}

ScriptedReply status(int code) {
  ScriptedReply reply;
  reply.status = code;
  return reply;
}

// Every id but "." and ".." is sent as one path segment; an id that fails stays queued. The log
// tells what happened without the ids, which name the user's shared links.
TEST(ShareRevokeSweep, RevokesGoneSharesKeepsFailuresAndRefusesOnlyDotSegments) {
  TestHttpServer server;
  // The server records each path decoded.
  for (const char *id : {"zq-ok", "zq e f?", "zq/slash", "zq..dots", "..."})
    server.reply("DELETE", std::string("/v1/shares/") + id, status(204));
  // 404 and 410 mean that the share no longer exists, which is what the revoke was after, so these
  // ids leave the queue just as the ones answered with 204 do.
  server.reply("DELETE", "/v1/shares/zq-404", status(404));
  server.reply("DELETE", "/v1/shares/zq-410", status(410));
  server.reply("DELETE", "/v1/shares/zq-500", status(500));
  server.reply("DELETE", "/v1/shares/zq-503", status(503));
  auto store = store_with_queue({"zq-ok", "zq-500", "zq-404", "zq-410", "zq e f?", "zq/slash", "..",
                                 ".", "zq..dots", "...", "zq-503"});
  HttpShareRevoker revoker(server.base_url(), [] { return std::string("tok"); });
  tessaly::testing::LogCapture log;

  auto report = sweep_share_revokes(store->view(), revoker);

  // Eleven ids were queued. Revoked are the five answered with 204 plus the 404 and the 410,
  // failed are the 500 and the 503, and dropped are "." and "..", which get no request. That
  // leaves nine requests below.
  EXPECT_EQ(report.revoked, 7);
  EXPECT_EQ(report.failed, 2);
  EXPECT_EQ(report.dropped, 2);
  EXPECT_FALSE(report.stopped_offline);
  std::vector<std::string> paths;
  for (const auto &request : server.requests()) {
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(request.header("Authorization"), "Bearer tok");
    paths.push_back(request.path);
  }
  // Sorted before the comparison, so the order in which the sweep sends its requests is left open.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<std::string>{
                       "/v1/shares/...", "/v1/shares/zq e f?", "/v1/shares/zq-404",
                       "/v1/shares/zq-410", "/v1/shares/zq-500", "/v1/shares/zq-503",
                       "/v1/shares/zq-ok", "/v1/shares/zq..dots", "/v1/shares/zq/slash"}));
  // Only the failures wait for another sweep. The two dropped ids are gone as well; they can't be
  // sent, so keeping them would only bring them up again each time.
  EXPECT_EQ(queued(*store), (std::vector<std::string>{"zq-500", "zq-503"}));
  EXPECT_FALSE(log.messages(LogLevel::Warn).empty());
  // The ids that aren't made of dots alone start with "zq", so one search covers them both in the
  // messages about failures and in the rest of the log.
  EXPECT_FALSE(log.contains("zq")) << log.all();
}

TEST(ShareRevokeSweep, OfflineStopsTheSweepAndKeepsTheRest) {
  auto store = store_with_queue({"zq-a", "zq-b"});
  tessaly::testing::LogCapture log;
  // Nothing listens on port 1 of the loopback interface: the connection is refused.
  HttpShareRevoker offline("http://127.0.0.1:1", [] { return std::string("tok"); });
  auto report = sweep_share_revokes(store->view(), offline);
  EXPECT_TRUE(report.stopped_offline);
  // Being offline says nothing about a share, so the id that met the refused connection counts
  // neither as revoked nor as failed.
  EXPECT_EQ(report.revoked + report.failed, 0);
  EXPECT_EQ(queued(*store), (std::vector<std::string>{"zq-a", "zq-b"}));
  EXPECT_FALSE(log.contains("zq")) << log.all();

  TestHttpServer server;
  // Without a token the sweep ends the same way as without a network, and before a request goes
  // out. The queue still holds both ids from the first sweep, so there is work it could have
  // tried.
  HttpShareRevoker signed_out(server.base_url(), [] { return std::optional<std::string>(); });
  EXPECT_TRUE(sweep_share_revokes(store->view(), signed_out).stopped_offline);
  EXPECT_TRUE(server.requests().empty());
}

TEST(ShareRevokeSweep, PathIsOneEncodedSegment) {
  struct Case {
    std::string id;
    std::optional<std::string> path;
  };
  // The percent sign is encoded too, so an id holding "%2F" becomes "%252F" and can't be decoded
  // into a slash. Characters outside ASCII are encoded byte by byte, two for the one in this
  // table. "../x" is allowed because its slash is encoded, which leaves one segment that isn't
  // "..". An empty id would address the collection itself and so has no path.
  const Case cases[] = {{"abc-_.~1", "/v1/shares/abc-_.~1"},
                        {"a b", "/v1/shares/a%20b"},
                        {"a%2F", "/v1/shares/a%252F"},
                        {"a?b#c", "/v1/shares/a%3Fb%23c"},
                        {"\xC3\xA9", "/v1/shares/%C3%A9"},
                        {"a/b", "/v1/shares/a%2Fb"},
                        {"../x", "/v1/shares/..%2Fx"},
                        {"a..b", "/v1/shares/a..b"},
                        {"...", "/v1/shares/..."},
                        {"..", std::nullopt},
                        {".", std::nullopt},
                        {"", std::nullopt}};
  for (const auto &c : cases)
    EXPECT_EQ(share_path(c.id), c.path) << c.id;
}

} // namespace
} // namespace tessaly::cloud::shares
