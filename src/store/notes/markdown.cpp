// Markdown export: the document blocks in order, then the transcript in three passes
// (grouping lines into paragraphs, repairing the seams inside a paragraph, joining).
#include "src/store/notes/markdown.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/store/notes/answers.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/speakers.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

namespace tessaly::store {
namespace {

// Renders a note with outputs as one Markdown document and tidies its transcript on the way.
// note_to_markdown loads the note and its answers, appends the blocks in a fixed order and passes
// the segments to transcript_paragraphs. There group_lines forms paragraphs from label, pause and
// length, repair_seam corrects punctuation and capitals where two lines meet, and join_lines puts
// the text together. The repairs edit the grouped copies in place, from first to last, so the
// stored lines stay as they are. Case rules look at ASCII letters only.
constexpr Logger logger{"brevant_desktop::notes"};

// Words after which a full stop is not believed: a line ending in "to." is treated as broken off.
// Entries must be lower case, because callers lower the word before looking it up.
constexpr std::array<std::string_view, 49> kStopWords = {
    "a",       "an",    "the",  "to",    "of",    "and",   "or",     "but",  "with",  "for",
    "in",      "on",    "at",   "by",    "from",  "my",    "your",   "our",  "their", "his",
    "her",     "its",   "this", "that",  "these", "those", "is",     "are",  "was",   "were",
    "be",      "been",  "will", "would", "can",   "could", "should", "than", "as",    "so",
    "because", "which", "who",  "when",  "where", "while", "if",     "into", "about"};

// Each of these is also in kStopWords. The list only splits that group inside repair_seam, where a
// capital after a preposition is kept more readily than one after words such as "and".
constexpr std::array<std::string_view, 13> kPrepositions = {
    "to", "of", "in", "on", "at", "by", "as", "for", "with", "from", "into", "than", "about"};

// Words whose capital can be dropped in the middle of a sentence. A word missing here keeps its
// capital after an ordinary word or a preposition, since it could be a name.
constexpr std::array<std::string_view, 96> kSentenceStarts = {
    "the",       "a",        "an",         "and",    "but",    "or",       "so",    "to",
    "of",        "in",       "on",         "at",     "for",    "with",     "it",    "is",
    "are",       "was",      "were",       "we",     "you",    "they",     "he",    "she",
    "that",      "this",     "these",      "those",  "there",  "then",     "which", "who",
    "what",      "when",     "where",      "if",     "as",     "because",  "not",   "no",
    "my",        "your",     "our",        "their",  "his",    "her",      "its",   "get",
    "everybody", "everyone", "everything", "can",    "could",  "will",     "would", "shall",
    "should",    "may",      "might",      "must",   "do",     "does",     "did",   "have",
    "has",       "had",      "be",         "been",   "being",  "am",       "once",  "also",
    "just",      "still",    "even",       "only",   "really", "actually", "maybe", "well",
    "now",       "here",     "after",      "before", "since",  "until",    "while", "though",
    "although",  "whether",  "how",        "why",    "die",    "dieser",   "diese", "dieses"};

template <std::size_t N>
bool in_list(const std::array<std::string_view, N> &list, std::string_view word) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

constexpr std::string_view kEmDash = "\u2014";
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::array<std::string_view, 4> kClosingMarks = {"\u2019", "\u201d", "\"", ")"};

bool is_lower_ascii(char c) {
  return c >= 'a' && c <= 'z';
}
bool is_upper_ascii(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_letter_ascii(char c) {
  return is_lower_ascii(c) || is_upper_ascii(c);
}
bool is_word_ascii(char c) {
  return is_letter_ascii(c) || (c >= '0' && c <= '9') || c == '_';
}

bool is_cjk(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The text without one final closing mark.
std::string_view without_closing_mark(std::string_view text) {
  // Removes one mark at most, so a full stop followed by a quote and a bracket still ends in the
  // quote afterwards. The result is a view into the argument and must not outlive it.
  for (auto mark : kClosingMarks)
    if (ends_with(text, mark)) return text.substr(0, text.size() - mark.size());
  return text;
}

bool ends_sentence_or_clause(std::string_view text) {
  text = without_closing_mark(text);
  if (text.empty()) return false;
  char last = text.back();
  // Wider than the test in lacks_end_punctuation: a colon or an ellipsis also counts here, because
  // a capital after either can be deliberate. Trailing spaces are not trimmed and make the answer
  // false.
  return last == '.' || last == '!' || last == '?' || last == ':' || ends_with(text, kEllipsis);
}

std::vector<std::string> split_words(std::string_view utf8) {
  std::vector<std::string> words;
  std::string current;
  for (char32_t c : text::decode(utf8)) {
    if (text::is_whitespace(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      // A moved-from string has no guaranteed content, so it is cleared before the next word. Runs
      // of spaces add nothing, which means a returned word is never empty and callers may use
      // back() on it.
      current.clear();
    } else {
      text::append_utf8(current, c);
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string_view without_trailing_non_word(std::string_view word) {
  // Works on bytes, so "Anna," becomes "Anna", and the bytes of a trailing non-ASCII letter go as
  // well. proper_names and repair_seam both cut words this way, which keeps their comparison
  // consistent.
  while (!word.empty() && !is_word_ascii(word.back()))
    word.remove_suffix(1);
  return word;
}

bool begins_capitalised_word(std::string_view text) {
  return text.size() >= 2 && is_upper_ascii(text[0]) && is_lower_ascii(text[1]);
}

void make_first_small(std::string &text) {
  if (!text.empty()) text[0] = text::ascii_lower(text[0]);
}

std::optional<char32_t> first_char(std::string_view text) {
  // Four bytes hold the longest UTF-8 character, so a long text is not decoded for its first one.
  // A following character cut in half does no harm, as only the front is used.
  auto chars = text::decode(text.substr(0, std::min<std::size_t>(text.size(), 4)));
  if (chars.empty()) return std::nullopt;
  return chars.front();
}

std::optional<char32_t> last_char(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
    --start;
  if (start == 0) return std::nullopt;
  auto chars = text::decode(text.substr(start - 1));
  if (chars.empty()) return std::nullopt;
  return chars.back();
}

// A contraction such as "don't" or "we’re": an ASCII letter, the last apostrophe, then ASCII
// letters only (at least one).
bool is_contraction(std::string_view word) {
  std::size_t apostrophe = std::string_view::npos;
  std::size_t width = 0;
  // Runs to the end so that the last apostrophe wins; the typographic one takes three bytes in
  // UTF-8. Punctuation after the word makes the result false, so the caller removes the full stop
  // first.
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (word[i] == '\'') {
      apostrophe = i;
      width = 1;
    } else if (starts_with(word.substr(i), "\u2019")) {
      apostrophe = i;
      width = 3;
    }
  }
  if (apostrophe == std::string_view::npos || apostrophe == 0) return false;
  if (!is_letter_ascii(word[apostrophe - 1])) return false;
  auto after = word.substr(apostrophe + width);
  return !after.empty() && std::all_of(after.begin(), after.end(), is_letter_ascii);
}

// "etc" or "vs" as a word of its own at the end of the (lower-cased) text.
bool ends_with_abbreviation(std::string_view lowered) {
  for (std::string_view word : {"etc", "vs"}) {
    if (!ends_with(lowered, word)) continue;
    std::size_t before = lowered.size() - word.size();
    // The character before must not belong to a word: "revs" ends in "vs" but is no abbreviation.
    if (before == 0 || !is_word_ascii(lowered[before - 1])) return true;
  }
  return false;
}

bool ends_in_single_capital(std::string_view trimmed) {
  if (trimmed.size() < 2 || trimmed.back() != '.' || !is_upper_ascii(trimmed[trimmed.size() - 2]))
    return false;
  // The initial must stand alone: "J." and "with J." qualify, while in "USA." the letter before
  // the last capital rules it out.
  if (trimmed.size() == 2) return true;
  auto before = last_char(trimmed.substr(0, trimmed.size() - 2));
  return before && text::is_whitespace(*before);
}

std::string last_word_lower(std::string_view text) {
  auto words = split_words(text);
  return words.empty() ? std::string() : text::to_lower(words.back());
}

// One paragraph in the making. A group gets its first text as soon as it is created, so later
// steps may call front() and back() on texts. When show is false, the paragraph is printed without
// speaker and time.
struct Group {
  std::string label;
  bool show = true;
  std::vector<std::string> texts;
  std::int64_t start_ms = 0;
  std::int64_t last_end_ms = 0;
};

std::vector<Group> group_lines(const std::vector<TranscriptLine> &lines) {
  std::vector<Group> groups;
  for (const auto &line : lines) {
    // The marker gets a label of its own, so it splits the transcript even when the same speaker
    // goes on, and the next line of that speaker opens a labelled paragraph again.
    std::string label = line.text == "[Resumed]"
                            ? std::string("[Resumed]")
                            : speaker_label(line.stream, line.speaker, line.name);
    bool start_new = groups.empty() || groups.back().label != label;
    bool show = true;
    if (!start_new) {
      const Group &last = groups.back();
      const std::int64_t gap = line.start_ms - last.last_end_ms;
      // A pause over two seconds starts a paragraph, but the speaker and time are repeated only
      // after more than twenty: a gap of 5000 ms breaks without a label, one of 25000 ms with it.
      // Overlapping lines give a negative gap and fall through to the length rules.
      if (gap >= 2001) {
        start_new = true;
        show = gap > 20000;
      } else {
        std::size_t words = 0, ends = 0;
        for (const auto &text : last.texts) {
          for (const auto &word : split_words(text)) {
            ++words;
            char c = word.back();
            if (c == '.' || c == '!' || c == '?') ++ends;
          }
        }
        const bool unfinished = lacks_end_punctuation(last.texts.back()) ||
                                (!line.text.empty() && is_lower_ascii(line.text[0]));
        // Counts cover the paragraph before this line is added. At a finished sentence it breaks
        // from 60 words or three sentence ends; in mid-sentence it holds on until 180 words, so
        // that long unpunctuated speech still gets split.
        start_new = unfinished ? words >= 180 : (words >= 60 || ends >= 3);
        show = false;
      }
    }
    if (start_new) {
      groups.push_back(
          Group{.label = std::move(label), .show = show, .texts = {}, .start_ms = line.start_ms});
    }
    groups.back().texts.push_back(line.text);
    groups.back().last_end_ms = line.end_ms;
  }
  return groups;
}

std::set<std::string> proper_names(const std::vector<std::string> &texts) {
  std::set<std::string> names;
  for (const auto &text : texts) {
    auto words = split_words(text);
    for (std::size_t i = 1; i < words.size(); ++i) {
      if (begins_capitalised_word(words[i]) && !ends_sentence_or_clause(words[i - 1]))
        names.insert(std::string(without_trailing_non_word(words[i])));
    }
  }
  return names;
}

void remove_leading_em_dashes(std::string &text) {
  while (starts_with(text, kEmDash))
    text.erase(0, kEmDash.size());
}

bool ends_in_em_dash_run(std::string_view text) {
  if (!ends_with(text, kEmDash)) return false;
  while (ends_with(text, kEmDash))
    text.remove_suffix(kEmDash.size());
  if (text.empty()) return true;
  auto before = last_char(text);
  return !before || !is_cjk(*before);
}

void remove_final_period(std::string &text) {
  auto end = text.find_last_not_of(" \t\r\n");
  if (end != std::string::npos && text[end] == '.') text.erase(end, 1);
}

// Rule 4: a capital after '!' or '?', or after an initial such as "J.".
void capitalise_after_sentence_end(const std::string &previous, std::string &current) {
  auto trimmed = text::trim(previous);
  auto bare = without_closing_mark(trimmed);
  // An ordinary full stop does not lead to a capital here; repair_seam has already dealt with the
  // ones it takes for false. "Stop!" followed by "we" gives "We".
  if ((!bare.empty() && (bare.back() == '!' || bare.back() == '?')) ||
      ends_in_single_capital(trimmed))
    capitalize_first_letter(current);
}

void repair_seam(std::string &previous, std::string &current, const std::set<std::string> &names) {
  // Dashes go first, so that the case rules below see the letter behind them.
  if (ends_in_em_dash_run(previous)) remove_leading_em_dashes(current);
  if (begins_capitalised_word(current)) {
    if (ends_in_stop_word(previous)) {
      remove_final_period(previous);
      make_first_small(current);
      return;
    }
    if (!ends_sentence_or_clause(previous)) {
      const std::string last = last_word_lower(previous);
      auto first_words = split_words(current);
      const std::string first(without_trailing_non_word(first_words.front()));
      bool lowered = false;
      // After a word such as "and", the capital goes unless the same word was seen as a name in
      // this paragraph. After a preposition or any other word it goes only for common sentence
      // starts, so "to" followed by "Berlin" is left alone.
      if (in_list(kStopWords, last) && !in_list(kPrepositions, last)) {
        lowered = !names.contains(first);
      } else {
        lowered = in_list(kSentenceStarts, text::to_lower(first));
      }
      if (lowered) {
        make_first_small(current);
        return;
      }
    }
  } else if (!previous.empty() && previous.back() == '.' && !current.empty() &&
             is_lower_ascii(current[0])) {
    std::string_view body(previous.data(), previous.size() - 1);
    // Two letters before the full stop mark an ordinary word, so "we went." before "home" loses
    // it, while "12." and "J." keep theirs. "don't" has an apostrophe in second-last place and
    // fails that test, which is why contractions are checked separately.
    const bool letters_before = body.size() >= 2 && is_letter_ascii(body[body.size() - 1]) &&
                                is_letter_ascii(body[body.size() - 2]);
    auto words = split_words(body);
    const bool contraction = !words.empty() && is_contraction(words.back());
    if ((letters_before || contraction) && !ends_with_abbreviation(text::to_lower(body))) {
      previous.pop_back();
      return;
    }
  }
  capitalise_after_sentence_end(previous, current);
}

std::string join_lines(const std::vector<std::string> &texts) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      auto before = last_char(texts[i - 1]);
      auto after = first_char(texts[i]);
      // Text in CJK script is written without spaces between words, so one such character on
      // either side of the seam is enough to leave the space out.
      if (!(before && is_cjk(*before)) && !(after && is_cjk(*after))) joined += ' ';
    }
    joined += texts[i];
  }
  return joined;
}

std::string action_item_text(const ActionItem &item) {
  if (item.due) return fmt::format("[ ] {} ({}, due {})", item.text, item.owner, *item.due);
  return fmt::format("[ ] {} ({})", item.text, item.owner);
}

void write_answers(std::string &document, const std::vector<AnswerEntry> &answers) {
  if (answers.empty()) return;
  document += "\n## Answers\n";
  for (const auto &entry : answers) {
    document += fmt::format("\n**{} {}:** {}\n\n{}\n", clock_form(entry.asked_ms), entry.speaker,
                            entry.question, entry.answer);
    if (entry.sources.empty()) continue;
    std::vector<std::string> sources;
    for (const auto &source : entry.sources)
      sources.push_back(source.page ? fmt::format("{} p. {}", source.source, *source.page)
                                    : source.source);
    document += fmt::format("\nSources: {}\n", fmt::join(sources, ", "));
  }
}

} // namespace

std::string clock_form(std::int64_t ms) {
  // Fractions of a second are cut off, not rounded. 65000 ms gives 1:05 and 3661000 ms gives
  // 1:01:01; minutes are padded only when there is an hour before them.
  const std::int64_t h = ms / 3600000, m = (ms / 60000) % 60, s = (ms / 1000) % 60;
  if (ms < 3600000) return fmt::format("{}:{:02}", m, s);
  return fmt::format("{}:{:02}:{:02}", h, m, s);
}

bool ends_in_stop_word(std::string_view text) {
  auto trimmed = text::trim(text);
  if (trimmed.empty() || trimmed.back() != '.') return false;
  auto words = split_words(trimmed.substr(0, trimmed.size() - 1));
  if (words.empty()) return false;
  const std::string last = text::to_lower(words.back());
  if (in_list(kStopWords, last)) return true;
  // "then" counts only as part of a pair: "and then." is broken off, while "since then." is a
  // proper end.
  if (last == "then" && words.size() >= 2) {
    const std::string before = text::to_lower(words[words.size() - 2]);
    return before == "or" || before == "so" || before == "and" || before == "but";
  }
  return false;
}

bool lacks_end_punctuation(std::string_view text) {
  auto trimmed = text::trim(text);
  auto bare = without_closing_mark(trimmed);
  if (!bare.empty() && (bare.back() == '.' || bare.back() == '!' || bare.back() == '?'))
    return ends_in_stop_word(trimmed);
  return true;
}

bool is_continuation_word(std::string_view lowered_word) {
  return in_list(kSentenceStarts, lowered_word);
}

void capitalize_first_letter(std::string &text) {
  if (text.empty() || !is_lower_ascii(text[0])) return;
  // A capital in second place marks a deliberate spelling, so "pH" stays as it is.
  if (text.size() > 1 && is_upper_ascii(text[1])) return;
  text[0] = static_cast<char>(text[0] - 'a' + 'A');
}

void write_markdown_list(std::string &document, std::string_view heading,
                         const std::vector<std::string> &items) {
  if (items.empty()) return;
  document += fmt::format("\n## {}\n\n", heading);
  for (const auto &item : items)
    document += fmt::format("- {}\n", item);
}

std::vector<std::string> transcript_paragraphs(const std::vector<TranscriptLine> &lines) {
  auto groups = group_lines(lines);
  std::vector<std::string> paragraphs;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    Group &group = groups[g];
    // Names are collected before the seams are repaired, since the repairs change the capitals
    // they are recognised by. They hold for this paragraph alone.
    auto names = proper_names(group.texts);
    for (std::size_t i = 1; i < group.texts.size(); ++i)
      repair_seam(group.texts[i - 1], group.texts[i], names);
    // A paragraph split in mid-sentence by length or by a pause goes on with the same sentence, so
    // its first letter is left as it is.
    const bool continues = g > 0 && groups[g - 1].label == group.label &&
                           lacks_end_punctuation(groups[g - 1].texts.back());
    if (!continues) capitalize_first_letter(group.texts.front());
  }
  for (const auto &group : groups) {
    if (group.label == "[Resumed]") {
      paragraphs.emplace_back("\u2014 Resumed \u2014");
    } else if (!group.show) {
      paragraphs.push_back(join_lines(group.texts));
    } else {
      paragraphs.push_back(fmt::format("{} ({}): {}", group.label, clock_form(group.start_ms),
                                       join_lines(group.texts)));
    }
  }
  return paragraphs;
}

Result<std::optional<std::string>> note_to_markdown(db::Connection &db, std::int64_t note_id) {
  TRY(note, load_note(db, note_id));
  // Without outputs there is no document, even if the note has a transcript; the caller gets an
  // empty optional, not an error.
  if (!note || !note->notes) return std::optional<std::string>{};
  TRY(answers, load_answers(db, note_id));
  const NoteOutput &out = *note->notes;
  std::string doc = fmt::format("# {}\n", out.title);
  if (out.overview) doc += fmt::format("\n## Overview\n\n{}\n", *out.overview);
  for (const auto &section : out.sections) {
    doc += fmt::format("\n### {}\n\n", section.heading);
    for (const auto &bullet : section.bullets) {
      doc += fmt::format("- {}\n", bullet.text);
      for (const auto &sub : bullet.sub)
        doc += fmt::format("    - {}\n", sub);
    }
  }
  // The flat summary stands in only when there are no sections, so the same content is not
  // exported in two forms.
  if (out.sections.empty()) write_markdown_list(doc, "Summary", out.summary);
  write_markdown_list(doc, "Decisions", out.decisions);
  std::vector<std::string> items;
  for (const auto &item : out.action_items)
    items.push_back(action_item_text(item));
  write_markdown_list(doc, "Action items", items);
  write_markdown_list(doc, "Open questions", out.open_questions);
  std::vector<std::string> highlights;
  for (const auto &highlight : out.highlights)
    highlights.push_back(fmt::format("{} {}", clock_form(highlight.at_ms), highlight.text));
  write_markdown_list(doc, "Highlights", highlights);
  if (note->thoughts) doc += fmt::format("\n## My thoughts\n\n{}\n", *note->thoughts);
  write_answers(doc, answers);
  if (!note->segments.empty()) {
    std::vector<TranscriptLine> lines;
    // The suggested speaker name is not carried over, so the transcript shows confirmed names or
    // the general label.
    for (const auto &segment : note->segments)
      lines.push_back(TranscriptLine{.stream = segment.stream,
                                     .start_ms = segment.start_ms,
                                     .end_ms = segment.end_ms,
                                     .text = segment.text,
                                     .speaker = segment.speaker,
                                     .name = segment.name});
    doc += "\n## Transcript\n";
    for (const auto &paragraph : transcript_paragraphs(lines))
      doc += fmt::format("\n{}\n", paragraph);
  }
  return std::optional<std::string>(std::move(doc));
}

void reveal_in_explorer(platform::SystemOpener &opener, const std::string &path) {
  // The export is already written at this point, so a failure to show it is logged and not passed
  // to the caller.
  if (auto shown = opener.reveal_file(path); !shown)
    logger.warn("notes: could not reveal the export: {}", shown.error().message);
}

} // namespace tessaly::store
