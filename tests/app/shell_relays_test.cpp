// What the started application passes between the native side and its pages: a sign-out by a
// refused refresh told to the pages, the call banner's action, the links the system opened the
// program with, and a failure's error report sent to a loopback cloud with the user's token.
#include "src/app/deep_links.h"
#include "src/cloud/api/api.h"
#include "src/cloud/auth/auth_state.h"
#include "src/cloud/metrics/metric_sink.h"
#include "tests/app/app_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/identity_double.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace tessaly::app {
namespace {

using tessaly::testing::LogCapture;
using tessaly::testing::TestHttpServer;
using testing::App;
using namespace std::chrono_literals;

int focus_requests(App &app) {
  const auto main = app.shell->window("main");
  return main ? main->focus_requests : -1;
}

TEST(ShellRelays, ASignOutReachesThePagesOnceForEachWake) {
  App app;
  ASSERT_TRUE(app.start());
  app.listen("signed-out");
  const auto auth = app.state<cloud::auth::AuthState>();
  ASSERT_TRUE(auth);
  auth->signed_out->notify();
  EXPECT_EQ(app.wait_for_events("signed-out", 1), std::vector<Json>{Json(nullptr)});
  auth->signed_out->notify();
  EXPECT_EQ(app.wait_for_events("signed-out", 2).size(), 2u);
}

TEST(ShellRelays, TheCallBannersActionOnlyWakesTheLoop) {
  App app;
  ASSERT_TRUE(app.start());
  app.shell->run_pending();
  LogCapture log;
  for (const Json &payload : {Json(nullptr), Json{{"action", "start"}}, Json("anything")})
    ASSERT_TRUE(app.shell->invoke_from("main", "plugin:event|emit",
                                       {{"event", "call-banner-action"}, {"payload", payload}}));
  EXPECT_GE(app.shell->run_pending(), 3u);
  EXPECT_TRUE(log.messages().empty());
}

TEST(ShellRelays, TheLinksOfTheFirstStartAreTakenAtSetup) {
  SetupOptions options;
  options.start_arguments = {"tessaly", "brevant://open/note?id=7&code=secret#x", "--verbose",
                             "https://example.com/"};
  LogCapture log;
  App app(std::move(options));
  ASSERT_TRUE(app.start());
  EXPECT_EQ(log.count("deep link: not a sign-in callback: brevant://open/note"), 1u);
  EXPECT_EQ(log.count("secret"), 0u);
  EXPECT_GE(focus_requests(app), 1);
  EXPECT_TRUE(app.shell->window("main")->visible);
}

// The restart after an update starts with this start's arguments: a sign-in callback the
// first start was opened with must not be taken again.
TEST(ShellRelays, ARestartLeavesTheStartsLinksOut) {
  using Arguments = std::vector<std::string>;
  struct Case {
    Arguments given, kept;
  };
  const Case cases[] = {
      {{"tessaly", "brevant://auth/callback?code=c1", "--verbose"}, {"tessaly", "--verbose"}},
      {{"tessaly", "--minimized", "https://example.com/", "brevant://open/note?id=7"},
       {"tessaly", "--minimized", "https://example.com/"}},
      {{"brevant://open", "brevant://open"}, {"brevant://open"}},
      {{"tessaly"}, {"tessaly"}},
      {{}, {}},
  };
  for (const Case &c : cases)
    EXPECT_EQ(restart_arguments(c.given), c.kept) << ::testing::PrintToString(c.given);
}

TEST(ShellRelays, ADeepLinkListThatIsNotOneOfLinksDoesNothing) {
  App app;
  ASSERT_TRUE(app.start());
  const int before = focus_requests(app);
  EXPECT_EQ(before, 0) << "a start without links does not focus the window";
  LogCapture log;
  for (const Json &payload :
       {Json("brevant://open"), Json::array({"brevant://open", 7}), Json::array({"not a link"}),
        Json::object({{"url", "brevant://open"}})})
    on_deep_link_event(*app.shell, *app.host, payload);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(focus_requests(app), before);

  // A sign-in callback goes to the sign-in alone: the window is left as it is and later links
  // are not looked at.
  on_deep_link_event(*app.shell, *app.host,
                     Json::array({"https://example.com/", "brevant://Auth/callback/?code=c&state=s",
                                  "brevant://open/other"}));
  EXPECT_EQ(log.count("deep link: not a sign-in callback"), 0u);
  EXPECT_EQ(focus_requests(app), before);
}

TEST(ShellRelays, AFailureIsReportedToTheCloudOnceSignedInWithTheUsersToken) {
  TestHttpServer cloud;
  App app;
  ASSERT_TRUE(app.start());
  const auto api = app.state<cloud::api::Api>();
  const auto auth = app.state<cloud::auth::AuthState>();
  ASSERT_TRUE(api && auth);
  api->base_address = cloud.base_url();
  cloud::auth::load_saved_sign_in(*auth);
  // Signed out: the failure stays on the device without using up its stage's turn.
  const auto &sink = *app.state<cloud::MetricSink>();
  sink("parakeet", cloud::metric::AppError{cloud::MetricStage::Polish, 500, {}});
  const std::string token = tessaly::testing::IdentityDouble::id_token({{"sub", "u-1"}});
  {
    std::unique_lock lock(auth->session_lock);
    auth->session = cloud::auth::AuthTokens{token, "access", "refresh", auth->now() + 3600};
  }
  sink("parakeet", cloud::metric::AppError{cloud::MetricStage::Polish, 502, {}});
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (cloud.requests_to("/v1/app/errors").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  const auto sent = cloud.requests_to("/v1/app/errors");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + token);
  const Json body = Json::parse(sent[0].body);
  EXPECT_EQ(body["message"], "polish");
  EXPECT_EQ(body["context"], (Json{{"status", 502}, {"attempt", nullptr}}));
}

} // namespace
} // namespace tessaly::app
