#include "src/app/setup/voice_models.h"

#include "src/app/run_events.h"
#include "src/commands/update_commands.h"
#include "src/common/app_identity.h"
#include "src/common/log.h"
#include "src/dictation/base/events.h"
#include "src/engine/text/tuning.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace tessaly::app {
namespace {

constexpr Logger logger{"brevant_desktop"};

// The minisign key of the configuration's updater section, which also signs the voice-model
// manifest; empty when the section or the key is missing or not a text.
std::string updater_public_key(const config::AppConfiguration &configuration) {
  const auto updater = configuration.plugins.find("updater");
  if (updater == configuration.plugins.end() || !updater->is_object()) return {};
  const auto key = updater->find("pubkey");
  if (key == updater->end() || !key->is_string()) return {};
  return key->get<std::string>();
}

// Runs the voice setup driver until the application stops: stopping closes the back-end cell,
// which ends the driver (a download in progress stops where it stands).
std::jthread start_voice_model_setup(recognition::voice_model::VoiceSetupInputs inputs) {
  // Before the thread runs, so the page's first question already finds the setup waiting.
  if (!inputs.start_now)
    inputs.status->set(static_cast<std::uint8_t>(recognition::voice_model::VoiceStatus::Waiting));
  return std::jthread([inputs = std::move(inputs)](std::stop_token stop) mutable {
    const auto engine = inputs.engine;
    const std::stop_callback close_on_stop(stop, [&engine] { engine->close(); });
    recognition::voice_model::run_voice_setup(std::move(inputs));
  });
}

// Forwards each status change as "voice-status" until the handle goes: stopping closes the
// status cell, which ends the forwarding. The reader is made now, so a change that comes
// before the thread runs is still sent.
std::jthread start_voice_status_events(
    AppHost &host, std::shared_ptr<recognition::voice_model::VoiceModelStatus> status,
    std::shared_ptr<const recognition::voice_model::VerifiedModels> verified) {
  auto reader = std::make_unique<recognition::voice_model::WatchReader<std::uint8_t>>(status);
  return std::jthread([&host, status = std::move(status), reader = std::move(reader),
                       verified = std::move(verified)](std::stop_token stop) {
    const std::stop_callback close_on_stop(stop, [&status] { status->close(); });
    recognition::voice_model::emit_voice_status(
        *reader,
        [&host](std::string_view event, const std::string &payload) {
          const Json status = Json::parse(payload, nullptr, false);
          logger.info("voice: status {}", status.is_string() ? status.get<std::string>() : payload);
          (void)host.emit(event, status);
        },
        *verified);
  });
}

// The updater from the configuration, the running program's own folder, and the restart as the
// shell's ordinary end (which stops and saves a recording that started meanwhile).
std::shared_ptr<commands::AppUpdates> app_updates(const SetupContext &context) {
  auto updates = std::make_shared<commands::AppUpdates>();
  const auto &configuration = context.shell.context().configuration;
  updates->updater.endpoints = configuration.updater.endpoints;
  updates->updater.public_key = updater_public_key(configuration);
  updates->updater.current_version = std::string(kProductVersion);
  updates->program_folder = context.options.executable.parent_path();
  if (!context.local.empty()) updates->download_folder = context.local / "updates";
  updates->data_folder = context.roaming;
  // What an install killed half-way left beside the program goes before anything can start one.
  if (!updates->program_folder.empty())
    commands::remove_install_leftovers(updates->program_folder, kProductVersion);
  updates->restart = [&host = context.host] {
    host.post_to_main([&host] {
      (void)host.with_shell([](shell::Shell &shell) -> Status {
        shell.request_exit(kRestartExitCode);
        return {};
      });
    });
  };
  return updates;
}

} // namespace

VoiceModelSettings wire_voice_model_settings(const SetupContext &context) {
  VoiceModelSettings voice;
  context.step("update and voice-model status");
  context.manage(std::make_shared<commands::PendingUpdate>());
  context.manage(app_updates(context));
  voice.status = std::make_shared<recognition::voice_model::VoiceModelStatus>();
  context.manage(voice.status);
  voice.failure = std::make_shared<recognition::voice_model::VoiceSetupFailure>();
  context.manage(voice.failure);

  context.step("voice-model download settings");
  voice.public_key = updater_public_key(context.shell.context().configuration);
  voice.models_dir = resolve_folder(recognition::voice_model::voice_models_dir(),
                                    "failed to resolve app local data dir");
  voice.hardware = recognition::hardware_class();

  context.step("voice language and back-end");
  // Reads "stt-flag" and "voice-language" and puts the chosen back-end into its watched cell.
  voice.selection = recognition::stt::load_selection(
      context.roaming, voice.hardware,
      recognition::stt::system_language_from(recognition::stt::preferred_display_language()));
  return voice;
}

bool register_selection(const SetupContext &context,
                        std::shared_ptr<recognition::stt::Selection> selection) {
  context.step("register selection");
  std::error_code flag_error;
  const bool stt_flag_existed = std::filesystem::exists(selection->stt_flag_path, flag_error);
  context.manage(std::move(selection));
  return stt_flag_existed;
}

void run_voice_setup_until_stopped(const SetupContext &context, const VoiceModelSettings &voice,
                                   VoiceSetupNeeds with) {
  context.step("voice-model preparation");
  context.host.own(start_voice_model_setup({
      .send_voice_ready =
          [tx = with.dictation_tx](std::uint8_t engine) {
            (void)tx.send(dictation::dictation_event::VoiceReady{engine});
          },
      .download_base = context.options.downloads_base_url,
      .models_dir = voice.models_dir,
      .public_key = voice.public_key,
      .retry_base = std::chrono::seconds(5),
      .wake = with.wake->signal,
      .engine = voice.selection->engine,
      .status = voice.status,
      .prepared_engine = std::make_shared<recognition::voice_model::PreparedEngine>(),
      .failure = voice.failure,
      .start_now = with.stt_flag_existed,
      .report_setup_failure =
          [report = with.report](std::uint32_t attempt) {
            report(cloud::metric::AppError{.kind = cloud::MetricStage::VoiceSetup,
                                           .status = std::nullopt,
                                           .attempt = attempt});
          },
      .clock = context.options.voice_clock ? context.options.voice_clock
                                           : &recognition::voice_model::system_voice_clock(),
      .verified = with.verified,
  }));
}

void forward_voice_status(
    const SetupContext &context, std::shared_ptr<recognition::voice_model::VoiceModelStatus> status,
    std::shared_ptr<const recognition::voice_model::VerifiedModels> verified) {
  context.step("voice status");
  context.host.own(start_voice_status_events(context.host, std::move(status), std::move(verified)));
}

} // namespace tessaly::app
