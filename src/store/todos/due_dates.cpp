// The due-phrase grammar: the phrase is lower-cased and cut into words (letters, digits and
// "-"), then nine rules are tried in order and the first that applies gives the date.
#include "src/store/todos/due_dates.h"

#include "src/common/local_time.h"
#include "src/common/unicode_text.h"

#include <array>
#include <charconv>
#include <ctime>
#include <fmt/format.h>
#include <vector>

namespace tessaly::store::todos {
namespace {

using namespace std::chrono;
using Words = std::vector<std::string>;

// Works out the calendar date a due phrase means, counted from an anchor day that
// due_date_from_text takes from the start of the note's meeting. The phrase is cut into words
// once, with the hyphen kept so that "by 2024-05-03, please" still holds its date as one word.
// Some rules then look for whole words in a row, others read single words as months, days or
// weekdays. Day arithmetic goes through sys_days, which carries over month and year ends. Nothing
// is kept between calls.
Words split_words(std::string_view phrase) {
  const std::u32string lowered = text::decode(text::to_lower(phrase));
  Words words;
  std::u32string current;
  for (char32_t c : lowered) {
    if (text::is_alphanumeric(c) || c == U'-') {
      current.push_back(c);
    } else if (!current.empty()) {
      words.push_back(text::encode(current));
      current.clear();
    }
  }
  if (!current.empty()) words.push_back(text::encode(current));
  return words;
}

// Matches only whole words standing next to each other: "end of week" is not found in "end of next
// week".
bool words_contain_phrase(const Words &words, std::string_view phrase) {
  Words wanted;
  for (std::size_t start = 0;;) {
    const std::size_t space = phrase.find(' ', start);
    // For the last word, space is npos and the count becomes huge; substr cuts it to what is left.
    wanted.emplace_back(phrase.substr(start, space - start));
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  if (wanted.size() > words.size()) return false;
  for (std::size_t i = 0; i + wanted.size() <= words.size(); ++i) {
    bool all = true;
    for (std::size_t j = 0; j < wanted.size() && all; ++j)
      all = words[i + j] == wanted[j];
    if (all) return true;
  }
  return false;
}

bool contains_any(const Words &words, std::initializer_list<std::string_view> phrases) {
  for (auto phrase : phrases) {
    if (words_contain_phrase(words, phrase)) return true;
  }
  return false;
}

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The whole text must be a number that fits T; trailing characters or overflow give nothing.
template <class T> std::optional<T> parse_number(std::string_view s) {
  T value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

constexpr std::array<std::string_view, 12> kMonths = {
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december"};

std::optional<unsigned> find_month_name(std::string_view word) {
  // Byte length; the month names are ASCII, so a non-ASCII word never matches anyway.
  const bool abbreviation = word.size() == 3 || word.size() == 4;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (word == kMonths[i] || (abbreviation && kMonths[i].starts_with(word))) {
      return static_cast<unsigned>(i + 1);
    }
  }
  return std::nullopt;
}

std::optional<unsigned> parse_day_number(std::string_view word) {
  const std::u32string chars = text::decode(word);
  std::size_t end = chars.size();
  // Splits trailing letters from the number: "3rd" becomes "3" and "rd". The suffix need not suit
  // the number, so "3th" is 3 too, but "5pm" is refused.
  while (end > 0 && text::is_alphabetic(chars[end - 1]))
    --end;
  const std::string suffix = text::encode(std::u32string_view(chars).substr(end));
  if (!suffix.empty() && suffix != "st" && suffix != "nd" && suffix != "rd" && suffix != "th") {
    return std::nullopt;
  }
  const std::string number = text::encode(std::u32string_view(chars).substr(0, end));
  if (!all_digits(number)) return std::nullopt;
  auto value = parse_number<std::uint32_t>(number);
  if (!value || *value < 1 || *value > 31) return std::nullopt;
  return *value;
}

std::optional<int> parse_year(std::string_view word) {
  std::string_view digits = word;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (!all_digits(digits)) return std::nullopt;
  // from_chars reads a minus but not a plus, so the plus is skipped. word[0] exists because an
  // empty word was refused above.
  auto value = parse_number<std::int32_t>(word[0] == '+' ? word.substr(1) : word);
  if (!value || *value < 2000 || *value > 2099) return std::nullopt;
  return *value;
}

Date next_weekday_from(Date date, weekday wanted) {
  const sys_days days{date};
  const weekday current{days};
  // The weekday difference wraps to 0 to 6, so a date already on the wanted weekday is returned
  // itself. Callers that want a later day start from the day after.
  return Date{days + (wanted - current)};
}

Date plus_days(Date date, int n) {
  return Date{sys_days{date} + std::chrono::days{n}};
}

std::optional<weekday> named_weekday(std::string_view word) {
  static constexpr std::pair<std::string_view, unsigned> prefixes[] = {
      {"mon", 1}, {"tue", 2}, {"wed", 3}, {"thu", 4}, {"fri", 5}, {"sat", 6}, {"sun", 0}};
  for (const auto &[prefix, number] : prefixes) {
    if (!word.starts_with(prefix)) continue;
    // The prefix alone is not enough, or "month" would count as Monday.
    if (word == prefix || word.ends_with("day") || word == "tues" || word == "weds" ||
        word == "thur" || word == "thurs") {
      return weekday{number};
    }
  }
  return std::nullopt;
}

// Rule 7. Outer nullopt: no month word found a day (go on); inner nullopt: the phrase names an
// impossible date and has no result at all.
std::optional<std::optional<Date>> month_with_day(const Words &words, Date anchor) {
  for (std::size_t i = 0; i < words.size(); ++i) {
    const auto month_number = find_month_name(words[i]);
    if (!month_number) continue;
    std::optional<unsigned> day_number;
    // Tried in turn: "may 3", "3rd of may", "3 may". In "3 may 2025" the word after the month is
    // over 31, so the day is taken from before it.
    if (i + 1 < words.size()) day_number = parse_day_number(words[i + 1]);
    if (!day_number && i >= 2 && words[i - 1] == "of") day_number = parse_day_number(words[i - 2]);
    if (!day_number && i >= 1 && (i < 2 || words[i - 1] != "of")) {
      day_number = parse_day_number(words[i - 1]);
    }
    // Passes over a month word with no day beside it: in "may slip to june 4" the search goes on
    // to June.
    if (!day_number) continue;
    std::optional<int> written_year;
    // Two words are looked at because the year follows the month directly in "3 may 2025" but
    // comes after the day in "may 3 2025".
    for (std::size_t j = i + 1; j <= i + 2 && j < words.size() && !written_year; ++j) {
      written_year = parse_year(words[j]);
    }
    const int y = written_year ? *written_year : static_cast<int>(anchor.year());
    const Date date{year{y}, month{*month_number}, day{*day_number}};
    if (!date.ok()) return std::optional<Date>{};
    // Without a year the next such day is meant: from 2024-12-20, "january 5" is 2025-01-05, while
    // the anchor day itself stays. A written year is kept even when the date is past.
    if (!written_year && sys_days{date} < sys_days{anchor}) {
      const Date later{year{y + 1}, month{*month_number}, day{*day_number}};
      if (!later.ok()) return std::optional<Date>{};
      return std::optional<Date>{later};
    }
    return std::optional<Date>{date};
  }
  return std::nullopt;
}

} // namespace

// "%Y-%m-%d" over the whole word: a year of one to four digits or a signed one, one- or
// two-digit month and day, and a date that exists.
std::optional<Date> parse_iso_date(std::string_view word) {
  std::size_t sign = (!word.empty() && (word[0] == '+' || word[0] == '-')) ? 1 : 0;
  // The search starts behind the sign, so a leading minus is not taken for the first separator.
  const std::size_t first = word.find('-', sign);
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = word.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  std::string_view year_text = word.substr(sign, first - sign);
  const std::string_view month_text = word.substr(first + 1, second - first - 1);
  const std::string_view day_text = word.substr(second + 1);
  if (!all_digits(year_text) || !all_digits(month_text) || !all_digits(day_text)) {
    return std::nullopt;
  }
  // Only a signed year may have more than four digits. With at most two digits each, the month and
  // day below are sure to parse, so they are dereferenced without a test.
  if ((sign == 0 && year_text.size() > 4) || month_text.size() > 2 || day_text.size() > 2) {
    return std::nullopt;
  }
  auto year_value = parse_number<int>(year_text);
  if (!year_value || *year_value > 32767) return std::nullopt;
  const int y = word[0] == '-' ? -*year_value : *year_value;
  const Date date{year{y}, month{*parse_number<unsigned>(month_text)},
                  day{*parse_number<unsigned>(day_text)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

Date local_day_of(std::int64_t unix_ms) {
  std::int64_t seconds = unix_ms / 1000;
  // Division rounds toward zero, but an instant before 1970 belongs to the second below: -1500 ms
  // gives -1, then -2.
  if (unix_ms % 1000 < 0) --seconds;
  auto local = local_calendar_time(static_cast<std::time_t>(seconds));
  // An instant with no local time, or a year beyond what chrono's year holds, falls back to today.
  if (!local || local->tm_year + 1900 > 32767) local = local_calendar_time(std::time(nullptr));
  const std::tm calendar = local.value_or(std::tm{});
  return Date{year{calendar.tm_year + 1900}, month{static_cast<unsigned>(calendar.tm_mon + 1)},
              day{static_cast<unsigned>(calendar.tm_mday)}};
}

Result<Date> due_date_from_text(db::Connection &connection, std::int64_t note_id) {
  // For a missing note the error is the no-rows one that backfill_todo_due_dates looks for.
  TRY(started_at,
      connection.query_value<std::int64_t>("SELECT started_at FROM notes WHERE id = ?1", note_id));
  return local_day_of(started_at);
}

std::optional<Date> resolve_due_text(std::string_view phrase, Date anchor) {
  const Words words = split_words(phrase);
  // A full date anywhere in the phrase wins over all other wording.
  for (const auto &word : words) {
    if (auto date = parse_iso_date(word)) return date;
  }
  if (contains_any(words, {"end of month", "end of the month", "eom"})) {
    return Date{anchor.year() / anchor.month() / last};
  }
  // "end of next week" means the Friday of next week, not its Monday.
  if (contains_any(words, {"end of next week", "end of the next week"})) {
    // From Wednesday 2024-05-08: the search starts on the 9th, finds Monday the 13th, then Friday
    // the 17th. This must come before the plain "next week" rule, which these phrases also
    // contain.
    return next_weekday_from(next_weekday_from(plus_days(anchor, 1), Monday), Friday);
  }
  if (contains_any(words, {"end of week", "end of the week", "eow", "this week"})) {
    // On a Friday this is the anchor itself; on a Saturday it is the Friday six days later.
    return next_weekday_from(anchor, Friday);
  }
  if (contains_any(words, {"next week"})) return next_weekday_from(plus_days(anchor, 1), Monday);
  if (contains_any(words, {"tomorrow"})) return plus_days(anchor, 1);
  if (contains_any(words, {"today", "tonight", "eod", "end of day"})) return anchor;
  // A phrase naming an impossible date ends here with no result, so "friday feb 30" does not fall
  // through to Friday.
  if (auto dated = month_with_day(words, anchor)) return *dated;
  for (const auto &word : words) {
    // Counted from the day after the anchor: "friday" said on a Friday is a week later.
    if (auto named = named_weekday(word)) return next_weekday_from(plus_days(anchor, 1), *named);
  }
  return std::nullopt;
}

// The padding matters, because digest_text compares due dates as text: "2024-5-3" would sort after
// "2024-12-01".
std::string format_date(Date date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

} // namespace tessaly::store::todos
