// The setup routine the shell runs once, on the event-loop thread, before the run-event handler
// hears Ready: it reads the settings, moves old data files, registers every application state
// in its fixed order, hands the three databases to their openers behind in-memory stand-ins and
// starts the long-lived threads. Only the tray can fail it; the shell then ends the process with
// "Failed to setup app: {}". Each step's name is recorded on the handle in the order run.
#pragma once

#include "src/app/account.h"

#include "src/app/app_host.h"
#include "src/common/result.h"
#include "src/platform/audio.h"
#include "src/platform/clipboard.h"
#include "src/platform/global_shortcuts.h"
#include "src/platform/sound_player.h"
#include "src/recognition/stt/shared_model.h"
#include "src/recognition/voice_model/wait_hub.h"
#include "src/recording/call/state.h"
#include "src/shell/shell.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::app {

struct DesktopInput {
  // Made for the run: the registrar holds the dictation queue's senders until the states go.
  std::function<std::shared_ptr<platform::ShortcutRegistrar>()> shortcuts{};
  std::shared_ptr<platform::Clipboard> clipboard{};
  // Where calls are seen; none: the X11, /proc and AT-SPI backends (the sound system is the
  // application's when the desktop gives none).
  std::shared_ptr<recording::call::CallDesktop> call{};
};

struct SetupOptions {
  // Builds the tray and registers `TrayState` and `ClickThroughState`; its error fails setup.
  std::function<Status(AppHost &)> build_tray;
  // The sound system; none: PulseAudio, reached on first use.
  std::shared_ptr<platform::AudioSystem> audio{};
  // The player of the dictation cues; none: PulseAudio's default output.
  std::shared_ptr<platform::SoundPlayer> sound_player{};
  // The voice models' download address that the build fixed, without a trailing "/".
  std::string downloads_base_url{};
  // The recogniser that recording and dictation load once the voice models are ready; none:
  // the downloaded speech model. Tests give a scripted one.
  recognition::stt::SpeechModelLoader speech_model_loader{};
  // The voice setup driver's clock; null is the system's. Tests give a fake one.
  recognition::voice_model::VoiceClock *voice_clock = nullptr;
  // The sign-in's services; tests put fakes here (the folder is chosen by setup).
  AccountOptions account = {};
  // The desktop parts dictation drives; none: the X11 and GTK backends.
  DesktopInput desktop = {};
  // This start's argument list (the program's name first): the links the system opened the
  // program with are among them.
  std::vector<std::string> start_arguments = {};
  // The running executable as the start read it (before an update can replace the file);
  // empty when it could not be read, and the update install then refuses.
  std::filesystem::path executable = {};
};

// The tray of a start without a panel (the tests'): the real menu, kept in memory.
Status build_tray_placeholder(AppHost &host);

Status setup_app(shell::Shell &shell, AppHost &host, const SetupOptions &options = {});

} // namespace tessaly::app
