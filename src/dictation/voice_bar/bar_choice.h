// The voice bar's "show always" choice as the commands see it: the command stores it and calls
// `apply`, which the voice bar sets so that the bar is shown or hidden at once when no
// dictation is under way on it. A shared state.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>

namespace tessaly::dictation {

struct ShowBarAlways {
  std::atomic<bool> on{true};
  std::mutex lock;
  std::function<void(bool on)> apply; // under `lock`; empty until the voice bar is built
};

inline void apply_show_bar_always(ShowBarAlways &choice, bool on) {
  choice.on.store(on);
  std::lock_guard lock(choice.lock);
  if (choice.apply) choice.apply(on);
}

} // namespace tessaly::dictation
