// The headless handle and awaitable calls of the command tests.
#include "tests/commands/fixture.h"

#include "src/commands/contract/contract.h"
#include "src/commands/dispatch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace tessaly::commands::testing {

// Gives command tests a host that lives in memory and calls whose answers land in a shared slot. A
// test builds a call with make_call, passes it on and reads the slot; the reply closure and the
// test each hold a reference to that slot, so an answer from a task thread still has somewhere to
// go. Events and answers pass a contract check first, and a mismatch adds a test failure without
// stopping the test or changing what is recorded. The methods that touch the host's recorded data
// lock its one plain mutex themselves, so a method must not hold it while calling another.
void expect_declared_event(std::string_view event, const Json &payload) {
  if (auto checked = contract::check_event(event, payload); !checked)
    ADD_FAILURE() << "the contract does not allow this event: " << checked.error().message;
}

void expect_declared_answer(std::string_view command, const Answer &answer) {
  // Only what resolves a page's promise is declared; a refusal is any text or object.
  if (!answer.ok || !contract::find_command(command)) return;
  // With exceptions turned off, malformed text yields a discarded value instead of a throw, so
  // nothing unwinds through the code that is just answering.
  const Json value = Json::parse(answer.json, nullptr, false);
  if (value.is_discarded()) {
    ADD_FAILURE() << command << " answered text that is not JSON: " << answer.json;
    return;
  }
  if (auto checked = contract::check_answer(command, value); !checked)
    ADD_FAILURE() << "the contract does not allow this answer: " << checked.error().message;
}

Status FakeHost::emit(std::string_view event, const Json &payload) {
  // Checked before locking, and the event is recorded even when the check fails, so a test can
  // still compare what was sent.
  expect_declared_event(event, payload);
  std::lock_guard lock(mutex);
  events.push_back({"", std::string(event), payload});
  return {};
}

Status FakeHost::emit_to(std::string_view label, std::string_view event, const Json &payload) {
  expect_declared_event(event, payload);
  std::lock_guard lock(mutex);
  events.push_back({std::string(label), std::string(event), payload});
  return {};
}

void FakeHost::post_to_main(UniqueFunction<void()> task) {
  std::lock_guard lock(mutex);
  // The task is stored, not run; a test that needs its effect has to take it from `posted` and
  // call it.
  posted.push_back(std::move(task));
}

bool FakeHost::has_tray_icon(std::string_view id) {
  std::lock_guard lock(mutex);
  return tray_icons.find(id) != tray_icons.end();
}

Status FakeHost::set_tray_icon_shown(std::string_view id, bool visible) {
  std::lock_guard lock(mutex);
  // Returns before the map is touched, so a failing change leaves the icon's old flag in place.
  if (tray_failure) return fail(*tray_failure);
  // An unknown id gets an entry here, after which has_tray_icon finds it.
  tray_icons[std::string(id)] = visible;
  return {};
}

bool FakeHost::has_window(std::string_view label) {
  std::lock_guard lock(mutex);
  return std::find(windows.begin(), windows.end(), label) != windows.end();
}

std::vector<std::string> FakeHost::window_labels() {
  std::lock_guard lock(mutex);
  return windows;
}

namespace {
// Must be called without the mutex held: has_window locks and releases it, then this function
// locks it again for the write. An unknown label fails and leaves no entry. With verb "taskbar",
// label "main" and value "off" the entry is "taskbar main off"; with an empty value the last part
// and its space are dropped, as in "focus main".
Status record(FakeHost &host, std::string_view verb, std::string_view label,
              std::string_view value = {}) {
  if (!host.has_window(label)) return fail("window {} not found", label);
  std::lock_guard lock(host.mutex);
  host.window_changes.push_back(value.empty() ? fmt::format("{} {}", verb, label)
                                              : fmt::format("{} {} {}", verb, label, value));
  return {};
}
std::string_view on_off(bool on) {
  return on ? "on" : "off";
}
} // namespace

Status FakeHost::show_window(std::string_view label) {
  TRY_VOID(record(*this, "show", label));
  std::lock_guard lock(mutex);
  // Only an existing entry changes, so a label whose visibility cannot be read stays unreadable
  // after a show.
  if (auto it = visible.find(label); it != visible.end()) it->second = true;
  return {};
}
Status FakeHost::hide_window(std::string_view label) {
  {
    // The block ends this lock before record takes the same mutex. A refused hide leaves neither a
    // recorded change nor a new visibility.
    std::lock_guard lock(mutex);
    if (hide_failures.contains(label)) return fail("refused by the desktop");
  }
  TRY_VOID(record(*this, "hide", label));
  std::lock_guard lock(mutex);
  if (auto it = visible.find(label); it != visible.end()) it->second = false;
  return {};
}
Result<bool> FakeHost::is_window_visible(std::string_view label) {
  std::lock_guard lock(mutex);
  const auto it = visible.find(label);
  if (it == visible.end()) return fail("window {}: visibility unknown", label);
  return it->second;
}
Status FakeHost::focus_window(std::string_view label) {
  return record(*this, "focus", label);
}
Status FakeHost::center_window(std::string_view label) {
  return record(*this, "center", label);
}
Status FakeHost::set_taskbar_entry(std::string_view label, bool shown) {
  return record(*this, "taskbar", label, on_off(shown));
}
Status FakeHost::set_click_through(std::string_view label, bool through) {
  return record(*this, "click-through", label, on_off(through));
}
Status FakeHost::set_content_protected(std::string_view label, bool on) {
  return record(*this, "protect", label, on_off(on));
}
Status FakeHost::build_overlay(std::string_view label) {
  std::lock_guard lock(mutex);
  // Building the same overlay twice keeps one label, and no window change is recorded.
  if (std::find(windows.begin(), windows.end(), label) == windows.end())
    windows.emplace_back(label);
  return {};
}

Result<std::vector<ScreenMonitor>> FakeHost::monitors() {
  std::lock_guard lock(mutex);
  return screens;
}

Result<ScreenRect> FakeHost::window_rect(std::string_view label) {
  std::lock_guard lock(mutex);
  const auto it = rects.find(label);
  if (it == rects.end()) return fail("window {} not found", label);
  return it->second;
}

Status FakeHost::set_window_rect(std::string_view label, const ScreenRect &rect) {
  // The label must be in `windows`, but needs no earlier entry in `rects`; window_rect looks only
  // in `rects`, so a listed window is "not found" there until it has a place.
  TRY_VOID(record(*this, "place", label,
                  fmt::format("{},{} {}x{}", rect.x, rect.y, rect.width, rect.height)));
  std::lock_guard lock(mutex);
  rects.insert_or_assign(std::string(label), rect);
  return {};
}

std::optional<Answer> AnswerSlot::wait() {
  std::unique_lock lock(mutex);
  // The condition is tested before blocking, so an answer already there returns at once. After a
  // timeout the optional is still empty and is returned as it is.
  ready.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); });
  return answer;
}

bool AnswerSlot::has_answer() {
  std::lock_guard lock(mutex);
  return answer.has_value();
}

TestCall make_call(std::string name, Json arguments, std::shared_ptr<CommandHost> app) {
  auto slot = std::make_shared<AnswerSlot>();
  // The closure copies the name before it is moved into the call below; in the other order answers
  // would be checked against a moved-from string.
  Reply reply([slot, command = name](Answer answer) {
    expect_declared_answer(command, answer);
    {
      std::lock_guard lock(slot->mutex);
      slot->answer = std::move(answer);
      slot->thread = std::this_thread::get_id();
    }
    // Notified after the lock is released, so a woken waiter can take the mutex straight away.
    slot->ready.notify_all();
  });
  CommandCall call{.name = std::move(name),
                   .arguments = std::move(arguments),
                   .caller = {.window_label = "main", .app = std::move(app)},
                   .reply = std::move(reply)};
  return {std::move(call), std::move(slot)};
}

TestCall make_call(std::string name, std::shared_ptr<CommandHost> app) {
  return make_call(std::move(name), Json::object(), std::move(app));
}

Answer dispatch_now(std::string name, std::string_view json, std::shared_ptr<CommandHost> app) {
  auto [call, slot] = make_call(std::move(name), Json::parse(json), std::move(app));
  if (!dispatch_command(std::move(call))) return Answer{.ok = false, .json = "(not routed)"};
  // Looks once and does not wait; a command that runs as a task needs make_call and a wait on its
  // slot.
  if (!slot->has_answer()) return Answer{.ok = false, .json = "(no answer)"};
  return *slot->answer;
}

} // namespace tessaly::commands::testing
