// The dictate shortcut as a command line, for desktops where the program cannot hear the keys
// itself (no shortcut portal, no X11 key grabs): the user binds "tessaly --dictate" as a desktop
// shortcut. That start hands the key to the running instance through the single-instance socket
// and ends at once, opening nothing. "--dictate=press" and "--dictate=release" are the held key,
// for desktops that run one command on key down and another on key up; bare "--dictate" starts
// or ends a hands-free dictation. The executable runs this itself, without the desktop library,
// so the key reaches the running program quickly.
#pragma once

#include "src/common/result.h"
#include "src/platform/single_instance.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::app {

enum class DictateCommand { Press, Release, Toggle };

// The command that `argument` (the first after the program's name) asks for: none when it is
// not "--dictate" or "--dictate=...", an error for "--dictate=" with anything else than "press"
// or "release".
std::optional<Result<DictateCommand>> dictate_command(std::string_view argument);
// The command of a start handed to the running instance (the program's name first).
std::optional<DictateCommand> handed_dictate_command(const std::vector<std::string> &arguments);
// When that start's key was handled ("--key-time=" after the command, the monotonic clock in
// nanoseconds); none from a start that did not say.
std::optional<std::int64_t> handed_key_time(const std::vector<std::string> &arguments);

// The press and the release of a quick tap are two starts, and the release's can reach the
// running instance first. The instance keeps the last release's time: a press from before it
// is followed at once by the release it missed, so the dictation sees the keys in the order
// the user pressed them and is not left held.
struct DictateKeyOrder {
  std::mutex lock;
  std::optional<std::int64_t> unmatched_release;
};
// What to hand the dictation for `command` that arrived with its key's time `at`.
std::vector<DictateCommand> order_dictate_key(DictateKeyOrder &order, DictateCommand command,
                                              std::optional<std::int64_t> at);

// Hands the command in `arguments` to the running instance, with `key_time` when given; what
// went wrong is written to `errors`. The process's exit status: 0 when the instance took it, 1
// when no instance runs or it could not be reached, 2 for a command that is not one.
int hand_dictate_over(platform::SingleInstance &instances, std::span<const char *const> arguments,
                      std::FILE *errors, std::optional<std::int64_t> key_time = std::nullopt);
// Through the socket in the user's runtime folder.
[[noreturn]] void run_dictate_command(std::span<const char *const> arguments);

} // namespace tessaly::app
