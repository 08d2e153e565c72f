// Word characters are letters, digits and the ASCII apostrophe; lengths count code points.
#include "src/finishing/cleanup/accept.h"

#include "src/common/unicode_text.h"
#include "src/store/todos/sync.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tessaly::finishing::cleanup {
namespace {

// Matched against whole lowercase words, so "um" is dropped while "umbrella" stays.
constexpr auto kFillers =
    std::to_array<std::string_view>({"erm", "hmm", "uh", "um", "er", "mm", "ah"});

// Searched for as substrings of lowercased text, so entries must be lowercase. Some are stems that
// cover several forms: "пятниц" matches whatever case ending follows, and "月曜" matches with or
// without a further character.
constexpr auto kWeekdayNames = std::to_array<std::string_view>({
    "monday",   "tuesday",    "wednesday", "thursday", "friday",    "saturday", "sunday",
    "lunes",    "martes",     "miércoles", "jueves",   "viernes",   "sábado",   "domingo",
    "segunda",  "terça",      "quarta",    "quinta",   "sexta",     "lundi",    "mardi",
    "mercredi", "jeudi",      "vendredi",  "samedi",   "dimanche",  "montag",   "dienstag",
    "mittwoch", "donnerstag", "freitag",   "samstag",  "sonnabend", "sonntag",  "lunedì",
    "martedì",  "mercoledì",  "giovedì",   "venerdì",  "sabato",    "domenica", "понедельник",
    "вторник",  "среда",      "среду",     "четверг",  "пятниц",    "суббот",   "воскресень",
    "सोमवार",   "मंगलवार",     "बुधवार",     "गुरुवार",    "बृहस्पतिवार", "शुक्रवार",   "शनिवार",
    "रविवार",   "الاثنين",    "الثلاثاء",  "الأربعاء", "الخميس",    "الجمعة",   "السبت",
    "الأحد",    "月曜",       "火曜",      "水曜",     "木曜",      "金曜",     "土曜",
    "日曜",     "星期一",     "星期二",    "星期三",   "星期四",    "星期五",   "星期六",
    "星期日",   "星期天",
});

bool has(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Bytes that did not decode are tested first, so they end a word instead of joining it.
bool is_alnum(const text::Char &c) {
  return c.cp != text::kInvalid && text::is_alphanumeric(c.cp);
}

bool is_word(const text::Char &c) {
  return c.cp == U'\'' || is_alnum(c);
}

struct Positioned {
  std::size_t offset = 0;
  std::string word{}; // lowercase
};

// Offsets are bytes into the text as given, not into its lowercase form, so a caller can cut the
// original there. "Hi, Bob" gives "hi" at 0 and "bob" at 4.
std::vector<Positioned> word_positions(std::string_view text) {
  std::vector<Positioned> words;
  std::size_t offset = 0, start = 0;
  bool in_word = false;
  auto close = [&](std::size_t end) {
    if (in_word) words.push_back({start, text::to_lower(text.substr(start, end - start))});
    in_word = false;
  };
  for (const text::Char &c : text::chars(text)) {
    if (!is_word(c)) {
      close(offset);
    } else if (!in_word) {
      start = offset;
      in_word = true;
    }
    offset += c.bytes.size();
  }
  // Ends a word that runs up to the end of the text.
  close(offset);
  return words;
}

// Keeps the original case, which undo_added_capital needs. It starts at a letter or digit, so
// "'tis" gives "tis", though later apostrophes stay in the word.
std::string first_word(std::string_view text) {
  const auto cs = text::chars(text);
  std::size_t i = 0;
  while (i < cs.size() && !is_alnum(cs[i]))
    ++i;
  std::string word;
  for (; i < cs.size() && is_word(cs[i]); ++i)
    word.append(cs[i].bytes);
  return word;
}

// The heard words that may be a weekday misheard, as code points: pieces at white space,
// trimmed of what is not a letter or digit, leaving out those already holding a weekday.
std::vector<std::u32string> non_weekday_words(std::string_view lowered) {
  std::vector<std::u32string> words;
  for (std::string_view piece : text::split_whitespace(lowered)) {
    auto cs = text::chars(piece);
    std::size_t first = 0, last = cs.size();
    while (first < last && !is_alnum(cs[first]))
      ++first;
    while (last > first && !is_alnum(cs[last - 1]))
      --last;
    std::string trimmed;
    for (std::size_t i = first; i < last; ++i)
      trimmed.append(cs[i].bytes);
    const bool names_a_day = std::any_of(kWeekdayNames.begin(), kWeekdayNames.end(),
                                         [&](std::string_view n) { return has(trimmed, n); });
    // Decoded so that the edit distance counts characters; in UTF-8 one accented or Cyrillic
    // letter would count as several bytes.
    if (!names_a_day) words.push_back(text::decode(trimmed));
  }
  return words;
}

// Allows from half to one and a half times the heard length, in whole numbers to avoid rounding:
// 10 heard characters allow 5 to 15. An empty heard text allows only an empty reply.
bool keeps_length(std::string_view heard, std::string_view cleaned) {
  const auto w = text::char_count(heard), x = text::char_count(cleaned);
  return 2 * x >= w && 2 * x <= 3 * w;
}

// Takes the cleaned words by value because each match is erased, so a repeated word needs as many
// copies in the reply. At least half must match: of 5 heard words, 3 are enough and 2 are not.
// Under three words the test says too little and passes.
bool keeps_words(const std::vector<std::string> &heard, std::vector<std::string> cleaned) {
  if (heard.size() < 3) return true;
  std::size_t matched = 0;
  for (const auto &word : heard) {
    auto found = std::find(cleaned.begin(), cleaned.end(), word);
    if (found == cleaned.end()) continue;
    ++matched;
    cleaned.erase(found);
  }
  return 2 * matched >= heard.size();
}

// Either word may be a prefix of the other, so "i" still matches "i'm". Looking at the first two
// cleaned words lets the reply put one word in front. A reply with no words fails unless nothing
// was heard either.
bool keeps_first_word(const std::vector<std::string> &heard,
                      const std::vector<std::string> &cleaned) {
  if (heard.empty()) return true;
  const std::string_view f = heard.front();
  for (std::size_t i = 0; i < std::min<std::size_t>(2, cleaned.size()); ++i) {
    const std::string_view b = cleaned[i];
    if (b.starts_with(f) || f.starts_with(b)) return true;
  }
  return false;
}

// A weekday in the reply passes if the heard text holds it too, or holds a word within two edits
// of it: "munday" is one letter away from "monday". Each new day needs such a word of its own
// accord, and one without it rejects the line.
bool names_no_new_weekday(std::string_view heard, std::string_view cleaned) {
  const std::string h = text::to_lower(heard), t = text::to_lower(cleaned);
  for (std::string_view name : kWeekdayNames) {
    if (!has(t, name) || has(h, name)) continue;
    const std::u32string day = text::decode(name);
    const auto words = non_weekday_words(h);
    const bool misheard = std::any_of(words.begin(), words.end(), [&](const std::u32string &w) {
      return store::todos::edit_distance(w, day) <= 2;
    });
    if (!misheard) return false;
  }
  return true;
}

// Both ranges must lie inside their vectors; nothing is checked here.
bool same_words(const std::vector<Positioned> &a, std::size_t a_from,
                const std::vector<Positioned> &b, std::size_t b_from, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k)
    if (a[a_from + k].word != b[b_from + k].word) return false;
  return true;
}

bool is_cut_trailer(const text::Char &c) {
  return (c.cp != text::kInvalid && text::is_whitespace(c.cp)) || c.cp == U',' || c.cp == U';' ||
         c.cp == U':' || c.cp == U'\u2014' || c.cp == U'-';
}

// Walks back over white space, commas, semicolons, colons and dashes. Full stops are left for
// drop_broken_full_stop to judge.
std::string without_trailing(std::string_view text) {
  auto cs = text::chars(text);
  std::size_t end = text.size();
  for (auto it = cs.rbegin(); it != cs.rend() && is_cut_trailer(*it); ++it)
    end -= it->bytes.size();
  return std::string(text.substr(0, end));
}

// Words at the end of the cleaned text that open the next line, and were not heard here.
std::string cut_next_line_words(const std::string &cleaned, std::string_view heard,
                                std::string_view next) {
  const auto c = word_positions(cleaned), h = word_positions(heard), g = word_positions(next);
  // Leaves at least one word of the line, and the empty case is split off because the unsigned
  // size minus one would wrap.
  std::size_t n = c.empty() ? 0 : std::min(c.size() - 1, g.size());
  // Tries the longest overlap first and stops at two words, since one shared word may be chance.
  // Cleaned "we ship it on Friday then" before "on Friday then test" matches at three words and
  // becomes "we ship it". If the heard line itself ended in those three words, they stay.
  for (; n >= 2; --n) {
    const std::size_t tail = c.size() - n;
    const bool heard_ends_so = h.size() >= n && same_words(h, h.size() - n, c, tail, n);
    if (same_words(g, 0, c, tail, n) && !heard_ends_so)
      return without_trailing(std::string_view(cleaned).substr(0, c[tail].offset));
  }
  return cleaned;
}

std::string drop_broken_full_stop(std::string text, std::string_view heard, std::string_view next) {
  const auto heard_trimmed = text::chars(text::trim(heard));
  if (!heard_trimmed.empty()) {
    const char32_t a = heard_trimmed.back().cp;
    // The heard line ended a sentence itself, so the reply's full stop is kept.
    if (a == U'.' || a == U'?' || a == U'!' || a == U'\u2026') return text;
  }
  const text::Char b = text::first_char(text::trim(next));
  if (b.bytes.empty()) return text;
  // A lowercase letter or a digit at the start of the next line means the sentence goes on: "We
  // could." before "go home" becomes "We could". Scripts without case do not count as running on.
  const bool runs_on =
      b.cp != text::kInvalid && (text::is_lowercase(b.cp) || text::is_ascii_digit(b.cp));
  // Two or more dots are an ellipsis and stay.
  if (runs_on && text.ends_with('.') && !text.ends_with("..")) text.pop_back();
  return text;
}

std::string undo_added_capital(std::string text, std::string_view heard) {
  const std::string p = first_word(heard), q = first_word(text);
  if (p.empty()) return text;
  const text::Char first = text::first_char(p);
  if (first.cp == text::kInvalid || !text::is_lowercase(first.cp)) return text;
  if (text::to_lower(p) != text::to_lower(q) || q == "I" || q.starts_with("I'")) return text;
  std::size_t offset = 0;
  for (const text::Char &c : text::chars(text)) {
    if (is_alnum(c)) {
      // The string is rebuilt around the letter because its lowercase form may take a different
      // number of bytes.
      std::string lowered;
      text::append_lower(lowered, c);
      return text.substr(0, offset) + lowered + text.substr(offset + c.bytes.size());
    }
    offset += c.bytes.size();
  }
  return text;
}

bool has_east_asian(std::string_view text) {
  for (const text::Char &c : text::chars(text)) {
    const char32_t cp = c.cp;
    if ((cp >= 0x3000 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
        (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xFF00 && cp <= 0xFFEF))
      return true;
  }
  return false;
}

// Resumes after each replacement, so text formed by it is not matched again in the same pass.
// `from` must not be empty.
void replace_all(std::string &text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

std::string merge_em_dashes(std::string text) {
  constexpr std::string_view kDash = "\u2014", kDouble = "\u2014\u2014", kSpaced = "\u2014 \u2014";
  // Chinese writes its dash as two em dashes, so such text is left alone.
  if (has_east_asian(text)) return text;
  // One pass may leave a new pair: "— — —" becomes "— —", then "—". Each replacement shortens the
  // text, so the loop ends.
  while (has(text, kDouble) || has(text, kSpaced)) {
    replace_all(text, kSpaced, kDash);
    replace_all(text, kDouble, kDash);
  }
  return text;
}

// Judges the reply as received, before the repairs. An id that matches no line is rejected like a
// failed check.
std::optional<std::string> accept_one(std::span<const CleanupLine> lines,
                                      const CleanedLine &reply) {
  auto line = std::find_if(lines.begin(), lines.end(),
                           [&](const CleanupLine &l) { return l.id == reply.id; });
  if (line == lines.end()) return std::nullopt;
  const std::string_view heard = line->text;
  if (!keeps_length(heard, reply.text)) return std::nullopt;
  const auto a = spoken_words(heard), b = spoken_words(reply.text);
  if (!keeps_words(a, b) || !keeps_first_word(a, b)) return std::nullopt;
  if (!names_no_new_weekday(heard, reply.text)) return std::nullopt;

  std::string text = reply.text;
  // Skips lines of other streams in between, as the sentence continues only within its own stream.
  auto next = std::find_if(line + 1, lines.end(),
                           [&](const CleanupLine &l) { return l.stream == line->stream; });
  if (next != lines.end()) {
    text = cut_next_line_words(text, heard, next->text);
    // Comes after the cut, which can expose a full stop that stood before the removed words.
    text = drop_broken_full_stop(std::move(text), heard, next->text);
  }
  return merge_em_dashes(undo_added_capital(std::move(text), heard));
}

} // namespace

std::vector<std::string> spoken_words(std::string_view text) {
  std::vector<std::string> words;
  for (auto &positioned : word_positions(text)) {
    if (std::find(kFillers.begin(), kFillers.end(), positioned.word) == kFillers.end())
      words.push_back(std::move(positioned.word));
  }
  return words;
}

// A rejected line is simply absent from the result, so the caller must match by id and not by
// position.
std::vector<CleanedLine> accept_cleaned_lines(std::span<const CleanupLine> lines,
                                              std::span<const CleanedLine> reply) {
  std::vector<CleanedLine> accepted;
  for (const auto &cleaned : reply)
    if (auto text = accept_one(lines, cleaned)) accepted.push_back({cleaned.id, std::move(*text)});
  return accepted;
}

} // namespace tessaly::finishing::cleanup
