// The system status commands. The probe talks to the sound server, so it runs on the blocking
// pool and the call is answered from there.
#include "src/commands/status_commands.h"

#include "src/commands/handler.h"
#include "src/common/thread_pool.h"

namespace tessaly::commands {

SystemAudioProbe probe_system_audio(platform::AudioSystem *audio) {
  bool ok = false;
  if (audio != nullptr) {
    const auto outputs = audio->outputs();
    ok = outputs && !outputs->empty();
  }
  return {.ok = ok, .verified = ok, .permission = "System audio"};
}

void health_check(CommandCall call) {
  blocking_pool().spawn([call = std::move(call)]() mutable {
    auto body = [](const std::shared_ptr<CommandHost> &app) -> TextOutcome {
      auto audio = app ? app->states().try_state<platform::AudioSystem>() : nullptr;
      const SystemAudioProbe probe = probe_system_audio(audio.get());
      nlohmann::ordered_json answer = {{"systemAudioOk", probe.ok},
                                       {"systemAudioVerified", probe.verified},
                                       {"systemAudioPermission", probe.permission}};
      return JsonText{answer.dump()};
    };
    detail::run_body(call, body, AppHandle{});
  });
}

// No system dialog can grant the microphone here; the answer is always no.
void ask_mic_permission(CommandCall call) {
  run_as_task(std::move(call), []() -> Outcome { return Json(false); });
}

} // namespace tessaly::commands
