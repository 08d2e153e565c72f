// A cell filled once, by the first caller that needs it; callers arriving meanwhile wait, and
// every caller sees the same value. Never emptied or replaced.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

namespace tessaly {

template <class T> class OnceCell {
public:
  template <class Make> const T &get_or_init(Make &&make) {
    std::call_once(once_, [&] { value_.emplace(std::forward<Make>(make)()); });
    return *value_;
  }

  // The value when filled, else null. Safe only after a get_or_init has returned somewhere
  // that happens-before this call (as after start-up).
  const T *get() const { return value_ ? &*value_ : nullptr; }

private:
  std::once_flag once_;
  std::optional<T> value_;
};

} // namespace tessaly
