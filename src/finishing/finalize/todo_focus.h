// The to-do focus pass: the cloud picks, from the user's own open to-dos of cloud notes, those
// to work on today, and at most three of its picks (each with the service's reason) become the
// open "focus" suggestions of the to-do list. It runs when the user refreshes the list and after
// a recording's notes are written. A pass replaces the whole set, except when it fails before
// anything is sent or in the exchange: then the previous picks stay. Every pass that got a
// cloud call announces "todo_suggestions_changed", also after a failure.
#pragma once

#include "src/finishing/finalize/exchange.h"
#include "src/finishing/finalize/finalize.h"
#include "src/store/notes/notes_store.h"

#include <string>
#include <string_view>
#include <vector>

namespace tessaly::finishing {

inline constexpr std::string_view kFocusChanged = "todo_suggestions_changed";
inline constexpr std::size_t kMaxFocusPicks = 3;

// {"focus":true,"today":...,"todos":[...]} without white space.
std::string write_focus_body(std::string_view today,
                             const std::vector<store::OrderedJson> &records);

// The picks whose id is one of the records sent, in the reply's order (a repeated pick stays
// repeated), at most three.
std::vector<Pick> kept_focus_picks(std::vector<Pick> picks,
                                   const std::vector<store::OrderedJson> &records);

// Replaces the open focus suggestions by these picks under the store's lock; a dismissed pick is
// not stored again. An empty list removes them all.
Status store_focus_picks(store::NotesStore &store, const std::vector<Pick> &picks);

// One pass through the finisher's store and client; "today" is the local date of the
// finisher's clock. Errors: the token's text, the store's, "offline", "Cloud is disabled", or
// the service's text (a session that ended: "Your session ended. Sign in again, then try
// again.").
Status refresh_todo_focus_pass(const Finisher &finisher);

// The pass as it runs after a recording's notes were written: a failure is only logged, as
// "notes: focus not refreshed: {}".
void refresh_focus_after_notes(const Finisher &finisher);

} // namespace tessaly::finishing
