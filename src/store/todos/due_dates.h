// Due-date phrases of action items ("Friday", "end of week", "March 21st", "2025-04-01")
// turned into calendar dates, counted from the local calendar day on which the meeting started
// (the anchor day). English only; a phrase the grammar does not know gives no date.
#pragma once

#include "src/db/sqlite.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::store::todos {

using Date = std::chrono::year_month_day;

// The local day of the note's start; the query's error (a missing note: "Query returned no
// rows") is returned unchanged.
Result<Date> due_date_from_text(db::Connection &connection, std::int64_t note_id);

// The local calendar day of a Unix-milliseconds instant (today when out of range).
Date local_day_of(std::int64_t unix_ms);

std::optional<Date> resolve_due_text(std::string_view phrase, Date anchor);

// A date written "%Y-%m-%d" (one-digit month and day accepted) that exists, or nothing.
std::optional<Date> parse_iso_date(std::string_view text);

// "%Y-%m-%d", zero-padded.
std::string format_date(Date date);

} // namespace tessaly::store::todos
