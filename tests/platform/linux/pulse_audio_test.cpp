// The PulseAudio backend against a private daemon with null sinks and a virtual microphone:
// the device lists and their defaults, change notices, capture of an input and of an output's
// loopback, a device pulled out mid-capture, volume and mute by id, the applications that
// record, and a missing server.
#include "src/platform/linux/pulse_audio.h"

#include "tests/support/pulse_daemon.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace tessaly::platform {
namespace {

using namespace std::chrono_literals;
using tessaly::testing::PulseDaemon;

// What a capture delivered, for the test thread to wait on.
struct Collected {
  // Guards samples and error, which the capture's callbacks fill while the test thread waits.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<float> samples;
  std::optional<std::string> error;

  // The callbacks keep a pointer to this object, so it must outlive the stream. The tests declare
  // it before the stream, which is then destroyed first. A temporary is used only where the open
  // is expected to fail.
  CaptureCallbacks callbacks() {
    return {.on_samples =
                [this](std::span<const float> got, AudioFormat) {
                  std::lock_guard lock(mutex);
                  samples.insert(samples.end(), got.begin(), got.end());
                  changed.notify_all();
                },
            .on_error =
                [this](const std::string &text) {
                  std::lock_guard lock(mutex);
                  error = text;
                  changed.notify_all();
                }};
  }
  // A guard against hanging, not a timing check.
  template <class Predicate> bool wait(Predicate done) {
    // The predicate runs with the mutex held, so it reads the members directly; calling peak()
    // from it would lock the same mutex twice. The result is false when 20 seconds pass without
    // the predicate holding.
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return done(*this); });
  }
  // The largest absolute sample so far. It takes the lock itself because the stream may still be
  // delivering.
  float peak() {
    std::lock_guard lock(mutex);
    float peak = 0;
    for (float s : samples)
      peak = std::max(peak, std::fabs(s));
    return peak;
  }
};

class PulseAudioTest : public ::testing::Test {
protected:
  // Declared before the audio system, which needs its address. Members are destroyed in reverse,
  // so the client goes before its server.
  PulseDaemon daemon;
  std::shared_ptr<AudioSystem> audio = linux_backend::make_pulse_audio({.server = daemon.server()});
};

// The pointer leads into the given vector and is valid only while that vector lives unchanged;
// null when no device has the id.
const AudioDevice *find(const std::vector<AudioDevice> &devices, std::string_view id) {
  auto it = std::find_if(devices.begin(), devices.end(),
                         [&](const AudioDevice &device) { return device.id == id; });
  return it == devices.end() ? nullptr : &*it;
}

TEST_F(PulseAudioTest, ListsInputsWithoutLoopbacksAndOutputsWithTheirDefaults) {
  auto inputs = audio->inputs();
  ASSERT_TRUE(inputs) << inputs.error().message;
  ASSERT_EQ(inputs->size(), 1u) << "the monitors are outputs' loopbacks, not inputs";
  EXPECT_EQ((*inputs)[0], (AudioDevice{.id = "tessaly_mic",
                                       .name = "Test Microphone",
                                       .transport = DeviceTransport::Other,
                                       .is_default = true}));
  auto format = audio->input_format("tessaly_mic");
  ASSERT_TRUE(format) << format.error().message;
  EXPECT_EQ(*format, (AudioFormat{48'000, 1}));
  EXPECT_FALSE(audio->input_format("no_such_mic"));

  auto outputs = audio->outputs();
  ASSERT_TRUE(outputs) << outputs.error().message;
  const AudioDevice *speakers = find(*outputs, "tessaly_speakers");
  const AudioDevice *headphones = find(*outputs, "tessaly_headphones");
  // Both pointers are checked before they are followed below.
  ASSERT_TRUE(speakers && headphones);
  EXPECT_EQ(speakers->name, "Test Speakers");
  EXPECT_TRUE(speakers->is_default);
  EXPECT_FALSE(headphones->is_default);
  EXPECT_EQ(default_device(*outputs)->id, "tessaly_speakers");
}

TEST_F(PulseAudioTest, ReadsTheKindOfADeviceFromItsProperties) {
  // Two further sources on the same feed, differing in their properties: one names its bus, the
  // other its form factor. Either property alone has to be enough to tell the kind.
  daemon.pactl({"load-module", "module-remap-source", "master=tessaly_mic_feed.monitor",
                "source_name=headset_mic",
                R"(source_properties="device.description='Headset' device.bus=bluetooth")"});
  daemon.pactl({"load-module", "module-remap-source", "master=tessaly_mic_feed.monitor",
                "source_name=laptop_mic",
                R"(source_properties="device.description='Laptop' device.form_factor=internal")"});
  auto inputs = audio->inputs();
  ASSERT_TRUE(inputs) << inputs.error().message;
  ASSERT_TRUE(find(*inputs, "headset_mic") && find(*inputs, "laptop_mic"));
  EXPECT_EQ(find(*inputs, "headset_mic")->transport, DeviceTransport::Bluetooth);
  EXPECT_EQ(find(*inputs, "laptop_mic")->transport, DeviceTransport::BuiltIn);
  EXPECT_EQ(find(*inputs, "tessaly_mic")->transport, DeviceTransport::Other);
}

TEST_F(PulseAudioTest, TellsOfAddedDevicesAndOfANewDefault) {
  std::mutex mutex;
  std::condition_variable changed;
  int notices = 0;
  auto watch = audio->watch_devices([&] {
    // Listeners may ask the audio system: they run on their own thread.
    (void)audio->outputs();
    std::lock_guard lock(mutex);
    ++notices;
    changed.notify_all();
  });
  // Works in two steps. The call notes the count of notices, and the function it returns waits for
  // a higher one. The first step must come before the change: a notice that arrived earlier than
  // the count was taken would be missed, and the wait would run out.
  auto wait_for_notice = [&] {
    std::unique_lock lock(mutex);
    const int before = notices;
    return [&, before] {
      std::unique_lock again(mutex);
      return changed.wait_for(again, 20s, [&] { return notices > before; });
    };
  };

  auto added = wait_for_notice();
  daemon.pactl({"load-module", "module-null-sink", "sink_name=usb_speaker"});
  EXPECT_TRUE(added());
  auto moved = wait_for_notice();
  daemon.pactl({"set-default-sink", "tessaly_headphones"});
  EXPECT_TRUE(moved());
  EXPECT_EQ(default_device(*audio->outputs())->id, "tessaly_headphones");

  watch.reset();
  // The count is taken after the watch has ended, so notices from the earlier changes are already
  // in it and any later rise would be a notice sent after the end.
  std::unique_lock lock(mutex);
  const int after_unwatch = notices;
  lock.unlock();
  daemon.pactl({"set-default-sink", "tessaly_speakers"});
  // The default is read back so the server has certainly handled the change by now.
  EXPECT_EQ(default_device(*audio->outputs())->id, "tessaly_speakers");
  lock.lock();
  EXPECT_EQ(notices, after_unwatch);
}

// What the call watcher waits on instead of reading the process table every few seconds.
TEST_F(PulseAudioTest, TellsOfCaptureStreamsOpeningAndClosingAndOfTheServerGoing) {
  std::mutex mutex;
  std::condition_variable changed;
  int notices = 0;
  auto watch = audio->watch_recording_apps([&] {
    (void)audio->recording_apps(); // as the watcher does on every notice
    std::lock_guard lock(mutex);
    ++notices;
    changed.notify_all();
  });
  ASSERT_TRUE(watch != nullptr);
  // Runs the action and tells whether a notice came after the count taken before it. The mutex is
  // let go during the action because the listener needs it to count.
  auto told_after = [&](auto &&act) {
    std::unique_lock lock(mutex);
    const int before = notices;
    lock.unlock();
    act();
    lock.lock();
    return changed.wait_for(lock, 20s, [&] { return notices > before; });
  };
  // Another client records, as a meeting application does.
  auto other = linux_backend::make_pulse_audio({.server = daemon.server()});
  Collected mic;
  // Held outside the lambda so that the stream stays open until it is reset on purpose, which is
  // the second change to be told of.
  std::unique_ptr<CaptureStream> capture;
  EXPECT_TRUE(told_after([&] {
    auto opened = other->open_input("tessaly_mic", mic.callbacks());
    // A failed ASSERT leaves only the lambda, not the test, so the stream is checked again after
    // it.
    ASSERT_TRUE(opened) << opened.error().message;
    capture = std::move(*opened);
  }));
  ASSERT_TRUE(capture);
  EXPECT_TRUE(told_after([&] { capture.reset(); }));
  EXPECT_TRUE(told_after([&] { daemon.restart(); })) << "the streams seen before are gone";
}

TEST_F(PulseAudioTest, CapturesAnInputInItsOwnFormat) {
  Collected got;
  auto stream = audio->open_input("tessaly_mic", got.callbacks());
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_EQ((*stream)->format(), (AudioFormat{48'000, 1}));
  // Playing starts once the capture is open. The tone's peak is 0.5: a sample above 0.4 shows that
  // it arrived rather than silence, and the 0.51 limit below shows that it was not made louder.
  auto player = daemon.play_in_background(PulseDaemon::kMicFeed,
                                          tessaly::testing::tone(48'000, 3'000, 440.0, 0.5));
  EXPECT_TRUE(got.wait([](Collected &c) {
    for (float s : c.samples)
      if (std::fabs(s) > 0.4f) return true;
    return false;
  }));
  EXPECT_LE(got.peak(), 0.51f);
  EXPECT_FALSE(got.error);
}

TEST_F(PulseAudioTest, CapturesWhatAnOutputPlays) {
  Collected got;
  auto stream = audio->open_loopback("tessaly_speakers", got.callbacks());
  ASSERT_TRUE(stream) << stream.error().message;
  // A loopback takes the output's own two channels, where the microphone has one.
  EXPECT_EQ((*stream)->format(), (AudioFormat{48'000, 2}));
  auto player = daemon.play_in_background(PulseDaemon::kSpeakers,
                                          tessaly::testing::tone(48'000, 3'000, 440.0, 0.5));
  EXPECT_TRUE(got.wait([](Collected &c) {
    return std::any_of(c.samples.begin(), c.samples.end(),
                       [](float s) { return std::fabs(s) > 0.4f; });
  }));
  EXPECT_FALSE(audio->open_loopback("no_such_output", Collected{}.callbacks()));
}

TEST_F(PulseAudioTest, ADevicePulledOutEndsItsCaptureWithAnError) {
  Collected got;
  auto stream = audio->open_input("tessaly_mic", got.callbacks());
  ASSERT_TRUE(stream) << stream.error().message;
  // The capture is running when its device goes, so the error has to come through the callback,
  // not from the open call.
  daemon.unplug_mic();
  ASSERT_TRUE(got.wait([](Collected &c) { return c.error.has_value(); }));
  EXPECT_FALSE(got.error->empty());
  EXPECT_FALSE(audio->open_input("tessaly_mic", Collected{}.callbacks()));

  daemon.plug_mic();
  // A fresh collector: the old one already holds samples and an error, so waiting on it would
  // prove nothing about the new stream.
  Collected again;
  auto reopened = audio->open_input("tessaly_mic", again.callbacks());
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_TRUE(again.wait([](Collected &c) { return !c.samples.empty(); }));
}

TEST_F(PulseAudioTest, SetsAndReadsVolumeAndMuteByDeviceId) {
  // Values set through the backend are read back through the daemon as well, so a backend that
  // merely remembered what it was told would fail.
  ASSERT_TRUE(audio->set_output_volume("tessaly_headphones", 0.25f));
  ASSERT_TRUE(audio->set_output_muted("tessaly_headphones", true));
  // The server keeps volumes as whole-number steps, so 0.25 may come back slightly off.
  EXPECT_NEAR(daemon.sink_volume("tessaly_headphones"), 0.25, 0.001);
  EXPECT_TRUE(daemon.sink_muted("tessaly_headphones"));
  EXPECT_FALSE(daemon.sink_muted("tessaly_speakers")) << "only the named output changes";
  EXPECT_NEAR(*audio->output_volume("tessaly_headphones"), 0.25f, 0.001f);
  EXPECT_TRUE(*audio->output_muted("tessaly_headphones"));

  ASSERT_TRUE(audio->set_output_muted("tessaly_headphones", false));
  ASSERT_TRUE(audio->set_output_volume("tessaly_headphones", 1.0f));
  EXPECT_FALSE(daemon.sink_muted("tessaly_headphones"));
  EXPECT_NEAR(daemon.sink_volume("tessaly_headphones"), 1.0, 0.001);

  EXPECT_FALSE(audio->set_output_muted("no_such_output", true));
  EXPECT_FALSE(audio->output_volume("no_such_output"));
  // A volume below zero is refused, even for an output that exists.
  EXPECT_FALSE(audio->set_output_volume("tessaly_headphones", -1.0f));
}

TEST_F(PulseAudioTest, NamesTheApplicationsThatRecord) {
  Collected mic, loopback;
  auto from_mic = audio->open_input("tessaly_mic", mic.callbacks());
  auto from_output = audio->open_loopback("tessaly_speakers", loopback.callbacks());
  ASSERT_TRUE(from_mic && from_output);
  auto apps = audio->recording_apps();
  ASSERT_TRUE(apps) << apps.error().message;
  // Counts the entries that are this process recording from the given kind of source. An output's
  // loopback is listed under its monitor's id, not under the output's own.
  auto ours = [&](bool loop) {
    return std::count_if(apps->begin(), apps->end(), [&](const RecordingApp &app) {
      return app.pid == static_cast<std::uint32_t>(::getpid()) && app.name == "Tessaly" &&
             !app.binary.empty() && app.from_loopback == loop &&
             app.device_id == (loop ? "tessaly_speakers.monitor" : "tessaly_mic");
    });
  };
  // Two streams of one process stay two entries, one for each source.
  EXPECT_EQ(ours(false), 1);
  EXPECT_EQ(ours(true), 1);
}

// A hole in a record stream is audio the server lost: it is passed on as silence of its
// length, so the stream's time line does not shrink; a part frame is never passed on.
TEST(PulseFragment, AHoleBecomesSilenceOfItsLength) {
  const AudioFormat stereo{48'000, 2};
  std::vector<float> got;
  std::vector<std::size_t> deliveries;
  auto collect = [&](std::span<const float> samples, AudioFormat format) {
    EXPECT_EQ(format, stereo);
    got.insert(got.end(), samples.begin(), samples.end());
    deliveries.push_back(samples.size());
  };
  std::vector<float> zeros;
  const std::vector<float> data = {0.5f, -0.5f, 0.25f, -0.25f, 0.75f};
  // Five samples are two whole stereo frames and a half: four are passed on and 0.75 is dropped.
  linux_backend::deliver_fragment(data.data(), data.size() * sizeof(float), stereo, collect, zeros);
  // No data with a length is a hole. 480 frames of two floats are 3840 bytes, which become 960
  // zeros, 10 ms at 48 kHz; the 3 bytes over are dropped.
  linux_backend::deliver_fragment(nullptr, 480 * 2 * sizeof(float) + 3, stereo, collect, zeros);
  // One float is half a stereo frame, so nothing is delivered, not even an empty span: the list
  // below has two entries for three calls.
  linux_backend::deliver_fragment(nullptr, sizeof(float), stereo, collect, zeros);
  EXPECT_EQ(deliveries, (std::vector<std::size_t>{4, 960}));
  ASSERT_EQ(got.size(), 964u);
  EXPECT_EQ(std::vector<float>(got.begin(), got.begin() + 4),
            (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f}));
  EXPECT_TRUE(std::all_of(got.begin() + 4, got.end(), [](float s) { return s == 0.0f; }));
}

TEST(PulseAudioWithoutServer, EveryRequestFailsWithATextAndNothingHangs) {
  tessaly::testing::TempDir dir;
  // The socket's path lies in a new, empty folder, so no server can be listening there.
  auto audio = linux_backend::make_pulse_audio({.server = "unix:" + (dir / "none").string()});
  auto inputs = audio->inputs();
  ASSERT_FALSE(inputs);
  EXPECT_NE(inputs.error().message.find("sound server"), std::string::npos);
  EXPECT_FALSE(audio->outputs());
  EXPECT_FALSE(audio->open_input("tessaly_mic", {}));
  EXPECT_FALSE(audio->set_output_muted("tessaly_speakers", false));
  auto watch = audio->watch_devices([] {});
  // A watch is handed out even with no server to connect to, so callers get an object and not
  // null.
  EXPECT_TRUE(watch != nullptr);
}

TEST_F(PulseAudioTest, ConnectsAgainAfterTheServerRestarts) {
  // Makes sure there is a working connection for the restart to break.
  ASSERT_TRUE(audio->inputs());
  daemon.restart();
  // The first request may still meet the old connection; a later one finds the new server.
  bool reached = false;
  for (int attempt = 0; attempt < 3 && !reached; ++attempt)
    reached = audio->inputs().has_value();
  EXPECT_TRUE(reached);
}

} // namespace
} // namespace tessaly::platform
