// Silencing the default output while the user dictates, so music or a video does not run into
// the microphone, and giving it back at the end of the press. An output with a mute is muted;
// one without is turned down to 0. Every change goes through the record of silenced outputs
// (src/recording/system_audio/output_endpoints.h), which is written before the output is touched,
// so a run that dies mid-dictation leaves the next start something to put back. An output the user
// had muted already is left alone and stays muted afterwards.
#pragma once

#include "src/devices/output_endpoints.h"
#include "src/platform/audio.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::dictation {

enum class MuteKind { Muted, TurnedDown, LeftAlone };

struct MutedOutput {
  MuteKind kind = MuteKind::LeftAlone;
  std::string device_id;
  float level = 0.0f; // the level before turning down
};

class MediaMute {
public:
  using Clock = std::chrono::steady_clock;

  // `capture_live`: a meeting recording or a call is live (media then keeps playing).
  MediaMute(std::shared_ptr<platform::AudioSystem> audio,
            std::shared_ptr<devices::system_audio::EndpointRestores> restores,
            std::function<bool()> capture_live);

  // The start cue asks for muting; any earlier list is dropped.
  void request();
  // The controller's media step: `recording` is whether the press is held or hands-free now
  // (and its start cue has been heard),
  // `cue_at` when the start cue played.
  void step(Clock::time_point now, bool recording, Clock::time_point cue_at);
  // At the end of every press: gives back what this press changed, last change first.
  void give_back();

  bool requested() const { return state_ == State::Requested; }
  const std::vector<MutedOutput> &changes() const { return changes_; }

private:
  enum class State { Nothing, Requested, Muted };
  std::optional<std::string> default_output_id();
  MutedOutput mute_default_output(const std::string &id);
  void reassert();

  std::shared_ptr<platform::AudioSystem> audio_;
  std::shared_ptr<devices::system_audio::EndpointRestores> restores_;
  std::function<bool()> capture_live_;
  State state_ = State::Nothing;
  std::vector<MutedOutput> changes_;
  Clock::time_point last_check_{};
  bool reassert_warned_ = false;
};

} // namespace tessaly::dictation
