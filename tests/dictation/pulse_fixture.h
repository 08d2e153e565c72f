// A dictation controller on its own thread over a private PulseAudio daemon: the microphone
// is the daemon's virtual one (pick "Test Microphone"), the detector the real Silero one and
// the recogniser a scripted one. The test fills in what the finishing does, starts the
// controller and plays speech into the microphone's feed.
#pragma once

#include "src/dictation/controller/start.h"
#include "src/platform/linux/pulse_audio.h"
#include "tests/dictation/fixtures.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/temp_dir.h"

#include <chrono>
#include <thread>

namespace tessaly::dictation::testing {

// Waits for a condition with a generous guard; the guard is not a timing check.
template <class F> bool eventually(F done, std::chrono::seconds guard = std::chrono::seconds(20)) {
  for (const auto give_up = Clock::now() + guard; Clock::now() < give_up;) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

struct PulseDictation {
  ::tessaly::testing::PulseDaemon daemon;
  std::shared_ptr<platform::AudioSystem> audio =
      platform::linux_backend::make_pulse_audio({.server = daemon.server()});
  std::shared_ptr<::tessaly::testing::ScriptedSpeechModel> model =
      std::make_shared<::tessaly::testing::ScriptedSpeechModel>();
  BarRig bars;
  std::shared_ptr<devices::mic_choice::MicPreferences> mics =
      std::make_shared<devices::mic_choice::MicPreferences>();
  Sender<dictation::DictationEvent> tx;
  Receiver<dictation::DictationEvent> receiver;
  std::jthread controller;

  PulseDictation() : PulseDictation(make_channel<dictation::DictationEvent>()) {
    mics->remember_pick("Test Microphone");
  }
  // The controller keeps a sender for its microphone, so its queue is closed by hand.
  ~PulseDictation() {
    receiver.close();
    if (controller.joinable()) controller.join();
  }

  // The real microphone, detector and recogniser; the rest is the test's.
  ControllerDeps deps() {
    ControllerDeps d;
    d.bar = bars.bar;
    d.open_mic = dictation_mic_opener(audio, mics, tx);
    d.load_model = [model = model](engine::Engine)
        -> tl::expected<std::shared_ptr<recognition::SpeechModel>, engine::TranscribeError> {
      return model;
    };
    d.load_vad = silero_vad_loader(::tessaly::testing::silero_model_path());
    return d;
  }
  // Starts the controller and has it load the recogniser, as a signed-in start does.
  void start(ControllerDeps d) {
    controller = std::jthread([d = std::move(d), this]() mutable {
      DictationController state = make_dictation_controller(std::move(d));
      run_dictation_controller(state, receiver);
    });
    (void)tx.send(dictation::dictation_event::VoiceReady{0});
    (void)tx.send(dictation::dictation_event::AuthChanged{});
  }
  // Once the press has opened the microphone.
  bool mic_open() {
    return eventually([&] { return !bars.window->payloads("voice-mic").empty(); });
  }
  void speak_into_mic(const ::tessaly::testing::Pcm16 &speech) {
    daemon.play(::tessaly::testing::PulseDaemon::kMicFeed, speech);
  }

private:
  explicit PulseDictation(
      std::pair<Sender<dictation::DictationEvent>, Receiver<dictation::DictationEvent>> channel)
      : tx(std::move(channel.first)), receiver(std::move(channel.second)) {}
};

} // namespace tessaly::dictation::testing
