// The client's streamed answers against a real HTTP server on the loopback interface: the sink
// gets the status before the body, redirects are followed when asked, and a sink error or a
// cancel stops the transfer with its own cause.
#include "src/cloud/api/http_client.h"

#include "tests/support/http_server.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <limits>

namespace tessaly::cloud::api {
namespace {

using tessaly::testing::ScriptedReply;
using tessaly::testing::TestHttpServer;

struct Collected {
  std::vector<std::string> events; // "start 200", then "chunk" per chunk
  std::string body;
  BodySink sink() {
    return {[this](long status) -> Status {
              events.push_back("start " + std::to_string(status));
              return {};
            },
            [this](std::string_view chunk) -> Status {
              events.push_back("chunk");
              body.append(chunk);
              return {};
            },
            {}};
  }
};

HttpClient client() {
  auto built = HttpClient::build(standalone_settings(std::chrono::seconds(5)));
  EXPECT_TRUE(built);
  return std::move(*built);
}

TEST(HttpStream, TheStatusComesFirstThenTheBodyAfterRedirects) {
  TestHttpServer server;
  const std::string file(300'000, 'm');
  ScriptedReply moved;
  moved.status = 302;
  moved.headers = {{"Location", "/file"}};
  server.reply("GET", "/old", moved);
  ScriptedReply found;
  found.status = 206;
  found.body = file;
  server.reply("GET", "/file", found);
  ScriptedReply empty;
  empty.status = 204;
  server.reply("GET", "/empty", empty);

  HttpRequest request;
  request.url = server.base_url() + "/old";
  request.follow_redirects = true;
  Collected got;
  auto streamed = client().stream(request, got.sink());
  ASSERT_TRUE(streamed) << streamed.error().text;
  EXPECT_EQ(*streamed, 206);
  ASSERT_GE(got.events.size(), 2u);
  EXPECT_EQ(got.events.front(), "start 206");
  EXPECT_EQ(got.body, file);

  // Not asked to follow, the redirect is the answer.
  request.follow_redirects = false;
  Collected unfollowed;
  EXPECT_EQ(client().stream(request, unfollowed.sink()).value_or(0), 302);

  // An answer without a body still starts.
  request.url = server.base_url() + "/empty";
  Collected nothing;
  EXPECT_EQ(client().stream(request, nothing.sink()).value_or(0), 204);
  EXPECT_EQ(nothing.events, std::vector<std::string>{"start 204"});
}

TEST(HttpStream, ASinkErrorOrACancelStopsTheTransfer) {
  TestHttpServer server;
  ScriptedReply reply;
  reply.body = std::string(300'000, 'm');
  server.reply("GET", "/file", reply);
  HttpRequest request;
  request.url = server.base_url() + "/file";

  BodySink refusing{[](long) -> Status { return {}; },
                    [](std::string_view) -> Status { return fail("disk full {}"); },
                    {}};
  auto refused = client().stream(request, refusing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().cause, TransportCause::Stopped);
  EXPECT_EQ(refused.error().text, "disk full {}");

  int starts = 0;
  BodySink cancelled{[&](long) -> Status {
                       ++starts;
                       return {};
                     },
                     [](std::string_view) -> Status { return {}; }, [] { return true; }};
  auto stopped = client().stream(request, cancelled);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().cause, TransportCause::Cancelled);
  EXPECT_EQ(starts, 0);

  request.url = "http://127.0.0.1:1/file"; // nothing listens there
  Collected offline;
  auto unreachable = client().stream(request, offline.sink());
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().cause, TransportCause::Refused);
  EXPECT_EQ(unreachable.error().kind, TransportErrorKind::Connect);
  EXPECT_TRUE(offline.events.empty());
}

// An answer kept in memory has a bound: an endless body (here twice the default bound) stops
// at it with the client's own error instead of taking the memory of the machine.
TEST(HttpSend, AnEndlessBodyStopsAtItsBound) {
  TestHttpServer server;
  ScriptedReply endless;
  endless.pieces = {std::string(64 * 1024, 'e')};
  endless.repeat = 2 * kMostBodyBytes / endless.pieces[0].size();
  server.reply("GET", "/endless", endless);
  ScriptedReply small;
  small.body = std::string(1000, 's');
  server.reply("GET", "/small", small);

  for (const std::size_t bound : {std::size_t{999}, kMostBodyBytes}) {
    SCOPED_TRACE(bound);
    HttpRequest request;
    request.url = server.base_url() + (bound == 999 ? "/small" : "/endless");
    if (bound == 999) request.most_body_bytes = bound;
    auto sent = client().send(request);
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().cause, TransportCause::Stopped);
    EXPECT_EQ(sent.error().text, fmt::format("the answer is longer than {} bytes", bound));
  }
  HttpRequest exact;
  exact.url = server.base_url() + "/small";
  exact.most_body_bytes = 1000;
  auto sent = client().send(exact);
  ASSERT_TRUE(sent) << sent.error().text;
  EXPECT_EQ(sent->body.size(), 1000u);
}

// With the address space bounded, as a program short of memory is, a body that never ends is
// stopped at the bound in words, instead of the reply growing until the allocation fails and
// ends the process.
TEST(HttpSend, AnEndlessBodyEndsInWordsUnderAnAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's shadow memory needs far more address space than any limit allows, and its
  // allocator is not safe to use in a child forked beside the server's threads.
  GTEST_SKIP() << "no address-space limit under AddressSanitizer";
#endif
  TestHttpServer server;
  ScriptedReply endless;
  endless.pieces = {std::string(64 * 1024, 'e')};
  endless.repeat = std::numeric_limits<std::size_t>::max() / 2;
  server.reply("GET", "/endless", endless);
  const std::string url = server.base_url() + "/endless";
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::size_t pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t most = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + (512ull << 20);
    const rlimit limit{.rlim_cur = most, .rlim_max = most};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    HttpRequest request;
    request.url = url;
    auto sent = client().send(request);
    ::_exit(!sent && sent.error().text ==
                         fmt::format("the answer is longer than {} bytes", kMostBodyBytes)
                ? 0
                : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
} // namespace tessaly::cloud::api
