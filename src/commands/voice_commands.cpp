// Thin bodies over the back-end choice (src/recognition/stt) and the voice-model preparation
// (src/recognition/voice_model): the rules live there.
#include "src/commands/voice_commands.h"

#include "src/commands/handler.h"
#include "src/dictation/base/events.h"
#include "src/recognition/stt/selection.h"
#include "src/recognition/voice_model/progress.h"
#include "src/recognition/voice_model/setup_wake.h"
#include "src/recognition/voice_model/voice_setup.h"

namespace tessaly::commands {

// The descriptors after the lambda supply its parameters in the same order, here and in the
// commands below, so a parameter added or moved needs its descriptor changed with it.
void get_voice_status(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::shared_ptr<recognition::voice_model::VoiceModelStatus> status,
         std::shared_ptr<recognition::voice_model::VerifiedModels> verified) -> Outcome {
        // The serializer gives JSON text; parsing it makes the answer a structured value instead
        // of one string with JSON inside.
        return Json::parse(
            recognition::voice_model::voice_model_status_to_json(status->get(), *verified));
      },
      StateOf<recognition::voice_model::VoiceModelStatus>{"status"},
      StateOf<recognition::voice_model::VerifiedModels>{"verified models"});
}

void get_voice_progress(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::shared_ptr<CommandHost>,
         std::shared_ptr<recognition::stt::Selection> selection) -> Outcome {
        const auto models_dir = recognition::voice_model::voice_models_dir();
        // Without a models folder there is nothing to measure, so the answer is null and not an
        // error.
        if (!models_dir) return Json(nullptr);
        // The model follows the engine selected at the moment of the call, so after a switch the
        // next call reports on the new engine's model.
        const auto model = recognition::voice_model::engine_model_name(selection->engine->get());
        const auto percent = recognition::voice_model::voice_progress(*models_dir, model);
        // The test is for a value being there, not for its size: a progress of 0 is answered as 0,
        // and null means no progress is known.
        return percent ? Json(*percent) : Json(nullptr);
      },
      AppHandle{}, StateOf<recognition::stt::Selection>{"selection"});
}

void get_voice_failure(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::shared_ptr<recognition::voice_model::VoiceSetupFailure> failure) -> Outcome {
        const auto kind = failure->kind();
        // Plain stands for no failure to report and becomes null; every other kind is answered by
        // its name.
        return kind == ErrorKind::Plain ? Json(nullptr) : Json(std::string(error_kind_name(kind)));
      },
      StateOf<recognition::voice_model::VoiceSetupFailure>{"voiceSetupFailure"});
}

void retry_voice_setup(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::shared_ptr<recognition::voice_model::VoiceSetupWake> wake) -> Outcome {
        // This only gives the signal: the command answers without waiting for the set-up, so
        // success here does not mean that the retry worked.
        wake->signal->notify();
        return done();
      },
      StateOf<recognition::voice_model::VoiceSetupWake>{"voiceSetupWake"});
}

void set_voice_language(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::string lang, std::shared_ptr<recognition::stt::Selection> selection,
         std::shared_ptr<dictation::DictationTx> dictation) -> Outcome {
        // The callback hands the language to the dictation side. Its send result is dropped, so a
        // failed send does not by itself refuse the command; only an error returned by the
        // selection does.
        auto changed = recognition::stt::set_voice_language(
            *selection, lang, [&](const std::string &language) {
              (void)dictation->sender.send(dictation::dictation_event::SetLanguage{language});
            });
        if (!changed) return refuse(changed.error());
        return done();
      },
      Arg<std::string>{"lang"}, StateOf<recognition::stt::Selection>{"selection"},
      StateOf<dictation::DictationTx>{"dictation"});
}

void set_stt_flag(CommandCall call) {
  run_at_once(
      std::move(call),
      [](std::optional<std::string> flag, std::shared_ptr<recognition::stt::Selection> selection) {
        // Written in its own member order: "engine", then "hardware_class".
        const auto text = flag ? std::optional<std::string_view>(*flag) : std::nullopt;
        // A missing flag arrives as nullopt, while an empty one stays a text of length zero. The
        // view points into the lambda's own flag, so it must not be kept past this call.
        return JsonText{recognition::stt::set_stt_flag(*selection, text).dump()};
      },
      OptArg<std::string>{"flag"}, StateOf<recognition::stt::Selection>{"selection"});
}

} // namespace tessaly::commands
