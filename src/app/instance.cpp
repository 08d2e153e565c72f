/*
 * Settles whether a desktop start becomes the running instance or hands itself to the one already
 * there. The start's arguments and working folder are gathered before the claim, because the same
 * call delivers them when another instance holds it. Once the claim is served, later starts arrive
 * at the shell in that form.
 */
#include "src/app/instance.h"

#include "src/common/app_identity.h"
#include "src/platform/linux/socket_instance.h"

#include <filesystem>
#include <system_error>

namespace tessaly::app {

InstanceStart claim_instance(platform::SingleInstance &instances,
                             std::span<const char *const> arguments) {
  platform::LaterStart start;
  for (const char *argument : arguments)
    if (argument != nullptr) start.arguments.emplace_back(argument);
  // An unreadable working folder is no reason to stop: the path is then left empty.
  std::error_code ignored;
  start.working_folder = std::filesystem::current_path(ignored).string();

  auto claimed = instances.claim(start);
  if (!claimed) return {.claim = nullptr, .failure = "single instance: " + claimed.error().message};
  if (auto *claim = std::get_if<std::unique_ptr<platform::InstanceClaim>>(&*claimed))
    return {.claim = std::move(*claim), .failure = std::nullopt};
  // No claim and no failure: the running instance has taken this start.
  return {};
}

InstanceStart claim_desktop_instance(std::span<const char *const> arguments) {
  auto folder = platform::linux_backend::instance_folder();
  if (!folder) return {.claim = nullptr, .failure = "single instance: " + folder.error().message};
  auto instances = platform::linux_backend::make_socket_instance(
      {.folder = *folder, .name = std::string(kAppIdentifier)});
  return claim_instance(*instances, arguments);
}

void serve_later_starts(platform::InstanceClaim &claim, shell::Shell &shell) {
  claim.serve([&shell](platform::LaterStart start) {
    shell.second_instance(std::move(start.arguments), std::move(start.working_folder));
  });
}

} // namespace tessaly::app
