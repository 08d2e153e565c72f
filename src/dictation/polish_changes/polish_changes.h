// The native side of the polish-changes card, the overlay "polishchanges" that shows what a
// cloud polish changed: the listener of the card's "polish-changes-action" and the two window
// operations it uses. The card's web content folds and unfolds itself and tells us the view it
// took; we only resize and re-centre the window, hide it, copy, pass undo and retry to the
// dictation controller, store a rating in the dictation history and open the polish settings.
// Only the card's own window is listened to; a message that cannot be read does nothing.
#pragma once

#include "src/common/channel.h"
#include "src/common/desktop_host.h"
#include "src/common/result.h"
#include "src/dictation/base/events.h"
#include "src/dictation/polish_changes/card_action.h"
#include "src/shell/shell.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::dictation::polish_changes {

inline constexpr std::string_view kPolishChangesWindow = "polishchanges";

// Logical pixels: the folded pill (the size the window is built at) and the unfolded panel.
struct CardSize {
  int width = 0, height = 0;
};
inline constexpr CardSize kFoldedCard{240, 64};
inline constexpr CardSize kPanelCard{408, 420};

struct PolishChangesContext {
  DesktopHost *host = nullptr; // its states (the history, the clipboard) and emits
  Sender<dictation::DictationEvent> sender{};
  std::function<void(shell::Shell &)> show_main{}; // brings the main window forward
  // The wait before the copy's second try; none: a real sleep.
  std::function<void(std::chrono::milliseconds)> sleep{};
  // Where the card was last put, for a resize when no monitor can be found.
  std::shared_ptr<std::optional<shell::Point>> last_origin =
      std::make_shared<std::optional<shell::Point>>();
};

// One polish as the card shows it, the payload of "polish-changes": the text heard, the text
// pasted and the history row's id (none for a selection or a dictation not kept).
struct ChangesCard {
  std::string heard;
  std::string polished;
  std::optional<std::int64_t> id;
};
Json changes_card_json(const ChangesCard &card);

// What showing the card needs of the application: its window built when missing (waiting at
// most 10 s, never shown), and the card sent to that window alone (held until its page is ready).
struct CardWindow {
  std::function<Status()> build;
  std::function<void(const Json &card)> send;
};

// Fills the card with one polish and shows it, from the dictation controller's thread. A card
// that was off screen comes back folded at its home place; one on screen keeps its size and
// place. A window that cannot be built drops the card without a word.
void show_polish_changes_card(shell::Shell &shell, const PolishChangesContext &context,
                              const CardWindow &window, ChangesCard card);

// The card's rectangle on a work area: centred, its bottom edge 16 pixels above the area's
// bottom. The shell counts in logical pixels, so no scale enters.
shell::Rect card_rect(const shell::Rect &work_area, CardSize size);

// Resizes the card and centres it on the primary monitor's work area; without a monitor it
// keeps its place. Window failures are dropped.
void place_bottom_center(shell::Shell &shell, const PolishChangesContext &context, CardSize size);
// Hides the card when its window exists.
void hide_polish_changes_card(shell::Shell &shell);

// Carries out one message of the card (its JSON text). On the event-loop thread.
void on_polish_changes_action(shell::Shell &shell, const PolishChangesContext &context,
                              std::string_view payload);

// Listens to "polish-changes-action" from the card's window; returns the listener id.
std::uint64_t listen_to_polish_changes(shell::Shell &shell, PolishChangesContext context);

} // namespace tessaly::dictation::polish_changes
