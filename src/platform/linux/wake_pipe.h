// A pipe that wakes a thread sleeping in poll(): any thread writes a byte to it, and the sleeper,
// which polls `fd()` for reading, drains what came once it is awake. Both ends are non-blocking,
// so a wake never blocks and a full pipe still wakes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace tessaly::platform::linux_backend {

class WakePipe {
public:
  WakePipe() {
    if (pipe2(ends_, O_NONBLOCK | O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
  }
  ~WakePipe() {
    for (int fd : ends_)
      if (fd >= 0) close(fd);
  }
  WakePipe(const WakePipe &) = delete;
  WakePipe &operator=(const WakePipe &) = delete;

  bool made() const { return ends_[0] >= 0; }
  int fd() const { return ends_[0]; }
  void wake() const {
    if (ends_[1] >= 0) (void)!write(ends_[1], "x", 1);
  }
  void drain() const {
    char bytes[64];
    while (read(ends_[0], bytes, sizeof bytes) > 0) {
    }
  }

private:
  int ends_[2] = {-1, -1};
};

} // namespace tessaly::platform::linux_backend
