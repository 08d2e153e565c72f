// Doubles for the dictation tests: a bar window that records what was done to it, hold timers
// run by hand on a test clock, a voice-activity detector that hears speech in loud frames, and
// a rig that builds a controller on all of them and keeps what it told the front end.
#pragma once

#include "src/dictation/controller.h"
#include "src/platform/fake/fake_sound_player.h"
#include "tests/support/scripted_speech.h"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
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
  bool built = false;
  bool fail_build = false;
  std::vector<Emitted> emitted;
  std::vector<PixelSize> sizes;
  std::optional<bool> is_visible = false;
  std::optional<bool> ignores_mouse;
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
  void set_ignores_mouse(bool ignore) override { ignores_mouse = ignore; }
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
    std::vector<std::string> out;
    for (const auto &e : emitted)
      if (e.event == "voice-bar") out.push_back(e.payload.get<std::string>());
    return out;
  }
  std::vector<json> payloads(std::string_view event) const {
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
  tl::expected<bool, speech::TranscribeError> push_frame(std::span<const float> frame) override {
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
