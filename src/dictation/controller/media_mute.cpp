// The mute waits 150 ms after the start cue so the cue (about 110 ms) is heard first, and is
// re-asserted every 50 ms: an output the user unmutes mid-dictation goes quiet again, and a
// new default output is silenced too.
#include "src/dictation/controller/media_mute.h"

#include "src/common/log.h"

#include <algorithm>

namespace tessaly::dictation {
namespace {

const Logger logger{"dictation::media"};

constexpr auto kAfterCue = std::chrono::milliseconds(150);
constexpr auto kRecheck = std::chrono::milliseconds(50);

} // namespace

// The audio system and the restore record are used without a null check, so both must be set.
// capture_live may be empty, which counts as no live capture.
MediaMute::MediaMute(std::shared_ptr<platform::AudioSystem> audio,
                     std::shared_ptr<devices::system_audio::EndpointRestores> restores,
                     std::function<bool()> capture_live)
    : audio_(std::move(audio)), restores_(std::move(restores)),
      capture_live_(std::move(capture_live)) {}

// Touches no output itself; step() does the muting once recording runs and the cue has had its
// time.
void MediaMute::request() {
  state_ = State::Requested;
  changes_.clear();
  reassert_warned_ = false;
}

// Empty both when the outputs cannot be listed and when none is the default; callers treat the two
// alike.
std::optional<std::string> MediaMute::default_output_id() {
  auto outputs = audio_->outputs();
  if (!outputs) return std::nullopt;
  if (auto found = platform::default_device(*outputs)) return found->id;
  return std::nullopt;
}

// Silences one output and says how. An output already muted is left alone, so giving back later
// does not undo the user's own mute. Volume is the fallback only when the mute state cannot be
// read.
MutedOutput MediaMute::mute_default_output(const std::string &id) {
  const auto muted = audio_->output_muted(id);
  if (muted && !*muted) {
    logger.info("dictation: media muted (output {})", id);
    // The change goes through the restore record, and a failure there is reported as LeftAlone, so
    // the output is not counted as changed.
    if (auto done = restores_->mute_output(id); !done) {
      logger.warn("dictation: no crash marker, media left alone: {}", done.error().message);
      return {.kind = MuteKind::LeftAlone, .device_id = id};
    }
    return {.kind = MuteKind::Muted, .device_id = id};
  }
  if (muted) return {.kind = MuteKind::LeftAlone, .device_id = id};
  // Only a readable level above zero is turned down; an output already at zero has nothing to
  // silence or restore.
  const auto volume = devices::system_audio::endpoint_volume_of(*audio_, id);
  if (volume.ok && volume.level > 0) {
    logger.info("dictation: output {} has no mute, turning it down from {}", id, volume.level);
    if (auto done = restores_->turn_down_output(id); !done) {
      logger.warn("dictation: no crash marker, media left alone: {}", done.error().message);
      return {.kind = MuteKind::LeftAlone, .device_id = id};
    }
    return {.kind = MuteKind::TurnedDown, .device_id = id, .level = volume.level};
  }
  logger.info("dictation: output {} has no mute, volume {}: left alone", id, volume.level);
  return {.kind = MuteKind::LeftAlone, .device_id = id};
}

void MediaMute::step(Clock::time_point now, bool recording, Clock::time_point cue_at) {
  if (state_ == State::Requested) {
    // The request stays pending until both conditions hold. With the cue at 0 ms, a step at 149 ms
    // returns and one at 150 ms goes on.
    if (!recording || now - cue_at < kAfterCue) return;
    if (capture_live_ && capture_live_()) {
      logger.info("dictation: media left playing, a call or recording is live");
      state_ = State::Nothing;
      return;
    }
    const auto id = default_output_id();
    if (!id) {
      logger.info("dictation: no system output, media left alone");
      state_ = State::Nothing;
      return;
    }
    MutedOutput change = mute_default_output(*id);
    // If the first output is left alone, the whole request ends here: no rechecks follow, and a
    // later change of default output is not looked at until the next request.
    if (change.kind == MuteKind::LeftAlone) {
      state_ = State::Nothing;
      return;
    }
    changes_.push_back(std::move(change));
    state_ = State::Muted;
    last_check_ = now;
    return;
  }
  // Rechecks are paced from the previous check and do not look at recording, so they go on until
  // give_back() or a new request changes the state.
  if (state_ != State::Muted || now - last_check_ < kRecheck) return;
  last_check_ = now;
  reassert();
}

void MediaMute::reassert() {
  // Through the record again: the one written before may be gone (the exit gave the outputs
  // back), and an output silenced without it would stay so for good.
  for (const MutedOutput &change : changes_) {
    // Each output is silenced again the way it was the first time, and only if it is audible now.
    // LeftAlone entries match neither branch.
    Status done;
    if (change.kind == MuteKind::Muted) {
      if (auto muted = audio_->output_muted(change.device_id); muted && !*muted)
        done = restores_->mute_output(change.device_id);
    } else if (change.kind == MuteKind::TurnedDown) {
      if (auto level = audio_->output_volume(change.device_id); level && *level > 0)
        done = restores_->turn_down_output(change.device_id);
    }
    if (!done && !reassert_warned_) { // once a press: this is tried again every 50 ms
      reassert_warned_ = true;
      logger.warn("dictation: no crash marker, media left alone: {}", done.error().message);
    }
  }
  const auto id = default_output_id();
  if (!id) return;
  const bool known = std::any_of(changes_.begin(), changes_.end(),
                                 [&](const MutedOutput &c) { return c.device_id == *id; });
  // The result is stored even when it is LeftAlone. That marks the output as known, so a new
  // default that was already muted is not examined afresh every 50 ms, and if the user unmutes it,
  // it stays audible.
  if (!known) changes_.push_back(mute_default_output(*id));
}

// A request that never got as far as muting has changed nothing, so the outputs are restored only
// from the Muted state. The state is reset first, which stops later steps from silencing them
// again.
void MediaMute::give_back() {
  const bool changed = state_ == State::Muted &&
                       std::any_of(changes_.begin(), changes_.end(), [](const MutedOutput &c) {
                         return c.kind != MuteKind::LeftAlone;
                       });
  state_ = State::Nothing;
  changes_.clear();
  if (changed) restores_->restore_outputs();
}

} // namespace tessaly::dictation
