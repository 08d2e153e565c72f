// The shell delivers a page event's payload already parsed; it is written out again and read
// by the card's strict reader, so the rules of the message hold whatever the page sent.
#include "src/dictation/polish_changes/polish_changes.h"

#include "src/common/log.h"
#include "src/dictation/paste/paste.h"
#include "src/dictation/voice_bar/voice_bar.h"
#include "src/platform/clipboard.h"
#include "src/store/history/history.h"

#include <thread>
#include <type_traits>

namespace tessaly::dictation::polish_changes {
namespace {

// Puts the card on screen and carries out what the user does on it. A page event passes the
// listener's source check, becomes text again and is parsed into a variant, whose kind picks one
// branch: move or hide the window, write the clipboard or the history, or send an event on.
// Showing goes the other way: the card's JSON is sent first, then a posted task places and shows
// the window. Both paths use the same remembered origin, because copies of the context share the
// pointer to it.
const Logger logger{"polish_changes"};
namespace ev = dictation::dictation_event;
using dictation::Duration;
using dictation::from_window;
using dictation::set_clipboard_text_with_retry;

// The monitor the desktop calls primary, else the one that holds the desktop's origin.
std::optional<shell::Monitor> primary_monitor(const shell::Shell &shell) {
  auto monitors = shell.monitors();
  if (!monitors) return std::nullopt;
  for (const auto &m : *monitors)
    if (m.primary) return m;
  // Reached only when no monitor is marked primary, so a marked one wins wherever it stands in the
  // list.
  for (const auto &m : *monitors)
    if (m.bounds.contains(0, 0)) return m;
  return std::nullopt;
}

void copy_text(const PolishChangesContext &context, std::string_view text) {
  const auto clipboard = context.host->states().try_state<platform::Clipboard>();
  // A missing clipboard gives false without a try and ends in the same warning as a failed write.
  // The lambda supplies only the waiting; without context.sleep it blocks the calling thread.
  const bool copied =
      clipboard && set_clipboard_text_with_retry(*clipboard, text, [&](Duration wait) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wait);
        if (context.sleep)
          context.sleep(ms);
        else
          std::this_thread::sleep_for(ms);
      });
  if (!copied) logger.warn("polish changes: copy failed");
}

// The rating as given, or none to clear an earlier one; a row that is gone changes nothing.
void store_rating(const PolishChangesContext &context, const card_action::Rate &rate) {
  const auto history = context.host->states().try_state<store::history::History>();
  if (!history) return;
  // The lock is a temporary that lasts to the end of this statement, so it covers the update but
  // not the logging below.
  const auto updated =
      store::history::set_polish_rating(history->lock().db(), rate.id, rate.rating);
  if (!updated) logger.warn("polish changes: rating not saved: {}", updated.error().message);
}

} // namespace

shell::Rect card_rect(const shell::Rect &work_area, CardSize size) {
  const int width = std::max(size.width, 0), height = std::max(size.height, 0);
  // On a work area of 1920 by 1040 at 0,0 the folded card gets x = (1920 - 240) / 2 = 840 and y =
  // 1040 - 16 - 64 = 960; the panel gets 756 and 604. Both end at y 1024, so the bottom edge stays
  // put when the card unfolds.
  return {.x = work_area.x + (work_area.width - width) / 2,
          .y = work_area.y + work_area.height - 16 - height,
          .width = width,
          .height = height};
}

void place_bottom_center(shell::Shell &shell, const PolishChangesContext &context, CardSize size) {
  // With neither a monitor nor an earlier origin, the position stays 0,0.
  shell::Rect rect{.width = size.width, .height = size.height};
  if (const auto monitor = primary_monitor(shell)) {
    rect = card_rect(monitor->work_area, size);
  } else if (*context.last_origin) {
    // The top-left corner is kept here, so a new size extends right and down instead of around the
    // centre.
    rect.x = (*context.last_origin)->x;
    rect.y = (*context.last_origin)->y;
  }
  // Remembered only once the window took the rectangle, so a failed move leaves the last real
  // place in force.
  if (shell.set_window_rect(kPolishChangesWindow, rect))
    *context.last_origin = shell::Point{rect.x, rect.y};
}

Json changes_card_json(const ChangesCard &card) {
  return Json{{"heard", card.heard},
              {"polished", card.polished},
              {"id", card.id ? Json(*card.id) : Json(nullptr)}};
}

void show_polish_changes_card(shell::Shell &shell, const PolishChangesContext &context,
                              const CardWindow &window, ChangesCard card) {
  // An unset build function counts as a failed build. This comes first because the send and the
  // posted task both need the window.
  if (!window.build || !window.build()) return;
  if (window.send) window.send(changes_card_json(card));
  // Visibility and monitors are asked on the event loop; the show is not waited for.
  shell.post([&shell, context] {
    const auto visible = shell.is_visible(kPolishChangesWindow);
    // A failed visibility query counts as hidden, so the card is then folded and placed anew.
    if (!visible || !*visible) place_bottom_center(shell, context, kFoldedCard);
    (void)shell.show_window(kPolishChangesWindow);
  });
}

void hide_polish_changes_card(shell::Shell &shell) {
  if (shell.has_window(kPolishChangesWindow)) (void)shell.hide_window(kPolishChangesWindow);
}

void on_polish_changes_action(shell::Shell &shell, const PolishChangesContext &context,
                              std::string_view payload) {
  auto action = read_action(payload);
  if (!action) return;
  std::visit(
      [&](const auto &a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, card_action::Size>) {
          if (shell.has_window(kPolishChangesWindow))
            place_bottom_center(shell, context, a.panel ? kPanelCard : kFoldedCard);
        } else if constexpr (std::is_same_v<A, card_action::Close>) {
          hide_polish_changes_card(shell);
        } else if constexpr (std::is_same_v<A, card_action::Copy>) {
          copy_text(context, a.text);
        } else if constexpr (std::is_same_v<A, card_action::Undo>) {
          hide_polish_changes_card(shell);
          (void)context.sender.send(ev::ChangesUndo{});
        } else if constexpr (std::is_same_v<A, card_action::Retry>) {
          (void)context.sender.send(ev::ChangesRetry{});
        } else if constexpr (std::is_same_v<A, card_action::Rate>) {
          store_rating(context, a);
        } else {
          // A kind added to Action without its own branch stops the build here instead of opening
          // the settings.
          static_assert(std::is_same_v<A, card_action::Configure>);
          hide_polish_changes_card(shell);
          if (context.show_main) context.show_main(shell);
          (void)context.host->emit("tray-action", "settings-polish");
        }
      },
      *action);
}

std::uint64_t listen_to_polish_changes(shell::Shell &shell, PolishChangesContext context) {
  // The callback owns this context, but its host is a plain pointer and must outlive the listener.
  return shell.listen("polish-changes-action", [context = std::move(context)](
                                                   shell::Shell &s, const shell::PageEvent &e) {
    if (!from_window(e.source, kPolishChangesWindow)) {
      logger.debug("polish changes: action from window {} ignored", e.source);
      return;
    }
    // By default dump throws on invalid UTF-8; the replace handler writes the replacement
    // character instead, so bad text cannot throw out of the callback.
    on_polish_changes_action(s, context,
                             e.payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  });
}

} // namespace tessaly::dictation::polish_changes
