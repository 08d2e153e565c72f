// Starting the whole desktop application in the whole-application display tests, as the user
// starts it, and ending it as the program's end does; and the options of a run over a private
// sound server with its voice models downloaded from the loopback and a scripted recogniser.
#pragma once

#include "src/app/app_host.h"
#include "src/app/setup/setup.h"
#include "src/platform/linux/pulse_audio.h"
#include "src/recognition/voice_model/voice_setup.h"
#include "tests/recognition/voice_model/voice_fixtures.h"
#include "tests/support/display_helpers.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/scripted_speech.h"

#include <memory>
#include <string>
#include <vector>

namespace tessaly::display_test {

// The desktop application with its setup routine run; `updater_key`, when given, is the key its
// voice-model manifest must be signed with; `on_run` hears the run events (exit requests among
// them). The error says why the test cannot run.
inline Result<RunningApp>
start_app(std::shared_ptr<app::AppHost> host = std::make_shared<app::AppHost>(),
          app::SetupOptions options = {}, std::string updater_key = {},
          shell::RunEventHandler on_run = {}) {
  shell::ShellBuilder builder = app::make_shell_builder(app::make_command_handler(host), host);
  builder.setup = [host, options = std::move(options)](shell::Shell &shell) {
    return app::setup_app(shell, *host, options);
  };
  auto built = build_shell(std::move(builder), [&](config::ShellContext &context) {
    if (!updater_key.empty()) context.configuration.plugins["updater"]["pubkey"] = updater_key;
  });
  if (!built) return tl::unexpected(built.error());
  RunningApp running(built->release(), UnbindFirst{host});
  if (auto started = running->start(std::move(on_run)); !started) {
    ADD_FAILURE() << started.error().message;
    return tl::unexpected(started.error());
  }
  return running;
}

// A run whose sound is on the private server `daemon` and whose voice models are downloaded
// from `models`; whichever recogniser loads is scripted to hear `heard`, one text per stretch of
// speech.
inline app::SetupOptions
scripted_voice_options(const testing::PulseDaemon &daemon,
                       const recognition::voice_model::testing::ModelHost &models,
                       std::vector<std::string> heard) {
  app::SetupOptions options;
  options.audio = platform::linux_backend::make_pulse_audio({.server = daemon.server()});
  options.downloads_base_url = models.base_url();
  options.speech_model_loader = [heard = std::move(heard)](engine::Engine engine,
                                                           const std::filesystem::path &)
      -> tl::expected<std::unique_ptr<recognition::SpeechModel>, engine::TranscribeError> {
    auto model = std::make_unique<testing::ScriptedSpeechModel>(engine);
    for (const auto &text : heard)
      model->say(text);
    return model;
  };
  return options;
}

// Waits until the voice models are prepared; a test failure when they are not.
inline void expect_voice_ready(GtkShell &shell, app::AppHost &host) {
  auto status = host.states().try_state<recognition::voice_model::VoiceModelStatus>();
  ASSERT_TRUE(status);
  EXPECT_TRUE(shell.pump_until(
      [&] {
        return status->get() ==
               static_cast<std::uint8_t>(recognition::voice_model::VoiceStatus::Ready);
      },
      kWait))
      << "the voice models were not prepared";
}

} // namespace tessaly::display_test
