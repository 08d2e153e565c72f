// The recording microphone: the user's own voice, the stream "mic" of a meeting. The front end
// opens it, moves it to another device or re-establishes it, checks a device and closes it;
// while it is open its capture turns every delivery into mono 16-bit samples at 24 kHz and
// sends them on as blocks of at least 1200 samples (50 ms) to the recording controller. No
// processing of its own: the device's own format, no gain control, no echo cancellation (the
// recording's intake removes the call's echo later).
//
// One capture at a time lives in the process-wide slot. A replacement is started before the
// old capture is let go, so switching devices leaves no gap; device work is done outside the
// slot's lock, and a close that happens meanwhile (the generation moved on) wins.
//
// Each capture keeps its device on a thread of its own (the kept capture the system-audio
// loopback uses too): after a stream error, a restart of the sound server or an unplugged
// device it opens the device again as soon as it can (the picked one, else the default
// input), moves back to the picked device when that returns, and tells the user both through
// the recording's notice. Dropping the handle stops the capture and joins its thread.
#pragma once

#include "src/common/json_fwd.h"
#include "src/common/result.h"
#include "src/devices/mic_choice.h"
#include "src/platform/audio.h"
#include "src/recording/base/kept_capture.h"
#include "src/recording/notice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::recording::mic {

// What a capture is opened with.
struct MicChoice {
  std::vector<devices::mic_choice::Device> devices;
  std::optional<std::string> pick; // none: no device could be chosen
};

// One block for the recording. The first block of a stream just opened (a reopen, a device
// back after it went) follows time the microphone was away: the recording puts it where its
// capture instant says, with silence for the gap before it.
struct MicBlock {
  std::vector<std::int16_t> samples;
  bool starts_stream = false;
};

// The recording controller's inbox for microphone blocks; false when it has closed (the block
// is then dropped).
using MicBlockSender = std::function<bool(MicBlock)>;

// The texts of the recording's notice ("notes-notice") about the microphone.
inline constexpr std::string_view kMicLostNotice = recording::kMicLost.text;
inline constexpr std::string_view kMicBackNotice = recording::kMicBack.text;

// Tells the user something about the microphone through the recording's notice.
using MicNotice = std::function<void(const recording::Notice &notice)>;

// How a capture keeps its device.
struct MicKeeping {
  MicNotice notice; // may be empty
  std::chrono::milliseconds retry_pause{1'000};
};

// An open capture; dropping it stops the stream.
struct NotesMicHandle {
  MicChoice choice;
  std::shared_ptr<std::atomic<bool>> stream_error; // set by the stream's error, never reset
  recording::KeptCapture capture;                  // last: stops before the rest goes
};

// The process-wide slot of the recording microphone (an application state).
struct NotesMicSlot {
  explicit NotesMicSlot(std::shared_ptr<platform::AudioSystem> sound, MicKeeping keep = {})
      : audio(std::move(sound)), keeping(std::move(keep)) {}

  std::shared_ptr<platform::AudioSystem> audio;
  MicKeeping keeping;
  // The headset flag the choice follows and its log line (the application's, set by setup).
  std::shared_ptr<devices::mic_choice::MicPreferences> preferences =
      std::make_shared<devices::mic_choice::MicPreferences>();
  std::mutex lock;
  std::optional<NotesMicHandle> current;
  std::uint64_t generation = 0;      // one more on every close
  std::atomic<bool> mic_open{false}; // held open by the commands
};

// There is no microphone consent store on this platform: access is never known to be denied.
enum class MicAccess { Denied, Unknown };
MicAccess mic_access_state();
std::string_view to_string(MicAccess access); // "denied", "unknown"

// Opens the chosen device (the default input without a pick or when it is gone) in its own
// format and keeps it open. Fails with "Microphone access is off for Tessaly.", "No microphone
// found." or the sound system's text. `audio` outlives the handle.
Result<NotesMicHandle> start_mic_capture(platform::AudioSystem &audio, MicChoice choice,
                                         MicBlockSender send, const MicKeeping &keeping = {});

// "reopen asked", "stream error", "inputs changed", "pick changed", or none.
std::optional<std::string> mic_reopen_reason(bool force, bool stream_error,
                                             const MicChoice &current, const MicChoice &fresh);

// The commands' bodies. Each talks to the sound server, so they run on the blocking pool.
Status open_notes_mic(NotesMicSlot &slot, std::string_view chosen, MicBlockSender send);
// True when the capture was replaced.
Result<bool> reopen_notes_mic(NotesMicSlot &slot, std::string_view chosen, bool force,
                              MicBlockSender send);
void close_notes_mic(NotesMicSlot &slot);
// Opens and drops a test stream: "denied", "not_found" or the sound system's text on failure.
Status check_mic(platform::AudioSystem &audio, std::optional<std::string> chosen);

// The microphone state of the recording status ("mic_dead"): "silent", "still" or null.
enum class MicDead { Silent, Still };
Json mic_dead_value(std::optional<MicDead> dead);

} // namespace tessaly::recording::mic
