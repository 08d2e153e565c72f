// Local clean-up of dictated text and the comparisons of dictated texts.
#include "src/dictation/polish/tidy.h"

#include "src/common/unicode_text.h"
#include "src/engine/text/guard.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace tessaly::dictation::polish {
namespace {

constexpr std::string_view kTailMarks = ",.!?;:";
// Compared with a lower-cased body, so entries must be lower case and carry no tail marks.
constexpr std::array<std::string_view, 7> kFillers = {"um", "uh", "er", "umm", "uhh", "erm", "hmm"};

bool is_sentence_mark(char c) {
  return c == '.' || c == '!' || c == '?';
}

bool ends_with(std::string_view word, char c) {
  return !word.empty() && word.back() == c;
}

bool ends_sentence(std::string_view word) {
  return !word.empty() && is_sentence_mark(word.back());
}

bool is_filler(std::string_view lowered_body) {
  return std::find(kFillers.begin(), kFillers.end(), lowered_body) != kFillers.end();
}

// A spoken self-correction: «…, I mean X». The corrected phrase is the one the correction
// restates: from the last word of the sentence that the correction's first word repeats
// («meet at the cafe, I mean the library»), or else as many words as the correction runs to
// its first punctuation («send it Tuesday, I mean Wednesday.»). Only that phrase goes; what was
// said before it stays, and nothing before the sentence's start is touched. Answers whether the
// correction now begins its sentence after an earlier one, so it takes a capital.
bool drop_corrected_phrase(std::vector<std::string> &kept,
                           std::span<const std::string_view> correction) {
  // Finds where the current sentence starts: just after the last kept word with a sentence mark,
  // or at 0. Neither way of choosing the cut goes below this index.
  std::size_t sentence = kept.size();
  while (sentence > 0 && !ends_sentence(kept[sentence - 1]))
    --sentence;
  const std::string anchor = text::to_lower(bare_word(correction.front()).body);
  std::size_t cut = kept.size();
  bool anchored = false;
  for (std::size_t j = kept.size(); j > sentence && !anchor.empty(); --j)
    if (text::to_lower(bare_word(kept[j - 1]).body) == anchor) {
      cut = j - 1;
      anchored = true;
      break;
    }
  if (!anchored) {
    std::size_t length = 0;
    while (length < correction.size() && bare_word(correction[length]).tail.empty())
      ++length;
    length = std::min(length + 1, correction.size());
    cut = kept.size() - std::min(length, kept.size() - sentence);
  }
  kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(cut), kept.end());
  // At index 0 no capital is asked for, because `tidy_text` raises the first letter of the whole
  // text anyway.
  return cut == sentence && sentence > 0;
}

} // namespace

// Both parts are views into `word` and live no longer than its text. A word made only of marks has
// an empty body.
BareWord bare_word(std::string_view word) {
  std::size_t end = word.size();
  while (end > 0 && kTailMarks.find(word[end - 1]) != std::string_view::npos)
    --end;
  return {word.substr(0, end), word.substr(end)};
}

void carry_end_punctuation(std::vector<std::string> &kept, std::string_view tail) {
  if (kept.empty() || tail.empty()) return;
  std::string marks;
  for (char c : tail)
    if (is_sentence_mark(c)) marks += c;
  std::string &last = kept.back();
  // Sentence marks outrank commas: "fine," followed by a dropped "um." becomes "fine.". With a
  // comma alone, "so," before a dropped "um," becomes "so", since the pair of commas only set off
  // the filler; a last word without a comma stays as it is.
  if (!marks.empty()) {
    while (ends_with(last, ','))
      last.pop_back();
    last += marks;
  } else if (tail.find(',') != std::string_view::npos && ends_with(last, ',')) {
    last.pop_back();
  }
}

std::string tidy_text(std::span<const std::string> pieces,
                      const std::optional<std::string> &language) {
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += pieces[i];
  }
  // The engine's guard drops fillers whole, their punctuation with them; taken out here first,
  // a filler's comma or full stop still lands where the sentence needs it.
  std::vector<std::string> unfilled;
  for (std::string_view word : text::split_whitespace(joined)) {
    const auto [body, tail] = bare_word(word);
    if (is_filler(text::to_lower(body)))
      carry_end_punctuation(unfilled, tail);
    else
      unfilled.emplace_back(word);
  }
  const std::string guarded = engine::strip_hallucinations(text::join_words(unfilled), language);
  // These are views into `guarded`, which must stay alive and unchanged through the loop; `kept`
  // holds its own strings.
  const std::vector<std::string_view> words = text::split_whitespace(guarded);

  std::vector<std::string> kept;
  bool capitalise_next = false;
  // The capital waits in the flag until a word is really kept, so a filler dropped right after a
  // correction does not use it up.
  auto keep = [&](std::string_view word) {
    kept.emplace_back(capitalise_next ? text::upper_first(word) : std::string(word));
    capitalise_next = false;
  };
  for (std::size_t i = 0; i < words.size();) {
    const std::string_view w = words[i];
    const auto [body, tail] = bare_word(w);
    const std::string lower = text::to_lower(body);
    const bool has_next = i + 1 < words.size();

    if (lower == "you" && tail.empty() && has_next) {
      const auto next = bare_word(words[i + 1]);
      // «you know» goes only with a comma before or after it, so "do you know him" stays whole. In
      // "it was, you know, late" the carried comma also takes the one off "was,", giving "it was
      // late".
      if (text::ascii_iequals(next.body, "know") &&
          (next.tail == "," || (!kept.empty() && ends_with(kept.back(), ',')))) {
        carry_end_punctuation(kept, next.tail);
        i += 2;
        continue;
      }
    }
    if ((body == "i" || body == "I") && tail.empty() && !kept.empty() &&
        ends_with(kept.back(), ',') && has_next && words[i + 1] == "mean" && i + 2 < words.size()) {
      capitalise_next =
          drop_corrected_phrase(kept, std::span<const std::string_view>(words).subspan(i + 2));
      i += 2;
      continue;
    }
    if (is_filler(lower)) {
      carry_end_punctuation(kept, tail);
      ++i;
      continue;
    }
    // The kept word is compared with its punctuation, the new one without: "no, no" stays, while
    // "very very." becomes "very." because the later copy replaces the earlier with its marks.
    if (!kept.empty() && text::to_lower(kept.back()) == lower) {
      kept.back() = std::string(w);
      ++i;
      continue;
    }
    keep(w);
    ++i;
  }
  return text::upper_first(text::join_words(kept));
}

std::string snippet_key(std::string_view text) {
  const std::string lowered = text::to_lower(text);
  std::string key;
  std::string word;
  auto flush = [&] {
    if (word.empty()) return;
    if (!key.empty()) key += ' ';
    key += word;
    word.clear();
  };
  // Any other character ends a word, and a run of them adds just one space: "Sign-off, please!"
  // gives "sign off please". Text without letters or digits gives an empty key.
  for (const auto &c : text::chars(lowered)) {
    if (text::is_alphanumeric(c.cp))
      word += c.bytes;
    else
      flush();
  }
  flush();
  return key;
}

std::optional<std::vector<std::string>> uncovered_words(std::string_view text,
                                                        std::span<const std::string> batch_texts) {
  const std::vector<std::string_view> words = text::split_whitespace(text);
  std::vector<std::string_view> sent;
  for (const auto &batch : batch_texts)
    for (std::string_view word : text::split_whitespace(batch))
      sent.push_back(word);
  // The size check must come first, since this form of `equal` reads as many of `words` as there
  // are in `sent`. Words must match exactly, case and punctuation included. "a b c" after a batch
  // "a b" leaves "c"; a full match gives an empty list, which differs from none.
  if (sent.size() > words.size() || !std::equal(sent.begin(), sent.end(), words.begin()))
    return std::nullopt;
  return std::vector<std::string>(words.begin() + static_cast<std::ptrdiff_t>(sent.size()),
                                  words.end());
}

namespace {

// Marks inside a word are removed without splitting it, so "don't" becomes "dont", and a change of
// case or punctuation by the polish does not count as a lost word.
std::vector<std::string> normalised_words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view word : text::split_whitespace(text)) {
    std::string letters;
    for (const auto &c : text::chars(word))
      if (text::is_alphanumeric(c.cp)) letters += c.bytes;
    if (!letters.empty()) out.push_back(text::to_lower(letters));
  }
  return out;
}

} // namespace

std::string last_words_kept(std::string_view heard, std::string_view polished) {
  const std::vector<std::string> h = normalised_words(heard);
  const std::vector<std::string> p = normalised_words(polished);
  // Limited to the number of words heard, so that `h.size() - n` below cannot wrap.
  const std::size_t n = std::min<std::size_t>(5, h.size());
  std::size_t found = 0;
  auto from = p.begin();
  // Each match moves the search past itself, while a missing word leaves it in place. Heard "we
  // meet on friday noon" and polished "We meet Friday noon." give 4 of 5, as only "on" is missing.
  for (std::size_t k = h.size() - n; k < h.size(); ++k)
    if (auto at = std::find(from, p.end(), h[k]); at != p.end()) {
      ++found;
      from = at + 1;
    }
  const std::string part = found == n ? std::string("last 5 words kept")
                                      : fmt::format("last 5 words: {} of {} kept", found, n);
  return fmt::format("dictation polish: {} words in, {} out, {}", h.size(), p.size(), part);
}

} // namespace tessaly::dictation::polish
