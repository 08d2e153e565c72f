/*
 * Plays a sound system from scripted lists, formats and errors, and pushes samples, stream errors
 * and change notices to its listeners on the calling thread. Opening a capture or adding a watch
 * stores the callbacks under a key, and the handle given out removes that key when destroyed.
 * `mutex_` guards the data and is released before a callback or the open hook runs, so these may
 * query the system. `calling_` is held through the callbacks, which makes closing from another
 * thread wait for them. Where both are needed, `calling_` is taken first.
 */
#include "src/platform/fake/fake_audio.h"

#include <algorithm>

namespace tessaly::platform::fake {

// The handle a caller holds for one entry of `streams_`. Sharing ownership of the system keeps it
// alive until the last capture has closed itself.
class FakeAudioSystem::FakeCapture final : public CaptureStream {
public:
  FakeCapture(std::shared_ptr<FakeAudioSystem> owner, std::uint64_t key, AudioFormat format)
      : owner_(std::move(owner)), key_(key), format_(format) {}
  ~FakeCapture() override { owner_->close_stream(key_); }
  AudioFormat format() const override { return format_; }

private:
  std::shared_ptr<FakeAudioSystem> owner_;
  std::uint64_t key_;
  AudioFormat format_;
};

// Works as FakeCapture does, for an entry in one of the two watcher maps.
class FakeAudioSystem::FakeWatch final : public DeviceWatch {
public:
  FakeWatch(std::shared_ptr<FakeAudioSystem> owner, std::uint64_t key)
      : owner_(std::move(owner)), key_(key) {}
  ~FakeWatch() override { owner_->unwatch(key_); }

private:
  std::shared_ptr<FakeAudioSystem> owner_;
  std::uint64_t key_;
};

void FakeAudioSystem::set_inputs(std::vector<AudioDevice> devices) {
  std::lock_guard lock(mutex_);
  inputs_ = std::move(devices);
}

void FakeAudioSystem::set_outputs(std::vector<AudioDevice> devices) {
  std::lock_guard lock(mutex_);
  outputs_ = std::move(devices);
  // try_emplace leaves known ids alone, so an output turned down to 0.3 is still at 0.3 when
  // listed again; a new one starts at 1.0, unmuted.
  for (const auto &device : outputs_)
    output_state_.try_emplace(device.id);
}

void FakeAudioSystem::fail_listing(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  listing_error_ = std::move(error);
}

void FakeAudioSystem::set_format(const std::string &id, AudioFormat format) {
  std::lock_guard lock(mutex_);
  // Shares its entry with `fail_format`: the later call wins, so setting a format also ends a
  // scripted format failure.
  formats_.insert_or_assign(id, format);
}

void FakeAudioSystem::fail_format(const std::string &id, std::string error) {
  std::lock_guard lock(mutex_);
  formats_.insert_or_assign(id, tl::unexpected(Error{std::move(error)}));
}

void FakeAudioSystem::fail_open(const std::string &id, std::string error) {
  std::lock_guard lock(mutex_);
  if (error.empty())
    open_errors_.erase(id);
  else
    open_errors_.insert_or_assign(id, std::move(error));
}

// The error covers mute as well, since mute access goes through the volume check. An empty text
// clears it.
void FakeAudioSystem::fail_volume(const std::string &id, std::string error) {
  std::lock_guard lock(mutex_);
  if (error.empty())
    volume_errors_.erase(id);
  else
    volume_errors_.insert_or_assign(id, std::move(error));
}

void FakeAudioSystem::remove_mute_control(const std::string &id) {
  std::lock_guard lock(mutex_);
  // Creates the entry if the output was not listed yet; a later `set_outputs` keeps it.
  output_state_[id].has_mute = false;
}

void FakeAudioSystem::set_recording_apps(std::vector<RecordingApp> apps) {
  {
    std::lock_guard lock(mutex_);
    apps_ = std::move(apps);
  }
  // Called after the block above has released `mutex_`: `tell` locks it again, and it is not
  // recursive.
  tell(stream_watchers_);
}

void FakeAudioSystem::set_open_hook(std::function<void(const std::string &id)> hook) {
  std::lock_guard lock(mutex_);
  open_hook_ = std::move(hook);
}

void FakeAudioSystem::feed(const std::string &id, std::span<const float> samples) {
  std::lock_guard calling(calling_);
  // Shared pointers keep each Stream alive through delivery, even when a callback destroys its own
  // capture and so erases the map entry.
  std::vector<std::shared_ptr<Stream>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto &[key, stream] : streams_)
      if (stream->device == id && !stream->broken) targets.push_back(stream);
  }
  for (const auto &stream : targets)
    if (stream->callbacks.on_samples) stream->callbacks.on_samples(samples, stream->format);
}

void FakeAudioSystem::break_streams(const std::string &id, const std::string &error) {
  std::lock_guard calling(calling_);
  std::vector<std::shared_ptr<Stream>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto &[key, stream] : streams_) {
      if (stream->device != id || stream->broken) continue;
      // Marked before any callback runs, so a second break reports nothing and `feed` skips the
      // stream. The entry stays, and counts in `open_streams`, until its capture is destroyed.
      stream->broken = true;
      targets.push_back(stream);
    }
  }
  for (const auto &stream : targets)
    if (stream->callbacks.on_error) stream->callbacks.on_error(error);
}

void FakeAudioSystem::announce_change() {
  tell(watchers_);
}

void FakeAudioSystem::tell(const std::map<std::uint64_t, std::function<void()>> &watchers) {
  std::lock_guard calling(calling_);
  // Copied under the lock because a listener may drop its watch or add one, which changes the map
  // that would otherwise be iterated.
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(mutex_);
    for (const auto &[key, changed] : watchers)
      listeners.push_back(changed);
  }
  for (const auto &changed : listeners)
    changed();
}

std::size_t FakeAudioSystem::open_streams(const std::string &id) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(streams_.begin(), streams_.end(),
                    [&](const auto &entry) { return entry.second->device == id; }));
}

std::size_t FakeAudioSystem::opened_total(const std::string &id) const {
  std::lock_guard lock(mutex_);
  auto found = opened_.find(id);
  return found == opened_.end() ? 0 : found->second;
}

FakeAudioSystem::Output FakeAudioSystem::output(const std::string &id) const {
  std::lock_guard lock(mutex_);
  auto found = output_state_.find(id);
  // An id never seen reads as the defaults: volume 1.0, not muted, with a mute control.
  return found == output_state_.end() ? Output{} : found->second;
}

std::size_t FakeAudioSystem::open_attempts(const std::string &id) const {
  std::lock_guard lock(mutex_);
  auto found = attempts_.find(id);
  return found == attempts_.end() ? 0 : found->second;
}

Result<std::vector<AudioDevice>> FakeAudioSystem::inputs() {
  std::lock_guard lock(mutex_);
  if (listing_error_) return fail(*listing_error_);
  return inputs_;
}

Result<std::vector<AudioDevice>> FakeAudioSystem::outputs() {
  std::lock_guard lock(mutex_);
  if (listing_error_) return fail(*listing_error_);
  return outputs_;
}

// Like the other `_locked` helpers it takes no lock itself: the caller must hold `mutex_`.
Result<AudioFormat> FakeAudioSystem::format_locked(const std::string &id) const {
  if (auto found = formats_.find(id); found != formats_.end()) return found->second;
  return AudioFormat{48'000, 1};
}

bool FakeAudioSystem::has_output_locked(const std::string &id) const {
  return std::any_of(outputs_.begin(), outputs_.end(),
                     [&](const AudioDevice &device) { return device.id == id; });
}

Result<AudioFormat> FakeAudioSystem::input_format(const std::string &id) {
  std::lock_guard lock(mutex_);
  // Presence is checked first, so a format scripted for an unlisted input does not make it answer.
  if (std::none_of(inputs_.begin(), inputs_.end(),
                   [&](const AudioDevice &device) { return device.id == id; }))
    return fail("fake audio: no input {}", id);
  return format_locked(id);
}

Result<std::unique_ptr<CaptureStream>>
FakeAudioSystem::open(const std::string &id, CaptureCallbacks callbacks, bool loopback) {
  std::function<void(const std::string &)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = open_hook_;
  }
  // Runs with neither mutex held, so the hook may change the script or close captures, and the
  // checks below see the result.
  if (hook) hook(id);
  std::uint64_t key = 0;
  AudioFormat format;
  {
    std::lock_guard lock(mutex_);
    // Counted before the checks, while `opened_` is counted after them: one refused open followed
    // by one that works gives 2 attempts and 1 opened.
    ++attempts_[id];
    const bool present =
        loopback ? has_output_locked(id)
                 : std::any_of(inputs_.begin(), inputs_.end(),
                               [&](const AudioDevice &device) { return device.id == id; });
    if (!present) return fail("fake audio: no device {}", id);
    if (auto error = open_errors_.find(id); error != open_errors_.end()) return fail(error->second);
    TRY(known, format_locked(id));
    format = known;
    // Streams and watchers draw from one counter, so a key is never shared between the maps.
    key = next_key_++;
    streams_.emplace(key, std::make_shared<Stream>(Stream{id, std::move(callbacks), format}));
    ++opened_[id];
  }
  return std::unique_ptr<CaptureStream>(
      std::make_unique<FakeCapture>(shared_from_this(), key, format));
}

Result<std::unique_ptr<CaptureStream>> FakeAudioSystem::open_input(const std::string &id,
                                                                   CaptureCallbacks callbacks) {
  return open(id, std::move(callbacks), false);
}

Result<std::unique_ptr<CaptureStream>> FakeAudioSystem::open_loopback(const std::string &output_id,
                                                                      CaptureCallbacks callbacks) {
  return open(output_id, std::move(callbacks), true);
}

void FakeAudioSystem::close_stream(std::uint64_t key) {
  // Waits for callbacks running on another thread, so none runs after the capture's destructor
  // returns. The mutex is recursive so that a callback can close a capture on its own thread.
  std::lock_guard calling(calling_);
  std::lock_guard lock(mutex_);
  streams_.erase(key);
}

// The pointer leads into `output_state_`, so it is to be used only while the caller still holds
// `mutex_`.
Result<FakeAudioSystem::Output *> FakeAudioSystem::volume_control_locked(const std::string &id) {
  if (!has_output_locked(id)) return fail("fake audio: no output {}", id);
  if (auto error = volume_errors_.find(id); error != volume_errors_.end())
    return fail(error->second);
  return &output_state_[id];
}

Result<float> FakeAudioSystem::output_volume(const std::string &id) {
  std::lock_guard lock(mutex_);
  return volume_control_locked(id).map([](Output *output) { return output->volume; });
}

Status FakeAudioSystem::set_output_volume(const std::string &id, float level) {
  std::lock_guard lock(mutex_);
  // The lambda runs only when the control was found; otherwise the error passes through and
  // nothing changes. The level is stored as given, without clamping, so 1.5 reads back as 1.5.
  return volume_control_locked(id).map([&](Output *output) { output->volume = level; });
}

Result<FakeAudioSystem::Output *> FakeAudioSystem::mute_control_locked(const std::string &id) {
  auto output = volume_control_locked(id);
  // A volume failure is passed on as it is; only an output that got past it is tested for a mute.
  if (output && !(*output)->has_mute) return fail("fake audio: output {} has no mute", id);
  return output;
}

Result<bool> FakeAudioSystem::output_muted(const std::string &id) {
  std::lock_guard lock(mutex_);
  return mute_control_locked(id).map([](Output *output) { return output->muted; });
}

Status FakeAudioSystem::set_output_muted(const std::string &id, bool muted) {
  std::lock_guard lock(mutex_);
  return mute_control_locked(id).map([&](Output *output) { output->muted = muted; });
}

Result<std::vector<RecordingApp>> FakeAudioSystem::recording_apps() {
  std::lock_guard lock(mutex_);
  // Counted so a test can tell whether its subject asked again or relied on notices.
  ++apps_asked_;
  return apps_;
}

std::size_t FakeAudioSystem::recording_apps_asked() const {
  std::lock_guard lock(mutex_);
  return apps_asked_;
}

std::unique_ptr<DeviceWatch> FakeAudioSystem::watch_devices(std::function<void()> changed) {
  return add_watcher(watchers_, std::move(changed));
}

std::unique_ptr<DeviceWatch> FakeAudioSystem::watch_recording_apps(std::function<void()> changed) {
  return add_watcher(stream_watchers_, std::move(changed));
}

std::unique_ptr<DeviceWatch>
FakeAudioSystem::add_watcher(std::map<std::uint64_t, std::function<void()>> &to,
                             std::function<void()> changed) {
  std::uint64_t key = 0;
  {
    std::lock_guard lock(mutex_);
    key = next_key_++;
    to.emplace(key, std::move(changed));
  }
  return std::make_unique<FakeWatch>(shared_from_this(), key);
}

void FakeAudioSystem::unwatch(std::uint64_t key) {
  std::lock_guard calling(calling_);
  std::lock_guard lock(mutex_);
  // The key is in just one of the maps; erasing it from the other does nothing.
  watchers_.erase(key);
  stream_watchers_.erase(key);
}

} // namespace tessaly::platform::fake
