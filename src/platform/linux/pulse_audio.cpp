// Every call into libpulse holds the main loop's lock; requests wait for their answer with
// the lock released by pa_threaded_mainloop_wait, woken by the operation's state callback or
// by a deadline timer. A request that times out is cancelled, so its callback never runs on
// freed state. Streams are connected with DONT_MOVE: when their device goes, the server ends
// them and we report it, instead of the server moving the capture to some other device the
// user did not choose.
#include "src/platform/linux/pulse_audio.h"

#include "src/common/channel.h"
#include "src/common/log.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>

namespace tessaly::platform::linux_backend {
namespace {

constexpr Logger logger{"brevant_desktop::audio"};

// Holds the main loop's lock for a scope, so early returns, including those hidden in TRY, release
// it. Copying is deleted because a copy would unlock a second time.
class LoopLock {
public:
  explicit LoopLock(pa_threaded_mainloop *loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock &) = delete;
  LoopLock &operator=(const LoopLock &) = delete;

private:
  pa_threaded_mainloop *loop_;
};

// Null and empty text both give the fallback, since the library may hand out either.
std::string text_or(const char *text, std::string_view fallback) {
  return text != nullptr && *text != '\0' ? std::string(text) : std::string(fallback);
}

// Sorts a device by its property list. Bluetooth is tested first and wins over the form factor, so
// a device that also calls itself internal still counts as Bluetooth.
DeviceTransport transport_of(const pa_proplist *properties) {
  // A missing property reads as empty text, so the comparisons below need no null checks.
  auto property = [&](const char *key) {
    const char *value = pa_proplist_gets(properties, key);
    return std::string_view(value != nullptr ? value : "");
  };
  // Either sign is enough: the bus name, or an API name that starts with bluez, such as "bluez5".
  if (property(PA_PROP_DEVICE_BUS) == "bluetooth" ||
      property(PA_PROP_DEVICE_API).starts_with("bluez"))
    return DeviceTransport::Bluetooth;
  if (property(PA_PROP_DEVICE_FORM_FACTOR) == "internal") return DeviceTransport::BuiltIn;
  return DeviceTransport::Other;
}

// What a stream needs of its device: the sample format and channel map to ask for (nothing is
// converted but the sample type, to float).
struct DeviceSpec {
  std::string source; // the source to record from (an output's monitor for a loopback)
  pa_sample_spec sample_format{};
  pa_channel_map map{};
};

// Names of the server's default devices. list_devices picks one of the two through a pointer to
// member, which lets one template serve inputs and outputs.
struct ServerDefaults {
  std::string source;
  std::string sink;
};

struct Devices {
  std::vector<AudioDevice> devices;
};

class PulseAudio;

// One recording stream. open_stream creates it and calls connect; from then on on_read hands out
// samples and on_state reports the loss of the stream at most once, both on the main loop's
// thread. Sharing ownership of the PulseAudio keeps the loop running for as long as the stream
// exists.
class PulseCapture final : public CaptureStream {
public:
  PulseCapture(std::shared_ptr<PulseAudio> owner, CaptureCallbacks callbacks, AudioFormat format)
      : owner_(std::move(owner)), callbacks_(std::move(callbacks)), format_(format) {}
  ~PulseCapture() override;

  AudioFormat format() const override { return format_; }

  // Connects and waits until the stream records (loop locked by the caller).
  Status connect(pa_context *context, const DeviceSpec &device, std::uint32_t fragment_bytes);

private:
  // Both are given this object as a raw pointer, so the destructor has to detach them before the
  // object goes.
  static void on_state(pa_stream *stream, void *self);
  static void on_read(pa_stream *stream, std::size_t bytes, void *self);

  std::shared_ptr<PulseAudio> owner_;
  CaptureCallbacks callbacks_;
  AudioFormat format_;
  // Null until connect creates it; the reference held here is dropped by the destructor.
  pa_stream *stream_ = nullptr;
  // Set once connect has seen the stream ready. Before that a failure is connect's return value
  // and must not also reach on_error.
  bool recording_ = false;
  bool reported_ = false;
  std::vector<float> zeros_; // a hole's silence
};

class PulseWatch;

// Owns the main loop and one connection that the requests share. A request takes the loop's lock,
// gets a live connection from ready_context, starts an operation and sleeps in await while a
// callback fills in a local variable of the waiting method. Change notices go the other way, from
// the loop's thread through a channel to notifier_, which calls the listeners. The object must be
// held by a shared_ptr, since streams and watches take shared_from_this.
class PulseAudio final : public AudioSystem, public std::enable_shared_from_this<PulseAudio> {
public:
  explicit PulseAudio(PulseOptions options);
  ~PulseAudio() override;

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

  pa_threaded_mainloop *loop() const { return loop_; }
  // Wakes every thread waiting on the loop, not one chosen request, so each waiter tests its own
  // condition again.
  void signal() { pa_threaded_mainloop_signal(loop_, 0); }
  void unwatch(std::uint64_t id);
  // Waits with the loop locked until `done` holds or the request's time is up.
  bool wait_until(const std::function<bool()> &done);
  std::string context_error() const {
    return context_ != nullptr ? pa_strerror(pa_context_errno(context_)) : "not connected";
  }

private:
  Result<pa_context *> ready_context();
  Status await(pa_operation *operation);
  Result<ServerDefaults> defaults(pa_context *context);
  template <class Info, class List>
  Result<std::vector<AudioDevice>> list_devices(List list, std::string ServerDefaults::*default_of);
  Result<DeviceSpec> source_spec(pa_context *context, const std::string &id);
  Result<DeviceSpec> monitor_spec(pa_context *context, const std::string &output_id);
  // The volume holds one value per channel, which set_output_volume needs to keep the balance.
  struct SinkState {
    pa_cvolume volume{};
    bool muted = false;
  };
  Result<SinkState> sink_state(pa_context *context, const std::string &id);
  Status await_success(pa_context *context, pa_operation *operation, int &success);
  Result<std::unique_ptr<CaptureStream>> open_stream(Result<DeviceSpec> device,
                                                     CaptureCallbacks callbacks);

  static void on_context_state(pa_context *context, void *self);
  static void on_subscription(pa_context *, pa_subscription_event_type_t type, std::uint32_t,
                              void *self);
  // What a notice is about: bits of one int, so a burst of both kinds is one pass.
  static constexpr int kDevicesChanged = 1;
  static constexpr int kStreamsChanged = 2;
  // Only queues the notice, so the loop's thread does not run listeners. A listener may therefore
  // make requests, which have to lock the loop and wait for it.
  void notify(int what) { (void)changes_tx_.send(what); }
  void notify_changed() { notify(kDevicesChanged); }
  void run_notifier(Receiver<int> changes);
  std::unique_ptr<DeviceWatch> add_watcher(std::map<std::uint64_t, std::function<void()>> &to,
                                           std::function<void()> changed);

  PulseOptions options_;
  pa_threaded_mainloop *loop_ = nullptr;
  pa_context *context_ = nullptr; // guarded by the loop's lock
  bool context_ready_ = false;    // context_ reached READY (guarded by the loop's lock)
  // Stays true after the first successful connection, which is how ready_context tells a
  // reconnection from a first start.
  bool had_context_ = false;

  std::recursive_mutex watchers_mutex_; // held while listeners run, so unwatch waits for them
  // Both maps draw their ids from next_watch_, so an id occurs in one of them at most and unwatch
  // need not know which.
  std::map<std::uint64_t, std::function<void()>> watchers_, stream_watchers_;
  std::uint64_t next_watch_ = 1;
  Sender<int> changes_tx_;
  std::thread notifier_;
};

// Ends the watch when destroyed. The shared owner keeps the PulseAudio alive until then, so the
// call to unwatch has a valid target.
class PulseWatch final : public DeviceWatch {
public:
  PulseWatch(std::shared_ptr<PulseAudio> owner, std::uint64_t id)
      : owner_(std::move(owner)), id_(id) {}
  ~PulseWatch() override { owner_->unwatch(id_); }

private:
  std::shared_ptr<PulseAudio> owner_;
  std::uint64_t id_;
};

// ---- the connection ----

PulseAudio::PulseAudio(PulseOptions options) : options_(std::move(options)) {
  // Only the loop and the notifier start here. The connection is made by the first request or
  // watch, through ready_context, so construction succeeds without a sound server.
  loop_ = pa_threaded_mainloop_new();
  if (loop_ == nullptr) throw std::runtime_error("audio: could not create the sound main loop");
  pa_threaded_mainloop_set_name(loop_, "tessaly-pulse");
  if (pa_threaded_mainloop_start(loop_) < 0) {
    // The destructor does not run when a constructor throws, so the loop has to be freed here.
    pa_threaded_mainloop_free(loop_);
    throw std::runtime_error("audio: could not start the sound main loop");
  }
  auto [tx, rx] = make_channel<int>();
  changes_tx_ = std::move(tx);
  // The lambda is mutable because it moves the receiver on into run_notifier. Starting the thread
  // is the last step: a throw after it would destroy a joinable std::thread, which terminates the
  // program.
  notifier_ = std::thread([this, rx = std::move(rx)]() mutable { run_notifier(std::move(rx)); });
}

PulseAudio::~PulseAudio() {
  // Closing the channel lets run_notifier leave its loop. The join comes before the connection and
  // the loop are torn down, because a listener that is still running may be using both.
  changes_tx_.close();
  if (notifier_.joinable()) notifier_.join();
  {
    LoopLock lock(loop_);
    if (context_ != nullptr) {
      // Detaching the callbacks first keeps the disconnect below from calling back into an object
      // that is being destroyed.
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }
  // Stopping waits for the loop's thread, which may need the lock to finish, so the lock's scope
  // has to end before this.
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

void PulseAudio::on_context_state(pa_context *context, void *data) {
  auto *self = static_cast<PulseAudio *>(data);
  // ready_context waits for state changes, so it is woken on every one, whatever the new state is.
  self->signal();
  // A connection that was ready broke (the server went away): whoever follows the streams must
  // not keep trusting the last list. A connection that never came up tells nothing, or a
  // listener that asks again would be told again for ever while no server runs.
  if (self->context_ready_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
    // Cleared before the notice, so further state changes of the same broken connection send no
    // second one.
    self->context_ready_ = false;
    self->notify(kStreamsChanged);
  }
}

void PulseAudio::on_subscription(pa_context *, pa_subscription_event_type_t type, std::uint32_t,
                                 void *self) {
  // The event type packs the kind of object and what happened to it into one number. Masking keeps
  // the kind; new, changed and removed are treated alike.
  const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  // Server events belong here because a change of the default device arrives as one, and the
  // device lists carry is_default.
  if (facility == PA_SUBSCRIPTION_EVENT_SINK || facility == PA_SUBSCRIPTION_EVENT_SOURCE ||
      facility == PA_SUBSCRIPTION_EVENT_SERVER) {
    static_cast<PulseAudio *>(self)->notify_changed();
  } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
    static_cast<PulseAudio *>(self)->notify(kStreamsChanged);
  }
}

// The caller holds the loop's lock, and anything it guards may change during the wait, because the
// wait releases it. Returns whether the condition holds at the end, so an answer that arrives
// together with the deadline still counts as an answer.
bool PulseAudio::wait_until(const std::function<bool()> &done) {
  if (done()) return true;
  bool expired = false;
  struct Timer {
    PulseAudio *self;
    bool *expired;
  } timer{this, &expired};
  pa_time_event *event = nullptr;
  if (context_ != nullptr) {
    // The deadline is in microseconds on the library's own clock: a timeout count of 2000 adds
    // 2,000,000. The timer fires on the loop's thread with the lock held, so a plain bool is
    // enough for expired.
    event = pa_context_rttime_new(
        context_,
        pa_rtclock_now() + static_cast<pa_usec_t>(options_.timeout.count()) * PA_USEC_PER_MSEC,
        [](pa_mainloop_api *, pa_time_event *, const struct timeval *, void *data) {
          auto *t = static_cast<Timer *>(data);
          *t->expired = true;
          t->self->signal();
        },
        &timer);
  }
  // A wakeup may be meant for another request, hence the loop around the wait.
  while (!done() && !expired)
    pa_threaded_mainloop_wait(loop_);
  // The event points at timer and expired on this stack frame, so it must be gone before the
  // return.
  if (event != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(event);
  return done();
}

// Returns the live connection, or makes a new one; the caller holds the loop's lock. The pointer
// is borrowed from context_. After a failed attempt context_ stays set, and the next call finds it
// not ready and replaces it.
Result<pa_context *> PulseAudio::ready_context() {
  if (context_ != nullptr) {
    // The connection may still be coming up, begun by a call that ran out of time or by another
    // thread that is waiting now. It gets one more timeout before it is given up.
    wait_until([&] {
      return pa_context_get_state(context_) != PA_CONTEXT_CONNECTING &&
             pa_context_get_state(context_) != PA_CONTEXT_AUTHORIZING &&
             pa_context_get_state(context_) != PA_CONTEXT_SETTING_NAME;
    });
    if (pa_context_get_state(context_) == PA_CONTEXT_READY) return context_;
    // The server went away (or never answered): start over with a new connection.
    pa_context_set_state_callback(context_, nullptr, nullptr);
    // With the callbacks gone, closing the old connection sends no notice of its own.
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  // Until the new connection is ready, its failure must not look to on_context_state like the loss
  // of a working one.
  context_ready_ = false;
  pa_proplist *properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, options_.client_name.c_str());
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "com.tessaly.desktop");
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_),
                                          options_.client_name.c_str(), properties);
  // The context has taken its own copy of the properties.
  pa_proplist_free(properties);
  if (context_ == nullptr) return fail("sound server: could not create a connection");
  pa_context_set_state_callback(context_, &on_context_state, this);
  // A null server name leaves the choice to the library's usual defaults. PA_CONTEXT_NOAUTOSPAWN
  // below means that no sound server is started if none runs.
  const char *server = options_.server ? options_.server->c_str() : nullptr;
  if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return fail("sound server: {}", context_error());
  // The wait ends on failure as well as on success, so a refused connection is reported at once
  // instead of after the whole timeout. The two checks below then tell silence from refusal.
  const bool settled = wait_until([&] {
    const auto state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (!settled) return fail("sound server: no answer in time");
  if (pa_context_get_state(context_) != PA_CONTEXT_READY)
    return fail("sound server: {}", context_error());

  context_ready_ = true;
  // Callback and subscription belong to one connection, so they are set up again for each new one.
  pa_context_set_subscribe_callback(context_, &on_subscription, this);
  const auto mask = static_cast<pa_subscription_mask_t>(
      PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER |
      PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);
  // The answer is not waited for. Dropping our reference does not cancel the request.
  if (pa_operation *subscribed = pa_context_subscribe(context_, mask, nullptr, nullptr))
    pa_operation_unref(subscribed);
  // The first connection sends no notice. A later one does, because events were missed while there
  // was no connection.
  if (had_context_) {
    logger.info("audio: connected to the sound server again");
    notify(kDevicesChanged | kStreamsChanged); // devices and streams may have come and gone
  }
  had_context_ = true;
  return context_;
}

// Waits for one operation and gives up the caller's reference to it on every path. A null
// operation means the request could not even be sent. On return the operation has finished or been
// cancelled, so callers may pass callbacks pointers to their local variables.
Status PulseAudio::await(pa_operation *operation) {
  if (operation == nullptr) return fail("sound server: {}", context_error());
  pa_operation_set_state_callback(
      operation, [](pa_operation *, void *self) { static_cast<PulseAudio *>(self)->signal(); },
      this);
  const bool finished =
      wait_until([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  if (!finished) pa_operation_cancel(operation);
  // The state has to be read before the reference is dropped. Losing the connection also cancels
  // an operation, which is why cancelled is an error of its own.
  const bool cancelled = pa_operation_get_state(operation) == PA_OPERATION_CANCELLED;
  pa_operation_unref(operation);
  // Tested before cancelled, because a timeout has just cancelled the operation and would
  // otherwise be reported as a connection error.
  if (!finished) return fail("sound server: no answer in time");
  if (cancelled) return fail("sound server: {}", context_error());
  return {};
}

// For requests that change something: the server can answer and still refuse. The caller's
// callback writes success while await runs, so it is passed by reference and read only afterwards;
// it must start at 0.
Status PulseAudio::await_success(pa_context *context, pa_operation *operation, int &success) {
  if (auto waited = await(operation); !waited) return waited;
  if (success == 0) return fail("sound server: {}", pa_strerror(pa_context_errno(context)));
  return {};
}

void PulseAudio::run_notifier(Receiver<int> changes) {
  // Runs on notifier_ until recv returns nothing. Listeners are called one after another, so a
  // slow one delays the rest.
  while (auto first = changes.recv()) {
    int what = *first;
    // The bits add up: a changed sink (1) and a new recording stream (2) give 3, and each listener
    // of either kind is called once.
    while (auto more = changes.try_recv()) // one notice for a burst of events
      what |= *more;
    // Taken only after the burst is gathered, so waiting for events does not block add_watcher or
    // unwatch.
    std::lock_guard lock(watchers_mutex_);
    if ((what & kDevicesChanged) != 0)
      for (auto &[id, changed] : watchers_)
        changed();
    if ((what & kStreamsChanged) != 0)
      for (auto &[id, changed] : stream_watchers_)
        changed();
  }
}

std::unique_ptr<DeviceWatch> PulseAudio::watch_devices(std::function<void()> changed) {
  return add_watcher(watchers_, std::move(changed));
}

std::unique_ptr<DeviceWatch> PulseAudio::watch_recording_apps(std::function<void()> changed) {
  return add_watcher(stream_watchers_, std::move(changed));
}

std::unique_ptr<DeviceWatch>
PulseAudio::add_watcher(std::map<std::uint64_t, std::function<void()>> &to,
                        std::function<void()> changed) {
  // The listener is registered before the connection is looked at, so a notice sent while
  // connecting already finds it. The mutex is released in between, since ready_context can wait
  // for a whole timeout and would hold up the notifier and unwatch.
  std::uint64_t id = 0;
  {
    std::lock_guard lock(watchers_mutex_);
    id = next_watch_++;
    to.emplace(id, std::move(changed));
  }
  {
    // The subscription lives on the connection; make sure there is one.
    LoopLock lock(loop_);
    // A missing server does not fail the watch. The listener stays registered, and the next
    // request that manages to connect subscribes for it.
    if (auto context = ready_context(); !context)
      logger.warn("audio: changes are not followed yet: {}", context.error().message);
  }
  return std::make_unique<PulseWatch>(shared_from_this(), id);
}

// Called from a thread other than the notifier's, this returns only when no listener is running,
// and the removed one is not called afterwards.
void PulseAudio::unwatch(std::uint64_t id) {
  std::lock_guard lock(watchers_mutex_);
  watchers_.erase(id);
  stream_watchers_.erase(id);
}

// ---- requests ----

Result<ServerDefaults> PulseAudio::defaults(pa_context *context) {
  ServerDefaults answer;
  auto *operation = pa_context_get_server_info(
      context,
      [](pa_context *, const pa_server_info *info, void *data) {
        // No info means the server could not answer; both names then stay empty.
        if (info == nullptr) return;
        auto *out = static_cast<ServerDefaults *>(data);
        out->source = text_or(info->default_source_name, "");
        out->sink = text_or(info->default_sink_name, "");
      },
      &answer);
  // The callback writes into answer while this waits, so answer may be read only after it.
  TRY_VOID(await(operation));
  return answer;
}

// Collects one list of devices, marking the server's default; an output's loopback (its
// monitor) is no input of its own and is left out.
template <class Info> struct DeviceQuery {
  // Must be filled in before the list is requested, because add compares it with each device as it
  // arrives.
  std::string default_id;
  std::vector<AudioDevice> devices;

  // Called once per device and once more with eol set and no device, which marks the end of the
  // list.
  static void add(pa_context *, const Info *info, int eol, void *data) {
    if (eol != 0 || info == nullptr) return;
    // Only sources have monitor_of_sink. The compile-time test keeps the line out of the version
    // for outputs, where it would not compile.
    if constexpr (std::is_same_v<Info, pa_source_info>) {
      if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    }
    auto *query = static_cast<DeviceQuery *>(data);
    // The info belongs to the library and is valid only during this call, so its texts are copied
    // into the AudioDevice. A device without a description shows its name.
    query->devices.push_back(AudioDevice{.id = info->name,
                                         .name = text_or(info->description, info->name),
                                         .transport = transport_of(info->proplist),
                                         .is_default = query->default_id == info->name});
  }
};

// Info selects the callback's type and list is the matching library call. The defaults are asked
// for first, in a request of their own, since the list does not say which device is the default.
template <class Info, class List>
Result<std::vector<AudioDevice>> PulseAudio::list_devices(List list,
                                                          std::string ServerDefaults::*default_of) {
  LoopLock lock(loop_);
  TRY(context, ready_context());
  TRY(server, defaults(context));
  DeviceQuery<Info> query{server.*default_of, {}};
  TRY_VOID(await(list(context, &DeviceQuery<Info>::add, &query)));
  // A member of a local is not moved on return by itself; without std::move the vector would be
  // copied.
  return std::move(query.devices);
}

Result<std::vector<AudioDevice>> PulseAudio::inputs() {
  return list_devices<pa_source_info>(&pa_context_get_source_info_list, &ServerDefaults::source);
}

Result<std::vector<AudioDevice>> PulseAudio::outputs() {
  return list_devices<pa_sink_info>(&pa_context_get_sink_info_list, &ServerDefaults::sink);
}

// Looks a source up by name. For an unknown name the operation still finishes, but without an
// info, so found stays empty and that is what tells the two cases apart.
Result<DeviceSpec> PulseAudio::source_spec(pa_context *context, const std::string &id) {
  std::optional<DeviceSpec> found;
  auto *operation = pa_context_get_source_info_by_name(
      context, id.c_str(),
      [](pa_context *, const pa_source_info *info, int eol, void *data) {
        if (eol != 0 || info == nullptr) return;
        *static_cast<std::optional<DeviceSpec> *>(data) =
            DeviceSpec{info->name, info->sample_spec, info->channel_map};
      },
      &found);
  TRY_VOID(await(operation));
  if (!found) return fail("sound server: no input {}", id);
  return *found;
}

// The stream will record the output's monitor, yet rate, channels and map are taken from the
// output itself, so one query is enough. An output without a monitor counts as not found.
Result<DeviceSpec> PulseAudio::monitor_spec(pa_context *context, const std::string &output_id) {
  std::optional<DeviceSpec> found;
  auto *operation = pa_context_get_sink_info_by_name(
      context, output_id.c_str(),
      [](pa_context *, const pa_sink_info *info, int eol, void *data) {
        if (eol != 0 || info == nullptr || info->monitor_source_name == nullptr) return;
        *static_cast<std::optional<DeviceSpec> *>(data) =
            DeviceSpec{info->monitor_source_name, info->sample_spec, info->channel_map};
      },
      &found);
  TRY_VOID(await(operation));
  if (!found) return fail("sound server: no output {}", output_id);
  return *found;
}

// Reads the same source_spec that open_input uses, so both report the same rate and channel count
// while the device keeps its settings.
Result<AudioFormat> PulseAudio::input_format(const std::string &id) {
  LoopLock lock(loop_);
  TRY(context, ready_context());
  TRY(device, source_spec(context, id));
  return AudioFormat{device.sample_format.rate, device.sample_format.channels};
}

// Takes the lookup's result as it is, error included, so both open methods can pass theirs
// straight in. The caller holds the loop's lock.
Result<std::unique_ptr<CaptureStream>> PulseAudio::open_stream(Result<DeviceSpec> device,
                                                               CaptureCallbacks callbacks) {
  if (!device) return tl::unexpected(device.error());
  // The lookup released the lock while it waited, so the connection may have broken since; it is
  // asked for again.
  TRY(context, ready_context());
  // Has to come before the size below, which depends on the sample type. At 48000 Hz in stereo a
  // fragment of 20 ms is 960 frames of 8 bytes, so 7680 bytes.
  device->sample_format.format = PA_SAMPLE_FLOAT32NE;
  const auto fragment_bytes = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(options_.fragment.count()) * PA_USEC_PER_MSEC,
                       &device->sample_format));
  auto capture = std::make_unique<PulseCapture>(
      shared_from_this(), std::move(callbacks),
      AudioFormat{device->sample_format.rate, device->sample_format.channels});
  // On failure the capture is destroyed here with the loop already locked. Its destructor locks
  // again, which works because the main loop's lock is recursive.
  TRY_VOID(capture->connect(context, *device, fragment_bytes));
  return std::unique_ptr<CaptureStream>(std::move(capture));
}

Result<std::unique_ptr<CaptureStream>> PulseAudio::open_input(const std::string &id,
                                                              CaptureCallbacks callbacks) {
  LoopLock lock(loop_);
  TRY(context, ready_context());
  return open_stream(source_spec(context, id), std::move(callbacks));
}

Result<std::unique_ptr<CaptureStream>> PulseAudio::open_loopback(const std::string &output_id,
                                                                 CaptureCallbacks callbacks) {
  LoopLock lock(loop_);
  TRY(context, ready_context());
  return open_stream(monitor_spec(context, output_id), std::move(callbacks));
}

Result<PulseAudio::SinkState> PulseAudio::sink_state(pa_context *context, const std::string &id) {
  std::optional<SinkState> found;
  auto *operation = pa_context_get_sink_info_by_name(
      context, id.c_str(),
      [](pa_context *, const pa_sink_info *info, int eol, void *data) {
        if (eol != 0 || info == nullptr) return;
        *static_cast<std::optional<SinkState> *>(data) = SinkState{info->volume, info->mute != 0};
      },
      &found);
  TRY_VOID(await(operation));
  if (!found) return fail("sound server: no output {}", id);
  return *found;
}

Result<float> PulseAudio::output_volume(const std::string &id) {
  LoopLock lock(loop_);
  TRY(context, ready_context());
  TRY(state, sink_state(context, id));
  // The loudest channel stands for the whole output, and PA_VOLUME_NORM is 1.0. With the left
  // channel at 65536 and the right at 32768 the result is 1.0; an amplified output gives more than
  // 1.
  return static_cast<float>(pa_cvolume_max(&state.volume)) / static_cast<float>(PA_VOLUME_NORM);
}

Status PulseAudio::set_output_volume(const std::string &id, float level) {
  // NaN and infinity have to be stopped here, since they have no meaning as an integer volume.
  if (!std::isfinite(level) || level < 0.0f) return fail("audio: no such volume {}", level);
  LoopLock lock(loop_);
  TRY(context, ready_context());
  // The present channel volumes are the base for the scaling. Left 65536 and right 32768 with a
  // level of 0.5 (target 32768) become 32768 and 16384.
  TRY(state, sink_state(context, id));
  const auto target = static_cast<pa_volume_t>(
      std::min<double>(std::lround(static_cast<double>(level) * PA_VOLUME_NORM), PA_VOLUME_MAX));
  // Scaling keeps the balance between the channels; a silent output has none to keep.
  if (pa_cvolume_max(&state.volume) > PA_VOLUME_MUTED)
    pa_cvolume_scale(&state.volume, target);
  else
    pa_cvolume_set(&state.volume, state.volume.channels, target);
  // Starts as a failure; only the server's answer can turn it into a success.
  int success = 0;
  auto *operation = pa_context_set_sink_volume_by_name(
      context, id.c_str(), &state.volume,
      [](pa_context *, int ok, void *data) { *static_cast<int *>(data) = ok; }, &success);
  return await_success(context, operation, success);
}

Result<bool> PulseAudio::output_muted(const std::string &id) {
  LoopLock lock(loop_);
  TRY(context, ready_context());
  TRY(state, sink_state(context, id));
  return state.muted;
}

Status PulseAudio::set_output_muted(const std::string &id, bool muted) {
  LoopLock lock(loop_);
  TRY(context, ready_context());
  int success = 0;
  auto *operation = pa_context_set_sink_mute_by_name(
      context, id.c_str(), muted ? 1 : 0,
      [](pa_context *, int ok, void *data) { *static_cast<int *>(data) = ok; }, &success);
  return await_success(context, operation, success);
}

// Needs two requests, because a recording stream names its source only by index. The sources are
// collected first, keyed by that index, and each stream is then matched against them.
Result<std::vector<RecordingApp>> PulseAudio::recording_apps() {
  LoopLock lock(loop_);
  TRY(context, ready_context());
  struct Source {
    std::string name;
    bool monitor = false;
  };
  std::map<std::uint32_t, Source> sources;
  auto *listed = pa_context_get_source_info_list(
      context,
      [](pa_context *, const pa_source_info *info, int eol, void *data) {
        if (eol != 0 || info == nullptr) return;
        (*static_cast<std::map<std::uint32_t, Source> *>(data))[info->index] =
            Source{info->name, info->monitor_of_sink != PA_INVALID_INDEX};
      },
      &sources);
  TRY_VOID(await(listed));

  // The callback gets a single pointer, so the finished source map and the list being filled
  // travel together.
  struct Query {
    const std::map<std::uint32_t, Source> *sources;
    std::vector<RecordingApp> apps;
  } query{&sources, {}};
  auto *operation = pa_context_get_source_output_info_list(
      context,
      [](pa_context *, const pa_source_output_info *info, int eol, void *data) {
        // A corked stream is paused and takes in no sound, so it does not count as recording.
        if (eol != 0 || info == nullptr || info->corked != 0) return;
        auto *q = static_cast<Query *>(data);
        auto property = [&](const char *key) {
          const char *value = pa_proplist_gets(info->proplist, key);
          return std::string(value != nullptr ? value : "");
        };
        RecordingApp app;
        app.name = property(PA_PROP_APPLICATION_NAME);
        app.binary = property(PA_PROP_APPLICATION_PROCESS_BINARY);
        // stoul throws when the property is missing, is not a number or is too large. The
        // exception has to be caught here, as it must not pass through the C library that makes
        // the call; the pid is then 0.
        try {
          app.pid =
              static_cast<std::uint32_t>(std::stoul(property(PA_PROP_APPLICATION_PROCESS_ID)));
        } catch (const std::exception &) {
          app.pid = 0;
        }
        // A source that appeared between the two requests is not in the map. The app is still
        // listed, with its device fields left at their defaults.
        if (auto source = q->sources->find(info->source); source != q->sources->end()) {
          app.device_id = source->second.name;
          app.from_loopback = source->second.monitor;
        }
        q->apps.push_back(std::move(app));
      },
      &query);
  TRY_VOID(await(operation));
  return std::move(query.apps);
}

// ---- capture streams ----

Status PulseCapture::connect(pa_context *context, const DeviceSpec &device,
                             std::uint32_t fragment_bytes) {
  stream_ = pa_stream_new(context, "Tessaly capture", &device.sample_format, &device.map);
  if (stream_ == nullptr) return fail("sound server: {}", pa_strerror(pa_context_errno(context)));
  // Set before connecting, because on_state is what wakes the wait below.
  pa_stream_set_state_callback(stream_, &on_state, this);
  pa_stream_set_read_callback(stream_, &on_read, this);
  pa_buffer_attr attributes{};
  // The largest value leaves the buffer's upper limit to the server. fragsize is the part that
  // matters for delay: together with PA_STREAM_ADJUST_LATENCY it asks for data in pieces of about
  // that size.
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.fragsize = fragment_bytes;
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_, device.source.c_str(), &attributes, flags) < 0)
    return fail("sound server: {}", pa_strerror(pa_context_errno(context)));
  // As in ready_context, a failed state ends the wait too, so a device that cannot be opened is
  // reported without waiting out the timeout.
  const bool settled = owner_->wait_until([&] {
    const auto state = pa_stream_get_state(stream_);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (!settled) return fail("sound server: the capture did not start in time");
  if (pa_stream_get_state(stream_) != PA_STREAM_READY)
    return fail("sound server: {}", pa_strerror(pa_context_errno(context)));
  // The lock is still held, so on_state cannot run between the check above and this line, and a
  // later loss is sure to be reported.
  recording_ = true;
  return {};
}

// Must not run on the loop's thread, which may not take this lock; a capture therefore cannot be
// destroyed from inside its own callbacks. If connect made no stream there is nothing to release.
PulseCapture::~PulseCapture() {
  if (stream_ == nullptr) return;
  LoopLock lock(owner_->loop());
  // Once these are cleared under the lock, no callback is running and none can start, so the
  // members may go.
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  // A stream that has failed or ended is no longer connected and only needs its reference dropped.
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
}

void PulseCapture::on_state(pa_stream *stream, void *data) {
  auto *self = static_cast<PulseCapture *>(data);
  // Comes before the early return, since connect waits for exactly those changes that are not
  // reported below.
  self->owner_->signal();
  const auto state = pa_stream_get_state(stream);
  // Three cases stay silent: the stream is not recording yet, the new state is a good one, or the
  // loss has been reported already.
  if (!self->recording_ || PA_STREAM_IS_GOOD(state) || self->reported_) return;
  self->reported_ = true;
  const std::string error =
      state == PA_STREAM_TERMINATED
          ? std::string("sound server: the capture ended")
          : fmt::format("sound server: {}",
                        pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
  // Runs on the loop's thread with its lock held, so the listener must not make requests of the
  // PulseAudio from here.
  if (self->callbacks_.on_error) self->callbacks_.on_error(error);
}

void PulseCapture::on_read(pa_stream *stream, std::size_t, void *data) {
  auto *self = static_cast<PulseCapture *>(data);
  // More than one fragment can be waiting, so the buffer is emptied before returning.
  while (pa_stream_readable_size(stream) > 0) {
    const void *samples = nullptr;
    std::size_t bytes = 0;
    // Zero bytes mean an empty buffer, with nothing to drop. Null samples with a size are a hole
    // in the recording, which goes on to deliver_fragment to become silence.
    if (pa_stream_peek(stream, &samples, &bytes) < 0 || bytes == 0) return;
    if (self->callbacks_.on_samples)
      deliver_fragment(samples, bytes, self->format_, self->callbacks_.on_samples, self->zeros_);
    // Drops holes as well as data; without it the next peek would return the same fragment. The
    // samples are valid only up to here, so on_samples has to copy what it wants to keep.
    pa_stream_drop(stream);
  }
}

} // namespace

// Passes on whole frames only, and turns a hole (null data) into the same length of silence, so
// the listener's count of samples keeps pace with time.
void deliver_fragment(const void *data, std::size_t bytes, AudioFormat format,
                      const std::function<void(std::span<const float>, AudioFormat)> &on_samples,
                      std::vector<float> &zeros) {
  const std::size_t frame = sizeof(float) * format.channels;
  // Counts floats, not frames: 20 bytes in stereo are 20 / 8 = 2 whole frames, so 4 floats, and
  // the last 4 bytes are left out. A format without channels gives 0 instead of a division by
  // zero.
  const std::size_t whole = frame == 0 ? 0 : bytes / frame * format.channels;
  if (whole == 0) return;
  if (data != nullptr) {
    on_samples(std::span<const float>(static_cast<const float *>(data), whole), format);
    return;
  }
  // The caller's vector keeps its capacity between calls, so a hole no longer than an earlier one
  // allocates nothing.
  zeros.assign(whole, 0.0f);
  on_samples(zeros, format);
}

// make_shared is required here, not just handy: shared_from_this throws on an object that no
// shared_ptr owns.
std::shared_ptr<AudioSystem> make_pulse_audio(PulseOptions options) {
  return std::make_shared<PulseAudio>(std::move(options));
}

} // namespace tessaly::platform::linux_backend
