// The single-instance socket with several endpoints in one process, each as a separate start
// would make it: who becomes the instance, what a later start hands over, a socket left by a
// crash, and the refusals (a busy lock nobody serves, another user's socket or connection).
#include "src/platform/linux/socket_instance.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

namespace tessaly::platform {
namespace {

using namespace std::chrono_literals;
using tessaly::testing::TempDir;

// The starts an instance has heard, for a test to wait on.
struct Heard {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<LaterStart> starts;

  std::function<void(LaterStart)> handler() {
    return [this](LaterStart start) {
      std::lock_guard lock(mutex);
      starts.push_back(std::move(start));
      changed.notify_all();
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return starts.size();
  }
};

class SocketInstance : public ::testing::Test {
protected:
  void SetUp() override { ::chmod(dir_.path().c_str(), 0700); }

  std::unique_ptr<SingleInstance> endpoint(std::chrono::milliseconds wait = 10s) {
    return linux_backend::make_socket_instance(
        {.folder = dir_.path(), .name = "com.tessaly.desktop", .wait = wait});
  }
  std::filesystem::path socket_path() const { return dir_ / "com.tessaly.desktop.socket"; }
  // A bound socket that nobody listens on and whose lock is free, as a killed instance leaves.
  void leave_socket_of_a_crash() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_path().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
  }
  std::filesystem::path lock_path() const { return dir_ / "com.tessaly.desktop.lock"; }

  static std::unique_ptr<InstanceClaim> take_claim(Result<ClaimOutcome> outcome) {
    EXPECT_TRUE(outcome) << outcome.error().message;
    if (!outcome) return nullptr;
    auto *claim = std::get_if<std::unique_ptr<InstanceClaim>>(&*outcome);
    EXPECT_NE(claim, nullptr) << "the start was handed over instead";
    return claim ? std::move(*claim) : nullptr;
  }
  static bool handed_over(const Result<ClaimOutcome> &outcome) {
    return outcome && std::holds_alternative<HandedOver>(*outcome);
  }

  TempDir dir_;
};

TEST_F(SocketInstance, ALaterStartHandsItsArgumentsToTheRunningInstance) {
  auto first = take_claim(endpoint()->claim({{"tessaly"}, "/"}));
  ASSERT_TRUE(first);
  struct stat st {};
  ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Arguments are bytes: empty ones, spaces, line breaks, text that is not UTF-8 all arrive.
  const LaterStart later{{"/usr/bin/tessaly", "brevant://auth/callback?code=a b", "", "Zürich",
                          "line\nbreak", "\xff\xfe"},
                         "/home/someone/my folder"};
  // The start comes before the instance serves (it is still setting up) and waits for it.
  Result<ClaimOutcome> second = fail("not run");
  std::thread starter([&] { second = endpoint()->claim(later); });
  Heard heard;
  first->serve(heard.handler());
  starter.join();
  EXPECT_TRUE(handed_over(second)) << (second ? "claimed" : second.error().message);
  ASSERT_EQ(heard.count(), 1u);
  EXPECT_EQ(heard.starts[0].arguments, later.arguments);
  EXPECT_EQ(heard.starts[0].working_folder, later.working_folder);

  // An instance that ends orderly takes its socket with it; the next start is the instance.
  first.reset();
  EXPECT_FALSE(std::filesystem::exists(socket_path()));
  EXPECT_TRUE(take_claim(endpoint()->claim({{"tessaly"}, "/"})));
}

TEST_F(SocketInstance, ASocketLeftByACrashDoesNotBlockTheNextStart) {
  leave_socket_of_a_crash();
  auto instance = take_claim(endpoint()->claim({{"tessaly"}, "/"}));
  ASSERT_TRUE(instance);
  Heard heard;
  instance->serve(heard.handler());
  EXPECT_TRUE(handed_over(endpoint()->claim({{"tessaly", "again"}, "/"})));
  EXPECT_EQ(heard.count(), 1u);
}

// A start that only tells the running instance something: it never becomes the instance, also
// not over a socket a crash left behind, and once an instance serves it is taken.
TEST_F(SocketInstance, AHandOverOnlyStartNeverBecomesTheInstance) {
  const auto taken_by = [](const Result<bool> &outcome) {
    EXPECT_TRUE(outcome) << outcome.error().message;
    return outcome && *outcome;
  };
  EXPECT_FALSE(taken_by(endpoint()->hand_over({{"tessaly", "--dictate"}, ""})));
  leave_socket_of_a_crash();
  EXPECT_FALSE(taken_by(endpoint()->hand_over({{"tessaly", "--dictate"}, ""})));

  auto instance = take_claim(endpoint()->claim({{"tessaly"}, "/"}));
  ASSERT_TRUE(instance) << "the lock was let go";
  // Sent while the instance is still setting up: it waits to be served.
  Result<bool> taken = fail("not run");
  std::thread starter([&] { taken = endpoint()->hand_over({{"tessaly", "--dictate=press"}, ""}); });
  Heard heard;
  instance->serve(heard.handler());
  starter.join();
  EXPECT_TRUE(taken_by(taken));
  ASSERT_EQ(heard.count(), 1u);
  EXPECT_EQ(heard.starts[0].arguments, (std::vector<std::string>{"tessaly", "--dictate=press"}));
}

TEST_F(SocketInstance, StartsAtOnceMakeOneInstance) {
  constexpr int kStarts = 6;
  Heard heard;
  std::vector<std::unique_ptr<InstanceClaim>> claims(kStarts);
  std::vector<bool> handed(kStarts, false);
  std::vector<std::thread> starts;
  for (int i = 0; i < kStarts; ++i)
    starts.emplace_back([&, i] {
      auto outcome = endpoint()->claim({{"tessaly", std::to_string(i)}, "/"});
      ASSERT_TRUE(outcome) << outcome.error().message;
      if (auto *claim = std::get_if<std::unique_ptr<InstanceClaim>>(&*outcome)) {
        (*claim)->serve(heard.handler());
        claims[i] = std::move(*claim);
      } else {
        handed[i] = true;
      }
    });
  for (std::thread &t : starts)
    t.join();
  EXPECT_EQ(std::count_if(claims.begin(), claims.end(), [](auto &c) { return c != nullptr; }), 1);
  EXPECT_EQ(std::count(handed.begin(), handed.end(), true), kStarts - 1);
  EXPECT_EQ(heard.count(), std::size_t{kStarts - 1});
}

TEST_F(SocketInstance, ABusyLockThatNobodyServesIsAnErrorNotASecondInstance) {
  const int held = ::open(lock_path().c_str(), O_RDWR | O_CREAT, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto outcome = endpoint(0ms)->claim({{"tessaly"}, "/"});
  ::close(held);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message, "the running instance did not answer");
}

TEST_F(SocketInstance, AnotherUsersSocketOrConnectionIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kOther = 65534;
  auto instance = take_claim(endpoint()->claim({{"tessaly"}, "/"}));
  ASSERT_TRUE(instance);
  Heard heard;
  instance->serve(heard.handler());

  // A process of another user that can reach the socket gets no hearing.
  ::chmod(dir_.path().c_str(), 0711);
  ::chmod(socket_path().c_str(), 0666);
  const std::string path = socket_path().string();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(kOther) != 0 || ::setuid(kOther) != 0) ::_exit(3);
    // The instance may hang up before the start is written; that is a refusal, not a signal.
    ::signal(SIGPIPE, SIG_IGN);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) ::_exit(2);
    const char start[] = "1\0/\0tessaly\0";
    (void)!::write(fd, start, sizeof start - 1);
    ::shutdown(fd, SHUT_WR);
    char answer[8];
    ::_exit(::read(fd, answer, sizeof answer) > 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << "child status " << status;
  EXPECT_EQ(heard.count(), 0u);

  // A socket of another user in its place is never handed a start.
  ASSERT_EQ(::lchown(socket_path().c_str(), kOther, kOther), 0);
  auto later = endpoint()->claim({{"tessaly", "brevant://auth/callback?code=secret"}, "/"});
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, socket_path().string() + " belongs to another user");
  EXPECT_EQ(heard.count(), 0u);
}

TEST(InstanceFolder, OnlyAPrivateFolderOfThisUser) {
  TempDir dir;
  const auto runtime = dir / "run";
  std::filesystem::create_directory(runtime);
  std::filesystem::create_directory(dir / "open");
  ::chmod(runtime.c_str(), 0700);
  ::chmod((dir / "open").c_str(), 0755);
  tessaly::testing::write_file(dir / "file", "x");
  const std::filesystem::path fallback = "/tmp/tessaly-" + std::to_string(::geteuid());
  struct Case {
    std::optional<std::string> variable;
    std::string expected; // the folder, or the error
  } cases[] = {
      {runtime.string(), runtime.string()},
      {(dir / "open").string(), (dir / "open").string() + " is open to other users"},
      {(dir / "file").string(), (dir / "file").string() + " is not a folder"},
      {"relative/run", fallback.string()},
      {std::nullopt, fallback.string()},
  };
  for (const Case &c : cases) {
    tessaly::testing::ScopedEnv env("XDG_RUNTIME_DIR", c.variable);
    const auto folder = linux_backend::instance_folder();
    EXPECT_EQ(folder ? folder->string() : folder.error().message, c.expected)
        << c.variable.value_or("(unset)");
  }
  struct stat st {};
  ASSERT_EQ(::lstat(fallback.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
} // namespace tessaly::platform
