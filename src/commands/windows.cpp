// Overlays are built on the event-loop thread; a caller elsewhere waits on a channel for the
// build, bounded so a stuck loop costs a command ten seconds, never its answer. The event table
// is held under its mutex only while it is read or changed: every emit happens after. The main
// window's click-through is only ever on while the tray's entry that turns it off can be
// reached.
#include "src/commands/windows.h"

#include "src/commands/handler.h"
#include "src/commands/tray_commands.h"
#include "src/common/channel.h"
#include "src/common/log.h"

#include <memory>
#include <optional>

namespace tessaly::commands {
namespace {

constexpr Logger logger{"brevant_desktop::commands"};

std::shared_ptr<OverlayEventTable> event_table(CommandHost &app) {
  // The first one registered wins, so two first users share one table.
  app.states().manage(std::make_shared<OverlayEventTable>());
  return app.states().try_state<OverlayEventTable>();
}

} // namespace

Status get_overlay_window(CommandHost &app, std::string_view label,
                          std::chrono::milliseconds wait) {
  if (app.has_window(label)) return {};
  auto [tx, rx] = make_channel<Status>();
  // The task owns a copy of the label because it may run after the wait has given up and the
  // caller's text is gone. The status of so late a build is dropped, but a window it made stays
  // and the next call finds it.
  app.post_to_main([&app, tx = std::move(tx), label = std::string(label)] {
    (void)tx.send(app.build_overlay(label));
  });
  std::optional<Status> built = rx.recv_for(wait);
  if (!built) return fail("{}: not built in 10 s", label);
  return *built;
}

Status emit_to_window(CommandHost &app, std::string_view label, std::string_view event,
                      const Json &payload) {
  auto table = event_table(app);
  {
    // The test and the hold share one lock: otherwise a page could announce itself between them,
    // find nothing held, and leave the event in pending with no announcement to release it.
    std::lock_guard lock(table->mutex);
    if (!table->ready.contains(label)) {
      table->pending.insert_or_assign(std::string(label),
                                      OverlayEventTable::Held{std::string(event), payload});
      return {};
    }
  }
  return app.emit_to(label, event, payload);
}

void replay_overlay_event(CommandHost &app, std::string_view source, const Json &payload) {
  // The type test has to come first, since get_ref throws on a value that is not a string.
  if (!payload.is_string() || payload.get_ref<const std::string &>() != source) return;
  auto table = event_table(app);
  std::optional<OverlayEventTable::Held> held;
  {
    std::lock_guard lock(table->mutex);
    // Marked in the same locked step that takes the held event, so a concurrent emit_to_window
    // either holds its event in time to be taken here or sees the page ready and sends directly.
    table->ready.emplace(source);
    if (auto it = table->pending.find(source); it != table->pending.end()) {
      // The event leaves the table before it is sent, so a repeated announcement finds nothing and
      // a failed emit is not tried again.
      held = std::move(it->second);
      table->pending.erase(it);
    }
  }
  if (held) (void)app.emit_to(source, held->event, held->payload);
}

std::optional<std::string> click_through_refusal(CommandHost &app) {
  const auto state = app.states().try_state<ClickThroughState>();
  if (state && state->icon_shown && !state->icon_shown())
    return "Clicks can't go through the window while the tray icon is hidden: its menu is the "
           "way to take them back. Show the tray icon in Settings first.";
  // A missing callback counts differently in the two tests: without icon_shown the icon is not
  // taken as hidden, but without in_panel, or without any state, the answer is a refusal.
  if (!state || !state->in_panel || !state->in_panel())
    return "Clicks can't go through the window here: no panel on this desktop shows Tessaly's "
           "tray icon, whose menu is the way to take them back.";
  return std::nullopt;
}

Status set_click_through_style(CommandHost &app, bool enabled) {
  if (!app.has_window("main")) return fail("Window not found");
  // Only turning on is checked. Turning off has to work exactly when the icon is out of reach,
  // which is when end_unreachable_click_through calls this.
  if (enabled)
    if (auto refused = click_through_refusal(app)) return fail("{}", *refused);
  if (auto set = app.set_click_through("main", enabled); !set) return set;
  // Recorded only after the window has taken the change, so a failed call leaves the flag at what
  // still holds.
  if (const auto state = app.states().try_state<ClickThroughState>()) state->on = enabled;
  return show_click_through_entry(app, enabled);
}

void end_unreachable_click_through(CommandHost &app) {
  const auto state = app.states().try_state<ClickThroughState>();
  if (!state || !state->on || click_through_offered(app)) return;
  logger.info("tray: the icon can no longer be reached, so the main window takes clicks again");
  if (auto off = set_click_through_style(app, false); !off)
    logger.warn("tray: click-through could not be turned off: {}", off.error().message);
  (void)app.emit("click-through-off", nullptr);
}

void show_quick_todo(CommandCall call) {
  // get_overlay_window may wait for the event loop and would block itself on that thread, so this
  // command goes through run_as_task while the others here use run_at_once.
  run_as_task(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app) -> Outcome {
        constexpr std::string_view kLabel = "quicktodo";
        if (auto built = get_overlay_window(*app, kLabel); !built) return refuse(built.error());
        (void)app->center_window(kLabel);
        if (auto shown = app->show_window(kLabel); !shown) return refuse(shown.error());
        if (auto focused = app->focus_window(kLabel); !focused) return refuse(focused.error());
        // On a first opening the page may not be ready yet; the event is then held, so success
        // here means sent or held.
        return null_or_refusal(emit_to_window(*app, kLabel, "quick-todo-open", nullptr));
      },
      AppHandle{});
}

void hide_quick_todo(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app) {
        // A missing window is not built just to be hidden, and a failed hide is still answered as
        // done.
        if (app && app->has_window("quicktodo")) (void)app->hide_window("quicktodo");
        return done();
      },
      AppHandle{});
}

void set_stealth(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app, bool on) -> Outcome {
        app->states().manage(std::make_shared<WindowPrivacy>());
        // Set before the windows are listed, so an overlay built during the loop has the new value
        // to go by even if the list misses it.
        app->states().try_state<WindowPrivacy>()->stealth_on = on;
        std::optional<std::string> first_failure;
        for (const std::string &label : app->window_labels()) {
          // One failure does not stop the loop: if "main" fails, "quicktodo" is still changed, and
          // the refusal names "main" alone.
          if (auto set = app->set_content_protected(label, on); !set && !first_failure)
            first_failure = fmt::format("{}: {}", label, set.error().message);
        }
        if (first_failure) return refuse(*first_failure);
        return done();
      },
      AppHandle{}, Arg<bool>{"on"});
}

void set_click_through(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app, bool enabled) -> Outcome {
        return null_or_refusal(set_click_through_style(*app, enabled));
      },
      AppHandle{}, Arg<bool>{"enabled"});
}

} // namespace tessaly::commands
