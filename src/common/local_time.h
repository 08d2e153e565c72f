// The local calendar time of an instant, in the zone the machine is set to at the moment of the
// call. glibc's localtime_r() looks at the zone only once per process, but the application runs
// for days across trips and zone settings, and the daily digest, the due-date anchors and the
// like must follow: each conversion first has tzset() look at TZ (or /etc/localtime) again.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace tessaly {

// Nothing when the instant has no local calendar time (out of the library's range).
std::optional<std::tm> local_calendar_time(std::time_t seconds);

// Unix milliseconds as "%-d %b, %H:%M" in the machine's zone ("3 Mar, 14:05"), the default
// title of a note; seconds are dropped. Empty for an instant with no calendar time.
std::string format_local_time(std::int64_t ms);

} // namespace tessaly
