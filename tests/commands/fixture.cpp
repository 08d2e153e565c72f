// The headless handle and awaitable calls of the command tests.
#include "tests/commands/fixture.h"

#include "src/commands/dispatch.h"

#include <chrono>

namespace tessaly::commands::testing {

Status FakeHost::emit(std::string_view event, const Json &payload) {
  std::lock_guard lock(mutex);
  events.push_back({"", std::string(event), payload});
  return {};
}

Status FakeHost::emit_to(std::string_view label, std::string_view event, const Json &payload) {
  std::lock_guard lock(mutex);
  events.push_back({std::string(label), std::string(event), payload});
  return {};
}

void FakeHost::post_to_main(UniqueFunction<void()> task) {
  std::lock_guard lock(mutex);
  posted.push_back(std::move(task));
}

bool FakeHost::has_tray_icon(std::string_view id) {
  std::lock_guard lock(mutex);
  return tray_icons.find(id) != tray_icons.end();
}

Status FakeHost::set_tray_icon_shown(std::string_view id, bool visible) {
  std::lock_guard lock(mutex);
  if (tray_failure) return fail(*tray_failure);
  tray_icons[std::string(id)] = visible;
  return {};
}

std::optional<Answer> AnswerSlot::wait() {
  std::unique_lock lock(mutex);
  ready.wait_for(lock, std::chrono::seconds(10), [&] { return answer.has_value(); });
  return answer;
}

bool AnswerSlot::has_answer() {
  std::lock_guard lock(mutex);
  return answer.has_value();
}

TestCall make_call(std::string name, Payload arguments, std::shared_ptr<CommandHost> app) {
  auto slot = std::make_shared<AnswerSlot>();
  Reply reply([slot](Answer answer) {
    {
      std::lock_guard lock(slot->mutex);
      slot->answer = std::move(answer);
      slot->thread = std::this_thread::get_id();
    }
    slot->ready.notify_all();
  });
  CommandCall call{.name = std::move(name),
                   .arguments = std::move(arguments),
                   .caller = {.window_label = "main", .app = std::move(app)},
                   .reply = std::move(reply),
                   .permissions = {}};
  return {std::move(call), std::move(slot)};
}

TestCall make_call(std::string name, std::shared_ptr<CommandHost> app) {
  return make_call(std::move(name), Json::object(), std::move(app));
}

Answer dispatch_now(std::string name, std::string_view json, std::shared_ptr<CommandHost> app) {
  auto [call, slot] = make_call(std::move(name), Payload(Json::parse(json)), std::move(app));
  if (!dispatch_command(std::move(call))) return Answer{.ok = false, .json = "(not routed)"};
  if (!slot->has_answer()) return Answer{.ok = false, .json = "(no answer)"};
  return *slot->answer;
}

} // namespace tessaly::commands::testing
