// TLS is verified: a loopback HTTPS server whose certificate no system authority signed is
// refused before anything is sent, and the refusal counts as no connection.
#include "src/cloud/api/api.h"

#include "src/cloud/perf/perf.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <thread>

namespace tessaly::cloud::api {
namespace {

// A short-lived certificate is made with the openssl command and served from a second thread to a
// client with default settings. The call must end as Offline, with the handler's counter at zero
// and one failed connect in the log.
TEST(Tls, SelfSignedCertificateIsRefused) {
  testing::TempDir dir;
  const std::string key = (dir / "key.pem").string();
  const std::string cert = (dir / "cert.pem").string();
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
      key + "' -out '" + cert + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);

  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  std::atomic<int> served{0};
  server.Post(".*", [&](const httplib::Request &, httplib::Response &res) {
    ++served;
    res.set_content("{}", "application/json");
  });
  // Binding before the thread starts makes the port known here.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });

  testing::LogCapture log;
  {
    auto api = new_api_at("https://127.0.0.1:" + std::to_string(port), "");
    ASSERT_TRUE(api.has_value());
    set_cloud_enabled(*api, true);
    const auto sent = post_with_note_id(*api, "token", "/v1/notes/ask", 0, {});
    ASSERT_FALSE(sent.has_value());
    EXPECT_EQ(sent.error(), CloudError::offline());
  }
  // The server is stopped and its thread joined before the counter is read, so no handler can
  // still be running.
  server.stop();
  thread.join();
  EXPECT_EQ(served.load(), 0);
  const auto lines = log.texts(cloud::perf::kPerfTarget);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(lines[0], std::regex(R"(perf: net_connect connect_ms=\d+\.\d ok=0)")))
      << lines[0];
}

} // namespace
} // namespace tessaly::cloud::api
