// Doubles for the dictation tests: a bar window that records what was done to it, hold timers
// run by hand on a test clock, a voice-activity detector that hears speech in loud frames, and
// a rig that builds a controller on all of them and keeps what it told the front end.
#pragma once

#include "src/dictation/controller/controller.h"
#include "src/platform/fake/fake_sound_player.h"
#include "tests/support/scripted_speech.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::dictation::testing {

using nlohmann::json;

struct Emitted {
  std::string event;
  json payload;
};

class FakeBarWindow final : public BarWindow {
public:
  mutable std::mutex mutex; // guards `emitted`, which a controller thread may fill
  bool built = false;
  bool fail_build = false;
  std::vector<Emitted> emitted;
  std::vector<PixelSize> sizes;
  std::optional<bool> is_visible = false;
  std::optional<bool> ignores_mouse;
  std::optional<PillSize> mouse_pill; // set while only the pill takes clicks
  std::vector<Position> moves;
  std::optional<PointerPosition> pointer_at;
  std::vector<MonitorInfo> monitor_list{
      {.bounds = {0, 0, 1920, 1080}, .work = {0, 0, 1920, 1040}, .scale = 1.0}};
  WindowFrame frame_now{0, 0, 460, 52};
  double scale_now = 1.0;

  bool exists() override { return built; }
  Status build() override {
    if (fail_build) return tl::unexpected(Error{"no display"});
    built = true;
    return {};
  }
  Status emit(std::string_view event, const json &payload) override {
    std::lock_guard lock(mutex);
    emitted.push_back({std::string(event), payload});
    return {};
  }
  void resize(PixelSize logical) override {
    sizes.push_back(logical);
    frame_now.width = logical.width;
    frame_now.height = logical.height;
  }
  void show() override { is_visible = true; }
  void hide() override { is_visible = false; }
  std::optional<bool> visible() override { return is_visible; }
  void set_ignores_mouse(bool ignore) override {
    ignores_mouse = ignore;
    mouse_pill.reset();
  }
  void take_mouse_over(PillSize pill) override {
    ignores_mouse = false;
    mouse_pill = pill;
  }
  std::optional<PointerPosition> pointer() override { return pointer_at; }
  std::vector<MonitorInfo> monitors() override { return monitor_list; }
  std::optional<WindowFrame> frame() override { return frame_now; }
  std::optional<double> scale() override { return scale_now; }
  void move_to(Position position) override {
    moves.push_back(position);
    frame_now.x = position.x;
    frame_now.y = position.y;
  }

  // The "voice-bar" states sent to the page, by name.
  std::vector<std::string> states() const {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto &e : emitted)
      if (e.event == "voice-bar") out.push_back(e.payload.get<std::string>());
    return out;
  }
  std::vector<json> payloads(std::string_view event) const {
    std::lock_guard lock(mutex);
    std::vector<json> out;
    for (const auto &e : emitted)
      if (e.event == event) out.push_back(e.payload);
    return out;
  }
};

// Hold timers on a test clock: `advance` runs those that fall due, in order.
class ManualHoldTimers final : public HoldTimers {
public:
  explicit ManualHoldTimers(std::chrono::milliseconds *clock) : clock_(clock) {}
  void after(std::chrono::milliseconds delay, std::function<void()> callback) override {
    due_.emplace(*clock_ + delay, std::move(callback));
  }
  void run_due() {
    while (!due_.empty() && due_.begin()->first <= *clock_) {
      auto callback = std::move(due_.begin()->second);
      due_.erase(due_.begin());
      callback();
    }
  }
  std::size_t waiting() const { return due_.size(); }

private:
  std::chrono::milliseconds *clock_;
  std::multimap<std::chrono::milliseconds, std::function<void()>> due_;
};

// Speech in every frame whose first sample is loud.
class LoudnessDetector final : public engine::SpeechDetector {
public:
  std::size_t frame_size() const override { return 480; }
  tl::expected<bool, engine::TranscribeError> push_frame(std::span<const float> frame) override {
    return std::abs(frame[0]) > 0.1f;
  }
  std::vector<float> take_preroll() override { return {}; }
  void reset() override {}
};

// A bar over a fake window with hand-run timers, on the rig's clock.
struct BarRig {
  std::chrono::milliseconds clock{0};
  std::shared_ptr<FakeBarWindow> window = std::make_shared<FakeBarWindow>();
  ManualHoldTimers *timers = nullptr;
  std::vector<Emitted> front_end;
  std::shared_ptr<VoiceBar> bar;

  explicit BarRig(bool show_always = false) {
    auto owned = std::make_unique<ManualHoldTimers>(&clock);
    timers = owned.get();
    bar = std::make_shared<VoiceBar>(
        window, std::move(owned),
        [this](std::string_view event, const json &payload) {
          front_end.push_back({std::string(event), payload});
        },
        show_always);
  }
  void advance(std::chrono::milliseconds by) {
    clock += by;
    timers->run_due();
  }
};

} // namespace tessaly::dictation::testing

namespace tessaly::dictation::testing {

// A controller on the rig's clock: a scripted recogniser, a microphone that opens as the test
// says, a foreground application and a caret text, and the front end's events kept.
struct ControllerRig {
  BarRig bars;
  Clock::time_point start = Clock::time_point{} + std::chrono::hours(1);
  std::vector<Emitted> front_end;
  std::shared_ptr<::tessaly::testing::ScriptedSpeechModel> model =
      std::make_shared<::tessaly::testing::ScriptedSpeechModel>();
  bool with_vad = false;
  std::shared_ptr<platform::fake::FakeSoundPlayer> player =
      std::make_shared<platform::fake::FakeSoundPlayer>();

  // The microphone.
  std::string mic_name = "Desk mic";
  devices::mic_choice::MicTransport mic_transport = devices::mic_choice::MicTransport::BuiltIn;
  std::uint32_t mic_rate = 48000;
  bool mic_opens = true;
  std::vector<std::string> opened_excluding; // one entry per open, the excluded name
  std::shared_ptr<std::atomic<bool>> mic_failed;

  // The target and the paste.
  std::optional<std::string> before_caret = std::string("Hello,");
  std::optional<std::string> exe = std::string("gedit");
  bool password_field = false;
  bool paste_ok = true;
  bool focus_back = true; // the dictation's window comes back to the front
  std::function<void()> on_paste;
  std::vector<std::string> pasted;
  std::vector<UnpastedDictation> unpasted;
  std::vector<DictationEntry> saved;
  std::vector<std::string> pasted_again;
  std::vector<bool> escape_claims;
  std::vector<cloud::Metric> reported;
  std::vector<std::string> metrics_to_sink;
  std::vector<cloud::Metric> sunk;
  std::vector<dictation::DictationEvent> tail;
  bool signed_in = true;
  std::shared_ptr<std::atomic<bool>> blocked = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<MediaMute> media;
  std::function<void(ControllerDeps &)> adjust; // last changes before the controller is made

  DictationController ctl;

  Clock::time_point now() const { return start + bars.clock; }

  void build() {
    ControllerDeps deps;
    deps.now = [this] { return now(); };
    deps.bar = bars.bar;
    deps.emit = [this](std::string_view event, const json &payload) {
      front_end.push_back({std::string(event), payload});
    };
    deps.open_mic =
        [this](std::string_view exclude) -> std::optional<devices::mic_choice::DictationMic> {
      opened_excluding.emplace_back(exclude);
      if (!mic_opens) return std::nullopt;
      mic_failed = std::make_shared<std::atomic<bool>>(false);
      return devices::mic_choice::DictationMic{.stream = nullptr,
                                               .name = mic_name,
                                               .devices = {},
                                               .failed = mic_failed,
                                               .rate = mic_rate,
                                               .transport = mic_transport};
    };
    deps.next_mic_is_bluetooth = [this] {
      return mic_transport == devices::mic_choice::MicTransport::Bluetooth;
    };
    deps.load_model = [this](engine::Engine)
        -> tl::expected<std::shared_ptr<recognition::SpeechModel>, engine::TranscribeError> {
      return model;
    };
    deps.load_vad =
        [this]() -> tl::expected<std::unique_ptr<engine::SpeechDetector>, engine::TranscribeError> {
      if (!with_vad) return tl::unexpected(engine::TranscribeError::other("no detector"));
      return std::make_unique<LoudnessDetector>();
    };
    deps.player = player;
    deps.media = media;
    deps.claim_escape = [this](bool claim) { escape_claims.push_back(claim); };
    deps.signed_in = [this] { return signed_in; };
    deps.block_flag = blocked;
    deps.metric_sink = [this](engine::Engine, const cloud::Metric &metric) {
      metrics_to_sink.emplace_back(cloud::metric_name(metric));
      sunk.push_back(metric);
    };
    deps.report_metric = [this](const cloud::Metric &metric) { reported.push_back(metric); };
    deps.take_tail = [this](Duration) { return std::exchange(tail, {}); };
    FinishHooks &h = deps.finish;
    h.foreground_window = [] { return std::optional<WindowTarget>(WindowTarget{42, "gedit"}); };
    h.foreground_exe_name = [this] { return exe; };
    h.focus_may_be_password = [this] { return password_field; };
    h.text_before_caret = [this] { return before_caret; };
    h.paste_text = [this](const std::string &text) {
      if (on_paste) on_paste();
      pasted.push_back(text);
      return paste_ok;
    };
    h.restore_foreground = [this](const WindowTarget &, FinishHooks::TimePoint) {
      return focus_back;
    };
    h.keep_unpasted = [this](const UnpastedDictation &kept) {
      unpasted.push_back(kept);
      return std::optional<std::int64_t>(); // the rig keeps no history for unpasted texts
    };
    h.save_dictation = [this](const DictationEntry &entry) {
      saved.push_back(entry);
      return std::optional<std::int64_t>(static_cast<std::int64_t>(saved.size()));
    };
    h.paste_or_show_unpasted = [this](const std::string &text) { pasted_again.push_back(text); };
    if (adjust) adjust(deps);
    ctl = make_dictation_controller(std::move(deps));
  }

  void send(dictation::DictationEvent event) { handle_dictation_event(ctl, std::move(event)); }
  // Lets time pass as the loop does: a pass every 50 ms while a dictation is live.
  void wait(std::chrono::milliseconds span) {
    for (auto left = span; left.count() > 0;) {
      const auto step = std::min(left, std::chrono::milliseconds(50));
      bars.advance(step);
      left -= step;
      if (is_live(ctl.phase)) handle_dictation_event(ctl, std::nullopt);
    }
  }
  // `ms` of audio at the microphone's rate in 50 ms blocks, a pass after each block.
  void speak(std::chrono::milliseconds ms, std::int16_t level = 8000) {
    for (auto left = ms; left.count() > 0; left -= std::chrono::milliseconds(50)) {
      bars.advance(std::chrono::milliseconds(50));
      std::vector<std::int16_t> block(mic_rate / 20, level);
      send(dictation::dictation_event::MicAudio{std::move(block)});
    }
  }
  // The back-end is ready and the sign-in known: the model is preloaded.
  void ready() {
    send(dictation::dictation_event::VoiceReady{0});
    send(dictation::dictation_event::AuthChanged{});
  }

  std::vector<json> events(std::string_view name) const {
    std::vector<json> out;
    for (const auto &e : front_end)
      if (e.event == name) out.push_back(e.payload);
    return out;
  }
};

} // namespace tessaly::dictation::testing
