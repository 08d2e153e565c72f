// The single-instance facility over a Unix socket beside a lock file, both in a folder that only
// this user may enter. Whoever holds the lock is the instance and listens on the socket; the
// kernel frees the lock when its holder ends, crashed or not, so a socket left behind never
// blocks a start. A start that finds the lock taken connects and hands its start over. Each
// end checks that the other belongs to this user: the arguments may carry a sign-in code.
#pragma once

#include "src/platform/single_instance.h"

#include <chrono>
#include <filesystem>
#include <string>

namespace tessaly::platform::linux_backend {

// $XDG_RUNTIME_DIR when it names an absolute folder, else "/tmp/tessaly-{uid}", made for the
// purpose. Fails unless the folder belongs to this user and no one else may enter it.
Result<std::filesystem::path> instance_folder();

struct SocketInstanceOptions {
  std::filesystem::path folder;
  std::string name; // "{name}.lock" and "{name}.socket" in the folder
  // How long a later start keeps trying a running instance that is still starting up.
  std::chrono::milliseconds wait = std::chrono::seconds(10);
};

std::unique_ptr<SingleInstance> make_socket_instance(SocketInstanceOptions options);

} // namespace tessaly::platform::linux_backend
