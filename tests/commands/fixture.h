// A headless application handle for command tests, and calls whose answers can be awaited:
// the fake records events and tray changes; an AnswerSlot records the answer, the thread it
// came from and whether it came before dispatch returned.
#pragma once

#include "src/commands/call.h"
#include "src/commands/command_host.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::commands::testing {

struct EmittedEvent {
  std::string window; // empty: every window
  std::string event;
  Json payload;
};

class FakeHost final : public CommandHost {
public:
  StateRegistry &states() override { return states_; }
  Status emit(std::string_view event, const Json &payload) override;
  Status emit_to(std::string_view label, std::string_view event, const Json &payload) override;
  void post_to_main(UniqueFunction<void()> task) override;
  bool has_tray_icon(std::string_view id) override;
  Status set_tray_icon_shown(std::string_view id, bool visible) override;
  // Windows are labels only; every change is recorded as "verb label[ value]".
  bool has_window(std::string_view label) override;
  std::vector<std::string> window_labels() override;
  Status show_window(std::string_view label) override;
  // Shown and hidden follow `visible`; a label missing there cannot be read, and one in
  // `hide_failures` refuses to hide.
  Status hide_window(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Status focus_window(std::string_view label) override;
  Status center_window(std::string_view label) override;
  Status set_taskbar_entry(std::string_view label, bool shown) override;
  Status set_click_through(std::string_view label, bool through) override;
  Status set_content_protected(std::string_view label, bool on) override;
  Status build_overlay(std::string_view label) override;
  // The monitors are `screens`; a window's place is in `rects` ("place label x,y wxh" recorded).
  Result<std::vector<ScreenMonitor>> monitors() override;
  Result<ScreenRect> window_rect(std::string_view label) override;
  Status set_window_rect(std::string_view label, const ScreenRect &rect) override;

  std::mutex mutex;
  std::vector<std::string> windows{"main"};
  std::vector<std::string> window_changes;
  std::map<std::string, bool, std::less<>> visible;
  std::vector<ScreenMonitor> screens;
  std::map<std::string, ScreenRect, std::less<>> rects;
  std::set<std::string, std::less<>> hide_failures;
  std::vector<EmittedEvent> events;
  std::vector<UniqueFunction<void()>> posted;
  std::map<std::string, bool, std::less<>> tray_icons; // id -> shown
  std::optional<std::string> tray_failure;             // the shell's text when set

private:
  StateRegistry states_;
};

struct AnswerSlot {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<Answer> answer;
  std::thread::id thread;

  // Waits for the answer of a task; a test fails rather than hangs after 10 s.
  std::optional<Answer> wait();
  bool has_answer();
};

struct TestCall {
  CommandCall call;
  std::shared_ptr<AnswerSlot> slot;
};

// Every answer a test call receives and every event the fake host is given is checked against
// the contract's declaration (src/commands/contract/): a shape it does not allow fails the test.
void expect_declared_event(std::string_view event, const Json &payload);
void expect_declared_answer(std::string_view command, const Answer &answer);

TestCall make_call(std::string name, Json arguments, std::shared_ptr<CommandHost> app);
TestCall make_call(std::string name, std::shared_ptr<CommandHost> app); // arguments {}

// Dispatches an at-once call with arguments parsed from `json` and gives the answer it left
// before dispatch returned; a rejection "(not routed)" or "(no answer)" when there was none.
Answer dispatch_now(std::string name, std::string_view json, std::shared_ptr<CommandHost> app);

} // namespace tessaly::commands::testing
