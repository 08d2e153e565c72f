// The Linux opener against a stand-in xdg-open on PATH that stays running until the test lets it
// end, as xdg-open does when it runs a freshly started browser itself: the call returns at once,
// and a failure that comes later is logged and told.
#include "src/platform/linux/xdg_opener.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <future>

namespace tessaly::platform::linux_backend {
namespace {

using namespace std::chrono_literals;
using tessaly::testing::LogCapture;
using tessaly::testing::ScopedEnv;
using tessaly::testing::TempDir;

TEST(XdgOpener, ReturnsWhileTheHandlerRunsAndHearsItsLaterFailure) {
  TempDir dir;
  const auto bin = dir / "bin";
  std::filesystem::create_directories(bin);
  const auto release = dir / "release";
  ASSERT_EQ(::mkfifo(release.c_str(), 0600), 0);
  // Notes what it was given, then waits for the test to hand it its exit status.
  tessaly::testing::write_file(
      bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" + (dir / "opened").string() +
                            "'\nread -r status < '" + release.string() + "'\nexit \"$status\"\n");
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", bin.string());
  LogCapture log;
  const auto opener = make_xdg_opener();

  std::promise<Error> failed;
  auto told = failed.get_future();
  auto call = std::async(std::launch::async, [&] {
    return opener->open_target("https://example.test/a b?c=1",
                               [&](const Error &failure) { failed.set_value(failure); });
  });
  const bool returned = call.wait_for(30s) == std::future_status::ready;
  std::ofstream(release) << "4\n"; // in every case, so the stand-in never outlives the test
  ASSERT_TRUE(returned) << "the call waited for the handler to end";
  EXPECT_TRUE(call.get());
  ASSERT_EQ(told.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(told.get().message, "xdg-open failed with status 4");
  EXPECT_TRUE(log.contains("opener: xdg-open failed with status 4"));
  EXPECT_EQ(tessaly::testing::read_file(dir / "opened"), "https://example.test/a b?c=1\n");

  // No handler at all fails at once.
  ScopedEnv none("PATH", (dir / "nothing").string());
  const auto missing = opener->open_target("https://example.test");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "could not start xdg-open: No such file or directory");
}

} // namespace
} // namespace tessaly::platform::linux_backend
