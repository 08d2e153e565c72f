// The sound system as the recording and dictation sides use it: the input and output devices
// with their ids, names, kind and default flags; notices when they change; capture from an
// input; capture of what an output plays (its loopback); an output's volume and mute; and
// which applications are recording.
//
// Devices are addressed by their id, which stays the same while the device is present; the
// name is what the user sees and picks. Capture delivers interleaved 32-bit float samples in
// the device's own rate and channel count; converting them is the caller's.
//
// Callbacks (samples, stream errors) run on the sound system's own thread: they must return
// quickly and must not call back into the AudioSystem. Device-change notices run on a thread
// of their own and may query it.
#pragma once

#include "src/common/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::platform {

enum class DeviceTransport { BuiltIn, Bluetooth, Other };

struct AudioDevice {
  std::string id;   // the sound server's own name for it
  std::string name; // shown to the user
  DeviceTransport transport = DeviceTransport::Other;
  bool is_default = false;
  bool operator==(const AudioDevice &) const = default;
};

// A device's own configuration: what a stream opened on it delivers.
struct AudioFormat {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  bool operator==(const AudioFormat &) const = default;
};

struct CaptureCallbacks {
  // Interleaved float samples, whole frames, in the format the stream was opened with.
  std::function<void(std::span<const float>, AudioFormat)> on_samples;
  // The stream stopped delivering for good (device gone, server gone); called at most once.
  std::function<void(const std::string &)> on_error;
};

// A running capture; destroying it stops it, and no callback runs after the destructor returns.
class CaptureStream {
public:
  virtual ~CaptureStream() = default;
  virtual AudioFormat format() const = 0;
};

// An application with a capture stream open.
struct RecordingApp {
  std::string name;   // as the application calls itself
  std::string binary; // its process binary ("zoom", "chromium"), may be empty
  std::uint32_t pid = 0;
  std::string device_id;      // the input it records from
  bool from_loopback = false; // it records what an output plays, not a microphone
};

// Keeps a device-change listener registered; destroying it unregisters it.
class DeviceWatch {
public:
  virtual ~DeviceWatch() = default;
};

class AudioSystem {
public:
  virtual ~AudioSystem() = default;

  // Microphones and other inputs, in the server's order; loopbacks of outputs are left out.
  virtual Result<std::vector<AudioDevice>> inputs() = 0;
  virtual Result<std::vector<AudioDevice>> outputs() = 0;

  // The device's own rate and channel count.
  virtual Result<AudioFormat> input_format(const std::string &id) = 0;

  // Opens and starts a capture of an input in its own format.
  virtual Result<std::unique_ptr<CaptureStream>> open_input(const std::string &id,
                                                            CaptureCallbacks callbacks) = 0;
  // Opens and starts a capture of what the output plays, in the output's own format.
  virtual Result<std::unique_ptr<CaptureStream>> open_loopback(const std::string &output_id,
                                                               CaptureCallbacks callbacks) = 0;

  // Volume as a fraction of the output's normal level (1.0).
  virtual Result<float> output_volume(const std::string &id) = 0;
  virtual Status set_output_volume(const std::string &id, float level) = 0;
  virtual Result<bool> output_muted(const std::string &id) = 0;
  virtual Status set_output_muted(const std::string &id, bool muted) = 0;

  virtual Result<std::vector<RecordingApp>> recording_apps() = 0;

  // `changed` runs after any device was added, removed or changed, or a default moved.
  virtual std::unique_ptr<DeviceWatch> watch_devices(std::function<void()> changed) = 0;
  // `changed` runs after an application's capture stream opened, closed or changed, and after
  // the sound server went away or came back (the streams may be others then), on the same
  // thread as device-change notices. None: this sound system cannot tell, ask every time.
  virtual std::unique_ptr<DeviceWatch> watch_recording_apps(std::function<void()> changed) {
    (void)changed;
    return nullptr;
  }
};

// The default device of a list, if one is marked.
std::optional<AudioDevice> default_device(const std::vector<AudioDevice> &devices);

std::string_view to_string(DeviceTransport transport); // "BuiltIn", "Bluetooth", "Other"

} // namespace tessaly::platform
