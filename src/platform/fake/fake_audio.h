// A scriptable sound system for tests: the device lists, formats and failures are set by the
// test; samples and stream errors are pushed into the open captures on the test's thread;
// output volume and mute are kept per id; change notices run on the thread that calls
// `announce_change`.
#pragma once

#include "src/platform/audio.h"

#include <map>
#include <mutex>
#include <utility>

namespace tessaly::platform::fake {

// A device for a scripted list.
inline AudioDevice device(std::string id, std::string name,
                          DeviceTransport transport = DeviceTransport::Other,
                          bool is_default = false) {
  return {.id = std::move(id),
          .name = std::move(name),
          .transport = transport,
          .is_default = is_default};
}

class FakeAudioSystem final : public AudioSystem,
                              public std::enable_shared_from_this<FakeAudioSystem> {
public:
  struct Output {
    float volume = 1.0f;
    bool muted = false;
    bool has_mute = true; // false: the output can only be turned down
  };

  // ---- scripting ----
  void set_inputs(std::vector<AudioDevice> devices);
  void set_outputs(std::vector<AudioDevice> devices);
  void fail_listing(std::optional<std::string> error);        // inputs() and outputs() fail with it
  void set_format(const std::string &id, AudioFormat format); // default 48 kHz mono
  void fail_format(const std::string &id, std::string error);
  void fail_open(const std::string &id, std::string error); // until cleared with an empty text
  void fail_volume(const std::string &id, std::string error);
  // The output has a volume but no mute: reading or setting its mute fails.
  void remove_mute_control(const std::string &id);
  // Sets the capture streams and, as a sound server does when one opens or closes, tells the
  // listeners of watch_recording_apps on the calling thread.
  void set_recording_apps(std::vector<RecordingApp> apps);
  std::size_t recording_apps_asked() const; // calls of recording_apps()
  // Runs while a capture is being opened, before it is answered (for races with a close).
  void set_open_hook(std::function<void(const std::string &id)> hook);

  // Delivers samples to every open capture of the device (an output id for loopbacks).
  void feed(const std::string &id, std::span<const float> samples);
  // Ends every open capture of the device with an error, as an unplugged device does.
  void break_streams(const std::string &id, const std::string &error);
  void announce_change();

  std::size_t open_streams(const std::string &id) const;
  std::size_t opened_total(const std::string &id) const;  // captures ever opened on the device
  std::size_t open_attempts(const std::string &id) const; // failed ones too
  Output output(const std::string &id) const;

  // ---- AudioSystem ----
  Result<std::vector<AudioDevice>> inputs() override;
  Result<std::vector<AudioDevice>> outputs() override;
  Result<AudioFormat> input_format(const std::string &id) override;
  Result<std::unique_ptr<CaptureStream>> open_input(const std::string &id,
                                                    CaptureCallbacks callbacks) override;
  Result<std::unique_ptr<CaptureStream>> open_loopback(const std::string &output_id,
                                                       CaptureCallbacks callbacks) override;
  Result<float> output_volume(const std::string &id) override;
  Status set_output_volume(const std::string &id, float level) override;
  Result<bool> output_muted(const std::string &id) override;
  Status set_output_muted(const std::string &id, bool muted) override;
  Result<std::vector<RecordingApp>> recording_apps() override;
  std::unique_ptr<DeviceWatch> watch_devices(std::function<void()> changed) override;
  std::unique_ptr<DeviceWatch> watch_recording_apps(std::function<void()> changed) override;

private:
  struct Stream {
    std::string device;
    CaptureCallbacks callbacks;
    AudioFormat format;
    bool broken = false;
  };
  class FakeCapture;
  class FakeWatch;

  Result<std::unique_ptr<CaptureStream>> open(const std::string &id, CaptureCallbacks callbacks,
                                              bool loopback);
  void close_stream(std::uint64_t key);
  void unwatch(std::uint64_t key);
  std::unique_ptr<DeviceWatch> add_watcher(std::map<std::uint64_t, std::function<void()>> &to,
                                           std::function<void()> changed);
  void tell(const std::map<std::uint64_t, std::function<void()>> &listeners);
  Result<AudioFormat> format_locked(const std::string &id) const;
  bool has_output_locked(const std::string &id) const;
  Result<Output *> volume_control_locked(const std::string &id);
  Result<Output *> mute_control_locked(const std::string &id);

  mutable std::mutex mutex_;
  std::vector<AudioDevice> inputs_, outputs_;
  std::optional<std::string> listing_error_;
  std::map<std::string, Result<AudioFormat>> formats_;
  std::map<std::string, std::string> open_errors_, volume_errors_;
  std::map<std::string, Output> output_state_;
  std::vector<RecordingApp> apps_;
  std::size_t apps_asked_ = 0;
  std::function<void(const std::string &)> open_hook_;
  std::map<std::uint64_t, std::shared_ptr<Stream>> streams_;
  std::map<std::string, std::size_t> opened_, attempts_;
  std::map<std::uint64_t, std::function<void()>> watchers_, stream_watchers_;
  std::uint64_t next_key_ = 1;
  std::recursive_mutex calling_; // held while callbacks run, so closing waits for them
};

} // namespace tessaly::platform::fake
