// A proposal is worked out after the store lock is released: the edit is stored and counted
// first, and the comparison, the metric and the dictionary look-ups never hold the notes lock.
#include "src/finishing/finalize/note_edits.h"

#include "src/common/unicode_text.h"
#include "src/engine/text/engines.h"
#include "src/store/notes/notes.h"

#include <fmt/format.h>

namespace tessaly::finishing {
namespace {

constexpr std::string_view kWordEdgeMarks = ".,;:!?\"'()";

void rewrite(std::string &text, std::span<const std::string> entries) {
  text = engine::apply_dictionary(text, entries);
}

void rewrite_all(std::vector<std::string> &texts, std::span<const std::string> entries) {
  for (auto &text : texts)
    rewrite(text, entries);
}

} // namespace

// A missing or unknown engine name falls back to Parakeet, so a metric has a name to carry.
std::string_view recorded_engine_name(const std::optional<std::string> &engine) {
  constexpr auto fallback = engine::Engine::Parakeet;
  if (!engine) return engine::engine_name(fallback);
  return engine::engine_name(engine::parse_engine(*engine).value_or(fallback));
}

// Rewrites the texts in place with the user's dictionary. The title is not touched here and stays
// as choose_note_title gave it.
void apply_dictionary_to_output(store::NoteOutput &output, std::span<const std::string> entries) {
  if (entries.empty()) return;
  rewrite_all(output.summary, entries);
  rewrite_all(output.decisions, entries);
  rewrite_all(output.open_questions, entries);
  for (auto &item : output.action_items)
    rewrite(item.text, entries);
  for (auto &highlight : output.highlights)
    rewrite(highlight.text, entries);
  if (output.overview) rewrite(*output.overview, entries);
  for (auto &section : output.sections) {
    rewrite(section.heading, entries);
    for (auto &bullet : section.bullets) {
      rewrite(bullet.text, entries);
      rewrite_all(bullet.sub, entries);
    }
  }
}

// Strips the marks from word ends and not from inside: "(Hello), don't ..." gives "Hello" and
// "don't", and the piece of bare marks is dropped. The views point into text, which must outlive
// them.
std::vector<std::string_view> line_edit_words(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::string_view piece : text::split_whitespace(text)) {
    const auto first = piece.find_first_not_of(kWordEdgeMarks);
    if (first == std::string_view::npos) continue;
    const auto last = piece.find_last_not_of(kWordEdgeMarks);
    words.push_back(piece.substr(first, last - first + 1));
  }
  return words;
}

// Removes the words both versions share at the start and the end, and proposes an entry when
// exactly one new word remains. "ask Jon Smyth today" changed to "ask Johnsmith today" has p = 1
// and s = 1, leaving "Jon Smyth -> Johnsmith" unless the dictionary already makes that change.
std::optional<std::string> suggest_dictionary_entry(std::string_view before, std::string_view after,
                                                    std::span<const std::string> entries) {
  const auto old_words = line_edit_words(before);
  const auto new_words = line_edit_words(after);
  const std::size_t shorter = std::min(old_words.size(), new_words.size());
  std::size_t p = 0;
  while (p < shorter && old_words[p] == new_words[p])
    ++p;
  std::size_t s = 0;
  // The bound keeps the end from overlapping the start. For "very good" becoming "very very good",
  // p is 1 and s stops at 1; going on would count the old "very" twice and then index below zero.
  while (s < shorter - p &&
         old_words[old_words.size() - 1 - s] == new_words[new_words.size() - 1 - s])
    ++s;
  // A pure deletion leaves 0 new words and a longer rewrite 2 or more; neither gives a proposal.
  if (new_words.size() - s - p != 1) return std::nullopt;
  const std::string word(new_words[p]);
  const std::string old =
      text::join_words(std::span(old_words).subspan(p, old_words.size() - s - p));

  if (!old.empty()) {
    if (engine::apply_dictionary(old, entries) == word) return std::nullopt;
    // When both spellings share a dictionary key, the word alone serves as the entry and no arrow
    // form is needed.
    if (engine::dictionary_key(old) == engine::dictionary_key(word) && engine::is_word_phrase(word))
      return word;
    return fmt::format("{} -> {}", old, word);
  }
  // A word was inserted, so there is no old spelling to map from. It is proposed unless an entry
  // already writes it.
  for (const auto &entry : entries)
    if (engine::entry_written_form(entry) == word) return std::nullopt;
  if (engine::is_word_phrase(word)) return word;
  return std::nullopt;
}

Result<std::optional<std::string>> learn_from_line_edit(store::NotesStore &store,
                                                        const cloud::MetricSink &metrics,
                                                        std::int64_t line_id, std::string_view text,
                                                        engine::Dictionary &dictionary) {
  const auto entries = engine::dictionary_words(dictionary);
  const std::string_view trimmed = text::trim(text);
  // The lambda limits the lock to the edit. If the edit fails, TRY returns before a metric is sent
  // or an entry proposed.
  TRY(edit, [&] {
    auto locked = store.lock();
    return store::edit_segment_text(locked.db(), line_id, trimmed);
  }());

  metrics(recorded_engine_name(edit.engine),
          cloud::transcript_edit_stats(edit.previous_text, trimmed, edit.note_words));
  return suggest_dictionary_entry(edit.previous_text, trimmed, entries);
}

} // namespace tessaly::finishing
