/*
 * Filters the log down to its recent records and writes them to a text file for the user.
 * `export_logs` finds the folders, `export_recent_logs` names the two log files and writes the
 * result, and `recent_log_lines` chooses lines by the timestamp that `parse_rfc3339` reads from
 * their first word. The files have to be given oldest first, because a line with no timestamp
 * shares the fate of the last line that had one.
 */
#include "src/commands/log_export.h"

#include "src/commands/handler.h"
#include "src/common/app_identity.h"
#include "src/common/files.h"
#include "src/common/local_time.h"
#include "src/common/log.h"
#include "src/common/paths.h"
#include "src/common/unicode_text.h"
#include "src/platform/opener.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace tessaly::commands {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

constexpr Logger logger{"brevant_desktop::commands"};

bool digits(std::string_view text, std::size_t at, std::size_t count, int &value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

bool leap(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table; `parse_rfc3339` tests it earlier in the
// same condition.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap(year) ? 29 : kDays[month - 1];
}

// The first run of characters that are not white space, after leading white space.
std::string_view first_word(std::string_view line) {
  // Both loops step by whole characters, so white space outside ASCII is recognised too. A blank
  // line gives an empty word, which is no timestamp.
  std::size_t start = 0;
  while (start < line.size()) {
    const auto c = text::code_point_at(line, start);
    if (!text::is_whitespace(c.value)) break;
    start += c.length;
  }
  std::size_t end = start;
  while (end < line.size()) {
    const auto c = text::code_point_at(line, end);
    if (text::is_whitespace(c.value)) break;
    end += c.length;
  }
  return line.substr(start, end - start);
}

std::optional<std::string> read_whole(const fs::path &file) {
  auto bytes = read_file_bytes(file);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// The stamp stops at the minute, so a second export to the same folder within that minute replaces
// the first.
std::string export_file_name(Clock::time_point now) {
  const auto local = local_calendar_time(Clock::to_time_t(now));
  char stamp[32] = "";
  if (local) std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H-%M", &*local);
  return fmt::format("{} log {}.txt", kProductName, stamp);
}

} // namespace

// Turns a timestamp into a UTC instant by reading fixed columns: "2024-03-01T00:30:00+01:00"
// becomes 23:30 on 29 February 2024.
std::optional<Clock::time_point> parse_rfc3339(std::string_view t) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test guards the direct indexing after it: 19 characters of date and time plus at
  // least one for the zone.
  if (!digits(t, 0, 4, year) || t.size() < 20 || t[4] != '-' || !digits(t, 5, 2, month) ||
      t[7] != '-' || !digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't') ||
      !digits(t, 11, 2, hour) || t[13] != ':' || !digits(t, 14, 2, minute) || t[16] != ':' ||
      !digits(t, 17, 2, second))
    return std::nullopt;
  // Second 60 is let through for leap seconds; 23:59:60 becomes midnight of the next day.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return std::nullopt;
  std::size_t at = 19;
  std::chrono::nanoseconds fraction{0};
  if (at < t.size() && t[at] == '.') {
    ++at;
    const std::size_t first = at;
    // ".25" gives 2 * 100,000,000 + 5 * 10,000,000 = 250,000,000 ns. After nine digits `scale` is
    // 0, so further digits are read but add nothing.
    std::int64_t scale = 100'000'000, nanos = 0;
    while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
      nanos += (t[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
    fraction = std::chrono::nanoseconds(nanos);
  }
  int offset_minutes = 0;
  // Either zone form has to finish exactly at the end of the text; trailing characters make it no
  // timestamp.
  if (at + 1 == t.size() && (t[at] == 'Z' || t[at] == 'z')) {
    // UTC
  } else if (at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && t[at + 3] == ':') {
    int oh = 0, om = 0;
    if (!digits(t, at + 1, 2, oh) || !digits(t, at + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset_minutes = (oh * 60 + om) * (t[at] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month),
                                         std::chrono::day(day)};
  const auto midnight = std::chrono::sys_days(date);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(
      midnight.time_since_epoch() + std::chrono::hours(hour) + std::chrono::minutes(minute) +
      std::chrono::seconds(second) + fraction - std::chrono::minutes(offset_minutes)));
}

std::string recent_log_lines(std::span<const fs::path> sources, Clock::time_point cutoff) {
  std::string out;
  // Lives outside the file loop so that unstamped lines at the start of the newer file follow the
  // last record of the older one. Lines before the first timestamp are dropped.
  bool carry = false;
  for (const fs::path &source : sources) {
    const auto bytes = read_whole(source);
    if (!bytes) continue;
    const std::string text = text::to_valid_utf8(*bytes);
    std::string_view rest = text;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      // With a cutoff of 10:00, a record of 09:59 is dropped with its unstamped lines, and one of
      // exactly 10:00 is kept with its own.
      if (const auto stamp = parse_rfc3339(first_word(line))) carry = *stamp >= cutoff;
      if (!carry) continue;
      out += line;
      out += '\n';
    }
  }
  return out;
}

Result<fs::path> export_recent_logs(const fs::path &log_folder, const fs::path &downloads,
                                    Clock::time_point now) {
  const fs::path sources[] = {log_folder / "brevant.log.1", log_folder / "brevant.log"};
  const std::string content = recent_log_lines(sources, now - kLogExportWindow);
  const fs::path file = downloads / export_file_name(now);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
  // Flushing first brings write errors to the check below, which also catches a file that could
  // not be opened.
  out.flush();
  if (!out) return fail("{}", std::strerror(errno));
  return file;
}

void export_logs(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app) -> Outcome {
        const auto local = local_data_dir();
        if (!local) return refuse("No log folder");
        const auto downloads = export_dir();
        if (!downloads) return refuse(downloads.error());
        const auto written = export_recent_logs(*local / "logs", *downloads, Clock::now());
        if (!written) return refuse(written.error());
        // The export is complete by now: with no opener, or one that fails, the path is still
        // answered.
        if (auto opener = app ? app->states().try_state<platform::SystemOpener>() : nullptr) {
          if (auto shown = opener->reveal_file(written->string()); !shown)
            logger.warn("logs: could not show the export: {}", shown.error().message);
        }
        return Json(written->string());
      },
      AppHandle{});
}

} // namespace tessaly::commands
