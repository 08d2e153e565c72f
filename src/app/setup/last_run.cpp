/*
 * Puts right what an unfinished run left in the roaming folder and returns the two objects later
 * setup steps need. The folder is made before the output restores and the running marker, which
 * both work inside it. Both results are also registered through the context, so the returned
 * struct is not their only owner.
 */
#include "src/app/setup/last_run.h"

#include "src/app/launch_files.h"
#include "src/common/files.h"
#include "src/common/log.h"
#include "src/engine/text/tuning.h"
#include "src/recognition/voice_model/voice_setup.h"

#include <system_error>
#include <vector>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

} // namespace

LastRun recover_from_last_run(const SetupContext &context,
                              const recognition::stt::Selection &selection,
                              engine::HardwareClass hardware) {
  LastRun last;
  context.step("roaming folder");
  // A failure is only logged, so the steps below still run when the folder could not be made.
  if (Status made = make_private_folder(context.roaming); !made)
    logger.warn("setup: {}", made.error().message);
  context.step("muted outputs");
  // Only a record left by a run that died makes this talk to the sound server.
  last.restores = std::make_shared<devices::system_audio::EndpointRestores>(
      context.sound, context.roaming / std::string(devices::system_audio::kEndpointMarkerFile));
  last.restores->restore_after_crash();
  context.manage(last.restores);
  context.step("running marker");
  auto crash = take_running_marker(
      context.roaming, recognition::voice_model::engine_model_name(selection.engine->get()),
      engine::hardware_class_name(hardware));
  context.step("launch metrics");
  std::vector<cloud::AnalyticsEvent> previous_run;
  // Without a crash event the vector stays empty, yet `LaunchMetrics` is still made, so the
  // returned pointer is never null.
  if (crash) previous_run.push_back(std::move(*crash));
  last.launch_metrics = std::make_shared<cloud::LaunchMetrics>(std::move(previous_run));
  context.manage(last.launch_metrics);
  return last;
}

} // namespace tessaly::app
