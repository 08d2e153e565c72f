/*
 * Captures the microphone as 24 kHz blocks and manages the one capture held in the shared slot. A
 * kept capture asks for a device, opens a stream on it, and the stream's callback converts and
 * gathers samples until a block is large enough to send. Opening and reopening note the slot's
 * generation under its lock, do the slow device work without it, then lock again and install the
 * result only if no close came between. The device check uses the same stream code but sends its
 * blocks nowhere.
 */
#include "src/recording/mic/notes_mic.h"

#include "src/common/app_identity.h"
#include "src/common/log.h"
#include "src/recording/base/resample.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <utility>

namespace tessaly::recording::mic {
namespace {

constexpr Logger logger{"brevant_desktop::notes"};
// The least a block holds, not its exact size.
constexpr std::size_t kBlockSamples = 1200; // 50 ms at 24 kHz

// The capture callback's state, owned by the stream and used only on the sound system's
// thread. A delivery's converted samples are never split between blocks.
struct MicBlocks {
  MicBlockSender send; // none: a test stream, whose blocks are dropped
  std::vector<std::int16_t> pending;
  recording::ResampleState resampler;
  bool first = true; // no block of this stream has gone yet

  // Gathers converted samples and sends all of them once there are at least 1,200. Deliveries that
  // convert to 480 samples each go out as one block of 1,440 after the third. A shorter remainder
  // when the stream ends is not sent.
  void on_samples(std::span<const float> samples, platform::AudioFormat format) {
    auto converted = recording::resample_to_24k(resampler, samples, format.channels,
                                                static_cast<double>(format.rate));
    pending.insert(pending.end(), converted.begin(), converted.end());
    if (pending.size() < kBlockSamples) return;
    // The exchanges hand over the samples and leave `pending` empty, and mark only this stream's
    // first block as its start.
    MicBlock block{.samples = std::exchange(pending, {}),
                   .starts_stream = std::exchange(first, false)};
    if (send) (void)send(std::move(block));
  }
};

// Builds and starts a stream on the device, as the capture and the check both do; the stream's
// error is logged and handed to `failed`.
Result<std::unique_ptr<platform::CaptureStream>>
open_stream(platform::AudioSystem &audio, const platform::AudioDevice &device, MicBlockSender send,
            std::function<void(const std::string &)> failed) {
  // The device's own configuration must be readable; the stream delivers in it.
  TRY_VOID(audio.input_format(device.id));
  // The callback shares ownership of this state, so it lives as long as the callback does. Each
  // opened stream gets a new one, which is why the first block after a reopen is marked again and
  // no old resampler state carries over.
  auto blocks = std::make_shared<MicBlocks>(
      MicBlocks{.send = std::move(send), .pending = {}, .resampler = {}, .first = true});
  blocks->pending.reserve(2 * kBlockSamples);
  return audio.open_input(
      device.id, {.on_samples =
                      [blocks](std::span<const float> samples, platform::AudioFormat format) {
                        blocks->on_samples(samples, format);
                      },
                  .on_error =
                      [failed = std::move(failed)](const std::string &text) {
                        logger.warn("notes: mic error: {}", text);
                        if (failed) failed(text);
                      }});
}

// The device a capture opens now: the picked one while it is there, else the default input.
Result<platform::AudioDevice> mic_device(platform::AudioSystem &audio,
                                         const std::optional<std::string> &pick) {
  std::optional<platform::AudioDevice> device;
  // A pick that is no longer present is not an error here: the default input stands in, and only
  // having neither fails.
  if (pick) device = devices::mic_choice::find_input_named(audio, *pick);
  if (!device) device = devices::mic_choice::default_input(audio);
  if (!device) return fail("No microphone found.");
  return *device;
}

void tell(const MicKeeping &keeping, const recording::Notice &notice) {
  // Calling an empty std::function throws, so a capture without a notice is skipped here.
  if (keeping.notice) keeping.notice(notice);
}

MicChoice fresh_choice(platform::AudioSystem &audio,
                       devices::mic_choice::MicPreferences &preferences, std::string_view chosen) {
  MicChoice choice{.devices = devices::mic_choice::enumerate_mics(audio), .pick = std::nullopt};
  // The device list must be filled first, because the pick is made from it.
  choice.pick = preferences.choose_and_log(chosen, choice.devices, preferences.headset_allowed());
  return choice;
}

} // namespace

MicAccess mic_access_state() {
  return MicAccess::Unknown;
}

std::string_view to_string(MicAccess access) {
  return access == MicAccess::Denied ? "denied" : "unknown";
}

Result<NotesMicHandle> start_mic_capture(platform::AudioSystem &audio, MicChoice choice,
                                         MicBlockSender send, const MicKeeping &keeping) {
  if (mic_access_state() == MicAccess::Denied)
    return fail("Microphone access is off for {}.", kProductName);

  // Shared by the stream's error callback, which sets it, and the returned handle, where reopening
  // reads it.
  auto error = std::make_shared<std::atomic<bool>>(false);
  TRY(capture,
      recording::KeptCapture::start(
          audio,
          {.resolve = [&audio, pick = choice.pick] { return mic_device(audio, pick); },
           .open = [&audio, send = std::move(send), error](const platform::AudioDevice &device,
                                                           recording::CaptureControl &control)
               -> Result<std::unique_ptr<platform::CaptureStream>> {
             // `send` is passed as a copy, since this function can run again for a later reopen
             // and needs it then too.
             auto stream =
                 open_stream(audio, device, send, [error, &control](const std::string &text) {
                   // The flag is set before the keeper hears of the failure, so it is already
                   // visible when recovery begins.
                   error->store(true);
                   control.stream_failed(text);
                 });
             if (!stream) return stream;
             const auto format = (*stream)->format();
             logger.info("notes: mic {} {} Hz, {} ch, native (no voice processing)", device.name,
                         format.rate, format.channels);
             return stream;
           },
           .started = {},
           .lost =
               [keeping](const std::string &why) {
                 // `keeping` is captured by value, so these callbacks don't depend on the caller's
                 // argument living on.
                 logger.warn("notes: mic lost, reopening it after: {}", why);
                 tell(keeping, recording::kMicLost);
               },
           .resumed =
               [keeping](const platform::AudioDevice &device) {
                 logger.info("notes: mic back on {}", device.name);
                 tell(keeping, recording::kMicBack);
               },
           .moving =
               [](const platform::AudioDevice &device) {
                 logger.info("notes: mic reopens on {}", device.name);
               },
           .retry_pause = keeping.retry_pause}));
  // The choice is moved only now; the resolver above took its own copy of the pick.
  return NotesMicHandle{std::move(choice), std::move(error), std::move(capture)};
}

// The order of the checks decides. A request or a stream error reopens even when no device could
// be picked, while otherwise a missing pick leaves the running capture alone. If the device lists
// match but the pick went from one name to another, the answer is "pick changed".
std::optional<std::string> mic_reopen_reason(bool force, bool stream_error,
                                             const MicChoice &current, const MicChoice &fresh) {
  if (force) return "reopen asked";
  if (stream_error) return "stream error";
  if (!fresh.pick) return std::nullopt;
  if (current.devices != fresh.devices) return "inputs changed";
  if (!current.pick || *current.pick != *fresh.pick) return "pick changed";
  return std::nullopt;
}

Status open_notes_mic(NotesMicSlot &slot, std::string_view chosen, MicBlockSender send) {
  // The generation noted here shows later whether a close came while the device was being opened.
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(slot.lock);
    generation = slot.generation;
  }
  slot.mic_open.store(true);

  auto started =
      start_mic_capture(*slot.audio, fresh_choice(*slot.audio, *slot.preferences, chosen),
                        std::move(send), slot.keeping);

  // Locals are destroyed in reverse order, so the lock goes first and the old capture stops after
  // it. Declared after the lock, it would stop its stream and join its thread while others wait
  // for the slot.
  std::optional<NotesMicHandle> released; // let go after the lock
  std::unique_lock lock(slot.lock);
  if (!started) {
    // A failed open leaves an earlier capture in place, so the flag follows whether the slot still
    // holds one.
    slot.mic_open.store(slot.current.has_value());
    return tl::unexpected(started.error());
  }
  // If 4 was noted and a close made it 5, the new capture is discarded, yet the result is still
  // success because the close was asked for.
  if (slot.generation != generation) {
    lock.unlock();
    return {}; // closed meanwhile: the new capture stops as `started` goes
  }
  released = std::exchange(slot.current, std::move(*started));
  return {};
}

// Replaces the capture only when there is a reason to, and never opens one into an empty slot.
// False means nothing was replaced.
Result<bool> reopen_notes_mic(NotesMicSlot &slot, std::string_view chosen, bool force,
                              MicBlockSender send) {
  // Listing devices talks to the sound system, so it happens before the lock is taken.
  MicChoice fresh = fresh_choice(*slot.audio, *slot.preferences, chosen);
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(slot.lock);
    if (!slot.current) return false;
    auto reason =
        mic_reopen_reason(force, slot.current->stream_error->load(), slot.current->choice, fresh);
    if (!reason) return false;
    logger.info("notes: mic reopens, {}", *reason);
    generation = slot.generation;
  }

  // On failure this returns before the slot is touched, so the old capture keeps running.
  TRY(started, start_mic_capture(*slot.audio, std::move(fresh), std::move(send), slot.keeping));

  std::optional<NotesMicHandle> released;
  std::unique_lock lock(slot.lock);
  // Checked again because a close may have emptied the slot, or a close and a new open may have
  // refilled it, during the device work.
  if (!slot.current || slot.generation != generation) {
    lock.unlock();
    return false;
  }
  released = std::exchange(slot.current, std::move(started));
  return true;
}

void close_notes_mic(NotesMicSlot &slot) {
  std::optional<NotesMicHandle> released;
  std::lock_guard lock(slot.lock);
  // Counted even when the slot is empty, so an open still in progress finds its generation
  // outdated and drops its capture.
  ++slot.generation;
  released = std::exchange(slot.current, std::nullopt);
  slot.mic_open.store(false);
  // `released` stops its stream as it goes, after the lock (declared first, destroyed last).
}

Status check_mic(platform::AudioSystem &audio, std::optional<std::string> chosen) {
  if (mic_access_state() == MicAccess::Denied) return fail("denied");
  if (chosen && *chosen == "default") chosen.reset();
  // Unlike a capture, the check doesn't fall back to the default input when a named device is
  // gone, so the caller learns that this very device is missing.
  auto device = chosen ? devices::mic_choice::find_input_named(audio, *chosen)
                       : devices::mic_choice::default_input(audio);
  if (!device) return fail("not_found");
  // With no sender and no error handler, blocks are dropped and a stream error is only logged.
  TRY_VOID(open_stream(audio, *device, {}, {}));
  return {};
}

Json mic_dead_value(std::optional<MicDead> dead) {
  // No value becomes JSON null, which stays distinct from both named states.
  if (!dead) return Json(nullptr);
  return Json(*dead == MicDead::Silent ? "silent" : "still");
}

} // namespace tessaly::recording::mic
