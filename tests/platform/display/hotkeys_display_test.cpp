// The X11 shortcut registrar on a private X server: its thread sleeps while no key comes (the
// program idles there all day), and a shortcut registered meanwhile is still heard, pressed and
// let go, through the input devices.
#include "src/platform/linux/x11_hotkeys.h"

#include <gtest/gtest.h>
// After the test framework: Xlib's macros would otherwise rewrite its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The times the named thread of this process went to sleep and was woken, from the kernel.
std::optional<long> wakes_of(const std::string &name) {
  for (const auto &task : fs::directory_iterator("/proc/self/task")) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:"))
        return std::stol(line.substr(line.find(':') + 1));
  }
  return std::nullopt;
}

TEST(X11Hotkeys, TheThreadSleepsUntilAKeyComesAndAShortcutIsStillHeard) {
  Display *display = XOpenDisplay(nullptr);
  if (!display) GTEST_SKIP() << "no X display";
  auto registrar = linux_backend::make_x11_registrar();
  std::mutex mutex;
  std::condition_variable heard;
  std::vector<bool> presses;
  ASSERT_TRUE(registrar->register_shortcut("F9", [&](bool down) {
    {
      std::lock_guard lock(mutex);
      presses.push_back(down);
    }
    heard.notify_all();
  }));

  const auto before = wakes_of("tessaly-hotkeys");
  ASSERT_TRUE(before) << "no thread of the registrar";
  std::this_thread::sleep_for(3s); // a span to look at, not a wait
  const auto after = wakes_of("tessaly-hotkeys");
  ASSERT_TRUE(after);
  // The registration's own wake may fall inside the span; nothing else may.
  EXPECT_LE(*after - *before, 1) << "the thread woke without a key";

  const KeyCode f9 = XKeysymToKeycode(display, XK_F9);
  XTestFakeKeyEvent(display, f9, True, CurrentTime);
  XTestFakeKeyEvent(display, f9, False, CurrentTime);
  XSync(display, False);
  std::unique_lock lock(mutex);
  EXPECT_TRUE(heard.wait_for(lock, 10s, [&] { return presses.size() >= 2; }));
  EXPECT_EQ(presses, (std::vector<bool>{true, false}));
  lock.unlock();
  registrar->unregister_shortcut("F9");
  XCloseDisplay(display);
}

} // namespace
} // namespace tessaly::platform
