// The cloud client against a real HTTP server on 127.0.0.1: the headers that go out, the Cloud
// switch, the error kinds of each failure, connection reuse seen in the connect timing lines,
// and a log that never shows a token.
#include "src/cloud/api/api.h"

#include "src/cloud/perf/perf.h"
#include "tests/support/http_server.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>
#include <thread>

namespace tessaly::cloud::api {
namespace {

using namespace std::chrono_literals;
using tessaly::testing::LogCapture;
using tessaly::testing::RecordedRequest;
using tessaly::testing::ScriptedReply;
using tessaly::testing::TestHttpServer;

// Scripts a reply per method and path, sends through the client, then checks both the returned
// value and the requests the server recorded. The builders below make a reply that is immediate,
// delayed or cut off, and an Api that is either switched off or ready to send with a fixed token.
// Failed connections need no script: a port just released refuses them, and a listener with a full
// queue leaves them hanging. Tests that look at log lines create the LogCapture before the
// requests or calls whose lines they check.
ScriptedReply answer(std::string body, int status = 200) {
  ScriptedReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// A request whose total limit is shorter than `delay` runs out of time although its connection was
// made.
ScriptedReply stalled(std::string body, std::chrono::milliseconds delay) {
  ScriptedReply reply = answer(std::move(body));
  reply.delay = delay;
  return reply;
}

// The body is announced but not delivered in full, so the client sees a transfer that ends early
// instead of a refused connection.
ScriptedReply dropped(std::string body) {
  ScriptedReply reply = answer(std::move(body));
  reply.drop = true;
  return reply;
}

// The switch is still off in the result, so a test that goes through api_post or post_with_note_id
// has to call set_cloud_enabled first.
Api make_api(const std::string &base, std::string screen = {},
             HttpSettings settings = api_http_settings()) {
  auto api = new_api_at(base, std::move(screen), std::move(settings));
  EXPECT_TRUE(api.has_value());
  return std::move(*api);
}

// The token source returns a constant, so no sign-in is needed. post_with_note_id takes its token
// as an argument instead, and callers pass the same string where they compare the Authorization
// header.
Api enabled_api(const TestHttpServer &server) {
  Api api = make_api(server.base_url());
  set_cloud_enabled(api, true);
  api.access_token = [] { return Result<std::string, TokenUnavailable>("token-abc"); };
  return api;
}

// Header names are case-insensitive in HTTP, so they are lowered before comparison. The set folds
// repeated names into one, so a test that cares about repeats must count them in request.headers.
std::set<std::string> header_names(const RecordedRequest &request) {
  std::set<std::string> names;
  for (const auto &[name, value] : request.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    names.insert(lower);
  }
  return names;
}

// A local port on which nothing listens: bound once, then released.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero here, which asks the kernel to pick a free one.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
  socklen_t length = sizeof address;
  // bind does not write the chosen port back, so it is read here while the socket is still open.
  getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

// A listener that never accepts, with its queue filled, so a new connection's handshake is
// never answered and the attempt runs into the connect time-out.
class BlackHole {
public:
  BlackHole() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    // A backlog of 0 keeps the queue as short as possible. Linux still lets one finished
    // connection wait in it, so three fillers are enough to fill it.
    listen(listener_, 0);
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    for (int i = 0; i < 3; ++i) {
      // Non-blocking, because a filler that finds the queue full would otherwise hold up the
      // constructor. Its connect returns at once with the handshake pending, which is why the
      // result is not checked.
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
      // Held until the destructor, so no filler is closed while a test still relies on the full
      // queue.
      fillers_.push_back(fd);
    }
    std::this_thread::sleep_for(50ms); // let the queued handshakes settle
  }
  ~BlackHole() {
    for (int fd : fillers_)
      close(fd);
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// Header names are compared as whole sets, so a header added by the HTTP library fails the test
// just as a missing one does. The requests are sent one after another, so entry i of `expected`
// belongs to recorded request i.
TEST(ApiRequests, CarryExactlyTheClientHeaderAndTheirOwn) {
  TestHttpServer server;
  server.reply("POST", "/v1/notes/cleanup", answer(R"({"lines":[]})"));
  server.reply("GET", "/v1/shares", answer("[]"));
  Api api = enabled_api(server);

  ASSERT_TRUE(post_with_note_id(api, "token-abc", "/v1/notes/cleanup", -42, {{"a", 1}}));
  // No reply is scripted for this path, yet a value must come back: post_with_note_id hands over
  // the server's answer whatever its status, while send_api_request turns the 404 of the
  // unscripted PUT below into an error.
  ASSERT_TRUE(post_with_note_id(api, "token-abc", "/v1/notes/ask", 0, nlohmann::json::object())
                  .has_value());
  ASSERT_TRUE(send_api_request(api, {HttpMethod::Get, "/v1/shares", std::nullopt}));
  ASSERT_TRUE(send_api_request(api, {HttpMethod::Put, "/v1/shares/s1", nlohmann::json{{"x", 1}}})
                  .error()
                  .status == 404);
  warm_up_api(api);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  // These go out even with the warm-up HEAD, whose own set is empty: it carries no token although
  // one is available.
  const std::set<std::string> transport = {"host", "accept", "x-brevant-client"};
  struct Expected {
    std::string method, path;
    std::set<std::string> own;
  };
  const std::vector<Expected> expected = {
      {"POST",
       "/v1/notes/cleanup",
       {"authorization", "x-note-id", "content-type", "content-length"}},
      {"POST", "/v1/notes/ask", {"authorization", "x-note-id", "content-type", "content-length"}},
      {"GET", "/v1/shares", {"authorization"}},
      {"PUT", "/v1/shares/s1", {"authorization", "content-type", "content-length"}},
      {"HEAD", "/", {}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto &request = requests[i];
    EXPECT_EQ(request.method, expected[i].method);
    EXPECT_EQ(request.path, expected[i].path);
    std::set<std::string> names = transport;
    names.insert(expected[i].own.begin(), expected[i].own.end());
    EXPECT_EQ(header_names(request), names) << request.method << " " << request.path;
    EXPECT_EQ(request.header("x-brevant-client"), "desktop/1.5.5");
    // The set comparison cannot see a repeated header, so the single occurrence is checked
    // separately.
    EXPECT_EQ(request.headers.count("x-brevant-client"), 1u);
    if (expected[i].own.count("authorization")) {
      EXPECT_EQ(request.header("Authorization"), "Bearer token-abc");
    }
    if (expected[i].own.count("content-type")) {
      EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
  }
  // The note id is sent as signed decimal text, and an id of 0 is still sent rather than taken as
  // absent.
  EXPECT_EQ(requests[0].header("X-Note-Id"), "-42");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  EXPECT_EQ(requests[1].header("X-Note-Id"), "0");
  EXPECT_EQ(requests[3].body, R"({"x":1})");
}

TEST(ApiRequests, BuiltInAddressesComeFromTheBuild) {
  EXPECT_FALSE(built_api_base_url().empty());
  // Base and path are joined as they are, and paths start with a slash, so a slash at the end of
  // the base would double it.
  EXPECT_NE(built_api_base_url().back(), '/');
  auto api = new_api();
  ASSERT_TRUE(api.has_value());
  EXPECT_EQ(api->base_address, built_api_base_url());
  EXPECT_EQ(api->screen_stream_address, built_screen_stream_url());
  EXPECT_FALSE(cloud_enabled(*api)); // the switch starts off
}

TEST(CloudSwitch, OffSendsNothingAndAnswersCloudOff) {
  TestHttpServer server;
  server.reply("POST", "/v1/notes/ask", answer("{}"));
  // The stream address is configured so that the second api_post below is turned down by the
  // switch and not because its address is unknown.
  Api api = make_api(server.base_url(), server.base_url() + "/stream");
  EXPECT_FALSE(cloud_enabled(api));
  EXPECT_FALSE(api_post(api, "/v1/notes/ask").has_value());
  EXPECT_FALSE(api_post(api, server.base_url() + "/stream").has_value());
  warm_up_api(api);
  const auto off = post_with_note_id(api, "t", "/v1/notes/ask", 1, {});
  ASSERT_FALSE(off.has_value());
  EXPECT_EQ(off.error(), CloudError::cloud_off());
  EXPECT_TRUE(server.requests().empty());

  // The switch is shared by copies; the writer learns the previous value.
  const Api copy = api;
  EXPECT_FALSE(set_cloud_enabled(api, true));
  EXPECT_TRUE(set_cloud_enabled(api, true));
  EXPECT_TRUE(cloud_enabled(copy));
  // The copy was made while the switch was off, so its HEAD shows that it reads the current value
  // and not one taken when it was copied.
  warm_up_api(copy);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "HEAD");
}

// A boolean cloudEnabled decides. Without one, a false cloudCleanup turns the Cloud off, and with
// neither it starts on. So "no" with cloudCleanup false gives false through the second key, while
// a lone 0 is not a boolean and gives true.
TEST(CloudSwitch, FirstValueFromTheSettings) {
  struct Case {
    std::optional<nlohmann::json> settings;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {nlohmann::json::object(), true},
      {nlohmann::json{{"cloudEnabled", false}}, false},
      {nlohmann::json{{"cloudEnabled", true}, {"cloudCleanup", false}}, true},
      {nlohmann::json{{"cloudCleanup", false}}, false},
      {nlohmann::json{{"cloudEnabled", "no"}, {"cloudCleanup", false}}, false},
      {nlohmann::json{{"cloudEnabled", 0}}, true},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cloud_switch_from_settings(c.settings), c.enabled) << *c.settings;

  // Unreadable settings differ from empty ones: an empty object starts enabled, a missing value
  // starts disabled with a warning. The capture begins after the table, so the single record
  // belongs to this call.
  LogCapture log;
  EXPECT_FALSE(cloud_switch_from_settings(std::nullopt));
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, LogLevel::Warn);
  EXPECT_EQ(records[0].text, "cloud: settings.json unreadable, Cloud starts disabled");
}

// Two forms are accepted: a path with a leading slash, appended to the base unchanged, or the
// exact screen stream address, used as it stands. One more slash at the end of that address makes
// it match neither form, so there is no request.
TEST(CloudSwitch, RequestAddresses) {
  struct Case {
    std::string base, screen, path;
    std::optional<std::string> url;
  };
  const std::vector<Case> cases = {
      {"https://api.example", "", "/v1/notes/finalize", "https://api.example/v1/notes/finalize"},
      {"https://api.example/", "", "/v1/notes/finalize", "https://api.example//v1/notes/finalize"},
      {"https://api.example", "", "", std::nullopt},
      {"https://api.example", "", "v1/notes/ask", std::nullopt},
      {"https://api.example", "https://s.example/x", "https://s.example/x", "https://s.example/x"},
      {"https://api.example", "https://s.example/x", "https://s.example/x/", std::nullopt},
      {"https://api.example", "https://s.example/x", "", std::nullopt},
  };
  for (const auto &c : cases) {
    Api api = make_api(c.base, c.screen);
    set_cloud_enabled(api, true);
    const auto request = api_post(api, c.path);
    ASSERT_EQ(request.has_value(), c.url.has_value()) << c.path;
    if (request) {
      EXPECT_EQ(request->url, *c.url);
      EXPECT_EQ(request->method, HttpMethod::Post);
    }
  }
}

// The dividing line is the connection. If none was made, by refusal or by connect time-out, the
// error is Offline; once one exists, a failure is Other and keeps the transport's text.
TEST(CloudErrors, TransferFailuresMapToTheirKinds) {
  TestHttpServer server;
  // The 800 ms delay outlasts the 200 ms limit of its case, so time runs out while waiting for the
  // answer, after the connect.
  server.reply("POST", "/v1/notes/slow", stalled("{}", 800ms));
  server.reply("POST", "/v1/notes/drop", dropped("never sent"));
  server.reply("POST", "/v1/notes/ask", answer("<html>oops</html>"));
  BlackHole hole;
  HttpSettings quick = api_http_settings();
  // Far below the 5 s total limit of the black hole case, so the connect limit is the one that
  // ends it. If the total limit came first, the case would test something else.
  quick.connect_timeout = 300ms;

  struct Case {
    std::string name;
    std::string base;
    std::string path;
    std::chrono::milliseconds limit;
    CloudErrorKind kind;
    std::string text_prefix;
  };
  const std::vector<Case> cases = {
      {"refused", "http://127.0.0.1:" + std::to_string(closed_port()), "/v1/notes/ask", 5s,
       CloudErrorKind::Offline, ""},
      {"connect time-out", hole.url(), "/v1/notes/ask", 5s, CloudErrorKind::Offline, ""},
      {"total time-out", server.base_url(), "/v1/notes/slow", 200ms, CloudErrorKind::Other,
       "Operation timed out after"},
      {"dropped body", server.base_url(), "/v1/notes/drop", 5s, CloudErrorKind::Other,
       "transfer closed with"},
  };
  for (const auto &c : cases) {
    Api api = make_api(c.base, "", quick);
    set_cloud_enabled(api, true);
    auto request = api_post(api, c.path);
    ASSERT_TRUE(request.has_value());
    const auto sent = api.client.send(request->time_limit(c.limit));
    ASSERT_FALSE(sent.has_value()) << c.name;
    const CloudError error = cloud_error_from_transport(c.path, sent.error());
    EXPECT_EQ(error.kind, c.kind) << c.name << ": " << sent.error().text;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the text holds times and byte counts that vary from run to run.
    EXPECT_EQ(error.text.rfind(c.text_prefix, 0), 0u) << c.name << ": " << error.text;
  }

  // An answer whose body is not the expected JSON.
  Api api = make_api(server.base_url());
  set_cloud_enabled(api, true);
  const auto answer = api.client.send(*api_post(api, "/v1/notes/ask"));
  ASSERT_TRUE(answer.has_value());
  // The transfer itself succeeded, so the failure appears only when the body is decoded. The
  // resulting message names the path and quotes nothing of the body.
  const auto decoded = decode_json_body(*answer);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_EQ(cloud_error_from_transport("/v1/notes/ask", decoded.error()),
            CloudError::other("bad reply from /v1/notes/ask"));
}

TEST(CloudErrors, DebugForms) {
  EXPECT_EQ(debug_string(CloudError::offline()), "Offline");
  EXPECT_EQ(debug_string(CloudError::cloud_off()), "CloudOff");
  EXPECT_EQ(debug_string(CloudError::other("bad reply from /v1/notes/ask")),
            R"(Other("bad reply from /v1/notes/ask"))");
  // The input is say "hi", a backslash and a line break. Each quote, the backslash and the break
  // come out as escapes, so the debug form stays on one line.
  EXPECT_EQ(debug_string(CloudError::other("say \"hi\"\\\n")), R"(Other("say \"hi\"\\\n"))");
}

TEST(SendApiRequest, StatusesAndBodiesGiveTheErrorValue) {
  TestHttpServer server;
  server.reply("GET", "/v1/ok", answer(R"({"done":true})"));
  // A success without a body gives a null JSON value, not an error about a bad reply.
  server.reply("GET", "/v1/empty", answer("", 204));
  server.reply("GET", "/v1/401", answer(R"({"message":"expired"})", 401));
  server.reply("GET", "/v1/403", answer("", 403));
  server.reply("GET", "/v1/500", answer("<html>", 500));
  server.reply("GET", "/v1/503", answer(R"({"code":"maintenance"})", 503));
  server.reply("GET", "/v1/429", answer(R"({"code":7})", 429));
  const Api api = enabled_api(server);

  const auto ok = send_api_request(api, {HttpMethod::Get, "/v1/ok", std::nullopt});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, (nlohmann::json{{"done", true}}));
  const auto empty = send_api_request(api, {HttpMethod::Get, "/v1/empty", std::nullopt});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->body.is_null());

  struct Case {
    std::string path;
    long status;
    nlohmann::json kind;
  };
  // 401 and 403 give signedOut, with a body or without. For the others a text `code` in the body
  // is passed on, as with maintenance; a body that is not JSON, or a code that is a number such as
  // 7, falls back to server.
  const std::vector<Case> cases = {
      {"/v1/401", 401, {{"code", "signedOut"}}}, {"/v1/403", 403, {{"code", "signedOut"}}},
      {"/v1/500", 500, {{"code", "server"}}},    {"/v1/503", 503, {{"code", "maintenance"}}},
      {"/v1/429", 429, {{"code", "server"}}},
  };
  for (const auto &c : cases) {
    const auto failed = send_api_request(api, {HttpMethod::Get, c.path, std::nullopt});
    ASSERT_FALSE(failed.has_value()) << c.path;
    EXPECT_EQ(failed.error().status, c.status);
    EXPECT_EQ(api_error_kind(failed.error().status, failed.error().body), c.kind) << c.path;
  }

  // No answer at all.
  Api offline = make_api("http://127.0.0.1:" + std::to_string(closed_port()));
  // The token source is borrowed from the working Api, so a missing token cannot be the reason for
  // this failure.
  offline.access_token = api.access_token;
  const auto unreachable = send_api_request(offline, {HttpMethod::Get, "/v1/ok", std::nullopt});
  ASSERT_FALSE(unreachable.has_value());
  // Status 0 means that no HTTP answer came. With no body beside it, api_error_kind reads it as
  // network.
  EXPECT_EQ(unreachable.error().status, 0);
  EXPECT_FALSE(unreachable.error().body.has_value());
  EXPECT_EQ(api_error_kind(0, std::nullopt), (nlohmann::json{{"code", "network"}}));
}

TEST(ApiRequests, HeaderWithALineBreakIsNotSent) {
  TestHttpServer server;
  const Api api = enabled_api(server);
  auto request = api_post(api, "/v1/notes/ask");
  // A line break ends a header in HTTP/1.1, so this value would read as two headers. The client
  // has to refuse it before sending, hence the check that the server recorded nothing.
  request->bearer("abc\r\nX-Injected: 1");
  const auto sent = api.client.send(*request);
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().kind, TransportErrorKind::Other);
  EXPECT_TRUE(server.requests().empty());
}

TEST(SendApiRequest, WithoutATokenNothingIsSent) {
  TestHttpServer server;
  Api api = make_api(server.base_url());
  // This Api was given no token source, which counts as signed out.
  const auto signed_out = send_api_request(api, {HttpMethod::Get, "/v1/shares", std::nullopt});
  ASSERT_FALSE(signed_out.has_value());
  EXPECT_EQ(signed_out.error().status, 0);
  EXPECT_EQ(signed_out.error().body, (nlohmann::json{{"code", "signedOut"}}));

  // A token that is only unavailable for now also gives status 0, but without a body. That absence
  // keeps a failed refresh apart from signedOut, so a caller does not take it for a sign-out.
  api.access_token = [] {
    return Result<std::string, TokenUnavailable>(
        tl::unexpect, TokenUnavailable{TokenUnavailable::Why::NotNow, "Refresh failed"});
  };
  const auto not_now = send_api_request(api, {HttpMethod::Get, "/v1/shares", std::nullopt});
  ASSERT_FALSE(not_now.has_value());
  EXPECT_EQ(not_now.error().status, 0);
  EXPECT_FALSE(not_now.error().body.has_value());
  EXPECT_TRUE(server.requests().empty());
}

TEST(ConnectionTiming, NewConnectionsAreTimedAndPooledOnesReused) {
  TestHttpServer server;
  server.reply("GET", "/v1/ok", answer("{}"));
  LogCapture log;
  {
    const Api api = enabled_api(server);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(send_api_request(api, {HttpMethod::Get, "/v1/ok", std::nullopt}));
    }
  }
  const Api refused = make_api("http://127.0.0.1:" + std::to_string(closed_port()));
  // The Api is const and can still be switched, because the value lives in state shared between
  // copies.
  set_cloud_enabled(refused, true);
  warm_up_api(refused);

  const auto lines = log.texts(cloud::perf::kPerfTarget);
  // One line stands for the first of the three requests, whose connection the other two reuse, and
  // one for the refused warm-up. A third line would mean that a connection was not reused.
  ASSERT_EQ(lines.size(), 2u) << log.all();
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(perf: net_connect connect_ms=\d+\.\d ok=1)")))
      << lines[0];
  EXPECT_TRUE(
      std::regex_match(lines[1], std::regex(R"(perf: net_connect connect_ms=\d+\.\d ok=0)")))
      << lines[1];
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(ConnectionTiming, ConcurrentRequestsShareThePool) {
  TestHttpServer server;
  server.reply("POST", "/v1/notes/polish", answer(R"({"text":"ok"})"));
  const Api api = enabled_api(server);
  LogCapture log;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < 4; ++t) { // as many threads as idle handles are kept
    // `t` is captured by value because the loop changes it while the threads run; it serves as the
    // note id. The counter is shared by reference and is therefore atomic.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const auto reply = post_with_note_id(api, "token-abc", "/v1/notes/polish", t, {});
        if (reply && reply->status == 200) ++answered;
      }
    });
  }
  for (auto &thread : threads)
    thread.join();
  // Four threads with five requests each make 20. At five requests per connection at least 4
  // connects are needed, and without reuse there would be 20, so the bound of 10 tells the two
  // apart.
  EXPECT_EQ(answered.load(), 20);
  // Connections are kept and reused: far fewer connects than requests (the test server ends a
  // connection after five requests).
  EXPECT_LE(log.texts(cloud::perf::kPerfTarget).size(), 10u) << log.all();
}

TEST(ApiLog, NoTokenOrReplyBodyEverReachesTheLog) {
  // The middle part is also searched for on its own below, so a token logged in shortened form is
  // found too.
  const std::string bearer = "eyJhbGciOiJSUzI1NiJ9.bearer-secret.sig";
  const std::string reply_tokens =
      R"({"id_token":"id-secret-123","access_token":"access-secret-456","refresh_token":"refresh-secret-789"})";
  TestHttpServer server;
  // The scripted replies cover a success, a 401, a 500 and a cut-off body, each with tokens in it,
  // so the success path and several error paths get the chance to log one.
  server.reply("POST", "/v1/notes/finalize", answer(reply_tokens));
  server.reply("GET", "/v1/user/work-email", answer(reply_tokens, 401));
  server.reply("POST", "/v1/notes/ask", answer(reply_tokens, 500));
  server.reply("POST", "/v1/notes/drop", dropped(reply_tokens));
  LogCapture log;
  {
    Api api = make_api(server.base_url());
    set_cloud_enabled(api, true);
    // The lambda refers to `bearer`, which is declared outside this scope and so outlives the Api.
    api.access_token = [&] { return Result<std::string, TokenUnavailable>(bearer); };
    (void)post_with_note_id(api, bearer, "/v1/notes/finalize", 3, {{"token", bearer}});
    (void)post_with_note_id(api, bearer, "/v1/notes/ask", 3, {});
    (void)post_with_note_id(api, bearer, "/v1/notes/drop", 3, {});
    (void)send_api_request(api, {HttpMethod::Get, "/v1/user/work-email", std::nullopt});
    (void)send_api_request(api, {HttpMethod::Post, "/v1/feedback", nlohmann::json{{"t", bearer}}});
    warm_up_api(api);
  }
  // A failed connection takes another path through error reporting, so it is tried with the token
  // as well.
  Api offline = make_api("http://127.0.0.1:" + std::to_string(closed_port()));
  set_cloud_enabled(offline, true);
  (void)post_with_note_id(offline, bearer, "/v1/notes/finalize", 3, {});

  const std::string all = log.all();
  EXPECT_NE(all.find("net_connect"), std::string::npos); // the capture did see the client
  // "Bearer " with its space would reveal a logged Authorization header even if the token after it
  // had been cut out.
  for (const std::string &secret : {bearer, std::string("bearer-secret"),
                                    std::string("id-secret-123"), std::string("access-secret-456"),
                                    std::string("refresh-secret-789"), std::string("Bearer ")}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in:\n" << all;
  }
}

} // namespace
} // namespace tessaly::cloud::api
