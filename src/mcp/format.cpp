/*
 * Converts between instants and local calendar text, and cuts meeting text to size. Times go out
 * through the C library's local time zone; a day argument comes in by being parsed, turned into a
 * day number and then matched to the UTC offset in force at that midnight. Text lengths and cut
 * positions are counted in characters, not bytes, so that UTF-8 sequences stay whole. No state is
 * kept between calls, and input that can't be converted gives an empty result or a refusal text.
 */
#include "src/mcp/format.h"

#include "src/common/unicode_text.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <ctime>
#include <limits>

namespace tessaly::mcp {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 becomes year 1969 with
  // era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, so the result is 0.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted to round down: -1 gives era -1
  // and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr std::array<unsigned, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : days[m - 1];
}

struct Day {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// "%Y-%m-%d": a year of digits (with an optional sign), then a month and a day of one or two
// digits, nothing around them.
std::optional<Day> parse_day(std::string_view text) {
  auto number = [&](std::size_t &at, std::size_t max_digits, std::int64_t &out) {
    const std::size_t begin = at;
    // Stops at `max_digits`, so a third digit in a month or day is left over and fails the check
    // that follows.
    while (at < text.size() && at - begin < max_digits && text[at] >= '0' && text[at] <= '9')
      ++at;
    if (at == begin) return false;
    return std::from_chars(text.data() + begin, text.data() + at, out).ec == std::errc{};
  };
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  std::int64_t year = 0, month = 0, day = 0;
  if (!number(at, 9, year) || at >= text.size() || text[at++] != '-') return std::nullopt;
  if (!number(at, 2, month) || at >= text.size() || text[at++] != '-') return std::nullopt;
  if (!number(at, 2, day) || at != text.size()) return std::nullopt;
  if (negative) year = -year;
  // The month must be checked first, because days_in_month uses it as a table index.
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > days_in_month(year, static_cast<unsigned>(month))) return std::nullopt;
  return Day{year, static_cast<unsigned>(month), static_cast<unsigned>(day)};
}

// Seconds east of UTC at that instant, 7200 for +02:00.
std::optional<long> utc_offset_at(std::time_t t) {
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  return local.tm_gmtoff;
}

std::string refusal(std::string_view text) {
  return fmt::format("\"{}\" is not a date; use YYYY-MM-DD.", text);
}

} // namespace

std::optional<std::string> rfc3339_text(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  std::int64_t millis = ms % 1000;
  // Rounds down for instants before 1970: -1 ms becomes second -1 with 999 ms, not second 0 with
  // -1.
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  const long year = static_cast<long>(local.tm_year) + 1900;
  if (year < 0 || year > 9999) return std::nullopt; // RFC 3339 has four-digit years only
  const long offset_minutes = local.tm_gmtoff / 60;
  // The sign is written separately, so hours and minutes are split from the absolute value: -12600
  // s is -210 minutes, written "-03:30".
  const long offset_abs = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  // Written digit by digit: every meeting a list gives has its date, and a formatting library's
  // parsing of its patterns cost more than the rest of the row.
  std::string text;
  // The length with milliseconds and offset, as in "2025-06-18T09:30:00.500+02:00".
  text.reserve(29);
  // Pads with zeros on the left, so 7 in width 2 is "07". The value must not be negative, and the
  // width must fit the buffer.
  const auto digits = [&](long value, int width) {
    char buffer[8];
    for (int i = width - 1; i >= 0; --i) {
      buffer[i] = static_cast<char>('0' + value % 10);
      value /= 10;
    }
    text.append(buffer, static_cast<std::size_t>(width));
  };
  digits(year, 4);
  text += '-';
  digits(local.tm_mon + 1, 2);
  text += '-';
  digits(local.tm_mday, 2);
  text += 'T';
  digits(local.tm_hour, 2);
  text += ':';
  digits(local.tm_min, 2);
  text += ':';
  digits(local.tm_sec, 2);
  if (millis != 0) {
    text += '.';
    digits(static_cast<long>(millis), 3);
  }
  text += offset_minutes < 0 ? '-' : '+';
  digits(offset_abs / 60, 2); // a time zone is less than a day from UTC
  text += ':';
  digits(offset_abs % 60, 2);
  return text;
}

nlohmann::ordered_json format_rfc3339(std::int64_t ms) {
  std::optional<std::string> text = rfc3339_text(ms);
  if (!text) return nullptr;
  return std::move(*text);
}

// `days_after` is added to the day number before the offset is looked up, so the result is a local
// midnight even across a day of 23 or 25 hours.
tl::expected<std::int64_t, std::string> parse_local_day(std::string_view text,
                                                        std::int64_t days_after) {
  const std::optional<Day> day = parse_day(text);
  if (!day) return tl::unexpected(refusal(text));
  const std::int64_t days = days_from_civil(day->year, day->month, day->day);
  // Subtracting `days_after` from the limit tests the sum without computing it, as the sum or its
  // product with 86400 could overflow.
  if (days_after > 0 && days > std::numeric_limits<std::int64_t>::max() / 86400 - days_after)
    return tl::unexpected(refusal(text));
  if (days_after < 0 && days < std::numeric_limits<std::int64_t>::min() / 86400 - days_after)
    return tl::unexpected(refusal(text));
  // The wall-clock midnight, counted as if it were UTC.
  const std::int64_t wall = (days + days_after) * 86400;

  // The local instant is wall - offset for an offset in force at that instant. Offsets a day
  // either side cover every change around midnight; of two matches (clocks went back) the
  // earlier wins, and no match means this midnight was skipped (clocks went forward).
  std::optional<std::int64_t> best;
  for (const std::int64_t probe : {wall - 86400, wall + 86400}) {
    const std::optional<long> offset = utc_offset_at(static_cast<std::time_t>(probe));
    if (!offset) continue;
    const std::int64_t candidate = wall - *offset;
    // If clocks jump from 00:00 to 01:00 as the offset goes from -10800 to -7200, candidate wall +
    // 10800 already has -7200 and wall + 7200 still has -10800, so neither matches and the day is
    // refused.
    if (utc_offset_at(static_cast<std::time_t>(candidate)) == offset) {
      if (!best || candidate < *best) best = candidate;
    }
  }
  if (!best) return tl::unexpected(refusal(text));
  return *best * 1000;
}

std::optional<std::string> match_snippet(std::string_view text, std::string_view needle) {
  const std::string lowered = text::to_lower(text);
  const std::size_t hit = lowered.find(needle);
  if (hit == std::string::npos) return std::nullopt;

  std::size_t position = 0;
  // `hit` is an offset into the lowered copy, which can differ in length from `text`, so the
  // bounds test comes first. Unless both sizes agree and the byte starts a character, the position
  // stays 0 and the snippet begins at the start of the text.
  const bool on_boundary =
      hit >= text.size() || (static_cast<unsigned char>(text[hit]) & 0xC0) != 0x80;
  if (lowered.size() == text.size() && on_boundary)
    position = text::char_count(text.substr(0, hit));

  // A hit at character 100 gives a window from 40 up to 200, and an ellipsis follows only if the
  // text is longer than 200.
  const std::size_t start = position >= 60 ? position - 60 : 0;
  const std::string_view window = text::trim(text::substr_chars(text, start, 160));
  std::string snippet;
  if (start > 0) snippet += "\xE2\x80\xA6";
  snippet += window;
  if (start + 160 < text::char_count(text)) snippet += "\xE2\x80\xA6";
  return snippet;
}

std::string read_transcript_line(std::string_view stream, std::optional<std::int64_t> speaker,
                                 const std::optional<std::string> &speaker_name,
                                 std::string_view text) {
  std::string label;
  // The microphone stream wins over any name or number given with it.
  if (stream == "mic") {
    label = "You";
  } else if (speaker_name) {
    label = *speaker_name;
  } else if (speaker) {
    label = fmt::format("Speaker {}", *speaker);
  } else {
    label = "Them";
  }
  return fmt::format("{}: {}", label, text);
}

JoinedTranscript join_transcript_lines(const std::vector<std::string> &lines) {
  JoinedTranscript joined;
  std::size_t length = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t line_length = text::char_count(lines[i]);
    // The line feed counts too: after 12,000 characters a line of 7,999 still fits, while one of
    // 8,000 ends the transcript, even if a later line would be short enough.
    const std::size_t needed = length + (i > 0 ? 1 : 0) + line_length;
    if (needed > kTranscriptLimitChars) {
      joined.cut = true;
      // Only a first line that is too long is cut inside; otherwise the text would be empty.
      if (i == 0) joined.text = std::string(text::substr_chars(lines[0], 0, kTranscriptLimitChars));
      break;
    }
    if (i > 0) joined.text += '\n';
    joined.text += lines[i];
    length = needed;
  }
  return joined;
}

} // namespace tessaly::mcp
