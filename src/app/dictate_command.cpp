/*
 * Parses the dictate argument, passes it with the key's time to the running instance, and reads
 * both back on the receiving side. hand_dictate_over sends the program's name, the command and
 * optionally the key time, in that order; handed_dictate_command and handed_key_time read the same
 * positions, so the two ends must change together. order_dictate_key then uses the release time
 * kept in DictateKeyOrder to put right a release that arrived before its press.
 */
#include "src/app/dictate_command.h"

#include "src/common/app_identity.h"
#include "src/platform/linux/socket_instance.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdlib>

namespace tessaly::app {
namespace {

constexpr std::string_view kDictate = "--dictate";
constexpr std::string_view kKeyTime = "--key-time=";

void say(std::FILE *errors, const std::string &text) {
  std::fputs(fmt::format("{}: {}\n", kProductName, text).c_str(), errors);
  std::fflush(errors);
}

} // namespace

// The outer optional tells whether the argument is a dictate argument, the inner result whether it
// is well formed. "--dictate=hold" and "--dictate=" therefore give an error, while "--dictates"
// gives nothing.
std::optional<Result<DictateCommand>> dictate_command(std::string_view argument) {
  if (!argument.starts_with(kDictate)) return std::nullopt;
  const std::string_view rest = argument.substr(kDictate.size());
  if (rest.empty()) return Result<DictateCommand>(DictateCommand::Toggle);
  if (rest.front() != '=') return std::nullopt; // "--dictates" is some other argument
  const std::string_view key = rest.substr(1);
  if (key == "press") return Result<DictateCommand>(DictateCommand::Press);
  if (key == "release") return Result<DictateCommand>(DictateCommand::Release);
  return Result<DictateCommand>(
      fail("{} is not a dictate command: use --dictate, --dictate=press or --dictate=release",
           argument));
}

std::optional<DictateCommand> handed_dictate_command(const std::vector<std::string> &arguments) {
  if (arguments.size() < 2) return std::nullopt;
  auto command = dictate_command(arguments[1]);
  if (!command || !*command) return std::nullopt;
  return **command;
}

std::optional<std::int64_t> handed_key_time(const std::vector<std::string> &arguments) {
  if (arguments.size() < 3 || !arguments[2].starts_with(kKeyTime)) return std::nullopt;
  const std::string_view digits = std::string_view(arguments[2]).substr(kKeyTime.size());
  std::int64_t at = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), at);
  // The number must fill the whole rest: "12x" leaves `end` short of the last character and a
  // value beyond 64 bits sets `error`, and either counts as no time given.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty())
    return std::nullopt;
  return at;
}

std::vector<DictateCommand> order_dictate_key(DictateKeyOrder &order, DictateCommand command,
                                              std::optional<std::int64_t> at) {
  std::lock_guard lock(order.lock);
  switch (command) {
  // A release without a time stores none, which also wipes an older release, so a later press is
  // not compared with a stale one.
  case DictateCommand::Release: order.unmatched_release = at; return {DictateCommand::Release};
  case DictateCommand::Press: {
    // For example, a release stamped 500 arrives first and its press stamped 480 follows: 480 <
    // 500, so the press is handed on with a release right behind it. A press stamped 900 is a new
    // key and goes alone. If either time is absent, the order of arrival stands.
    const bool overtaken = at && order.unmatched_release && *at < *order.unmatched_release;
    // Cleared whether or not the press was overtaken, so one release can complete at most one
    // press.
    order.unmatched_release.reset();
    if (overtaken) return {DictateCommand::Press, DictateCommand::Release};
    return {DictateCommand::Press};
  }
  // A toggle has no matching release, so the stored time stays as it is.
  case DictateCommand::Toggle: break;
  }
  return {command};
}

int hand_dictate_over(platform::SingleInstance &instances, std::span<const char *const> arguments,
                      std::FILE *errors, std::optional<std::int64_t> key_time) {
  const auto command = arguments.size() >= 2 && arguments[1] != nullptr
                           ? dictate_command(arguments[1])
                           : std::nullopt;
  // Past this check there are at least two arguments and the second is not null, which the
  // indexing below relies on.
  if (!command) {
    say(errors, "no dictate command given");
    return 2;
  }
  if (!*command) {
    say(errors, command->error().message);
    return 2;
  }
  // Only the command and its key's time go over: nothing else of this start concerns the
  // running instance.
  platform::LaterStart start{
      .arguments = {arguments[0] != nullptr ? arguments[0] : "", arguments[1]},
      .working_folder = {}};
  if (key_time) start.arguments.push_back(fmt::format("{}{}", kKeyTime, *key_time));
  auto taken = instances.hand_over(start);
  if (!taken) {
    say(errors, "could not reach the running program: " + taken.error().message);
    return 1;
  }
  // The call itself worked but no instance took the command; this start does not become the
  // instance, it only reports and ends.
  if (!*taken) {
    say(errors, "not running, so there is nothing to dictate into: start Tessaly, then use the "
                "shortcut again");
    return 1;
  }
  return 0;
}

void run_dictate_command(std::span<const char *const> arguments) {
  // First, before anything that could make this start slower than the next one: the desktop
  // starts the press's and the release's commands moments apart.
  const std::int64_t key_time = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
  auto folder = platform::linux_backend::instance_folder();
  if (!folder) {
    say(stderr, "could not reach the running program: " + folder.error().message);
    std::exit(1);
  }
  auto instances = platform::linux_backend::make_socket_instance(
      {.folder = *folder, .name = std::string(kAppIdentifier)});
  std::exit(hand_dictate_over(*instances, arguments, stderr, key_time));
}

} // namespace tessaly::app
