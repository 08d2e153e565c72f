// A finished note as one Markdown document: its outputs, the user's thoughts, the answers
// given during the call and the transcript gathered into readable paragraphs per speaker, with
// the seams between recognised lines repaired (a period cut in mid-sentence, a capital after
// it, dashes doubled across lines). Runs under the caller's notes lock; the text helpers have
// no state and are shared with dictation.
#pragma once

#include "src/db/sqlite.h"
#include "src/platform/opener.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::store {

struct TranscriptLine {
  std::string stream;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string text;
  std::optional<std::int64_t> speaker;
  std::optional<std::string> name;
};

// None when the note does not exist or has no stored outputs yet.
Result<std::optional<std::string>> note_to_markdown(db::Connection &db, std::int64_t note_id);

// "\n## {heading}\n\n" and one "- {item}\n" per item; nothing for no items.
void write_markdown_list(std::string &document, std::string_view heading,
                         const std::vector<std::string> &items);

std::vector<std::string> transcript_paragraphs(const std::vector<TranscriptLine> &lines);

// "m:ss" below an hour, "h:mm:ss" from one on.
std::string clock_form(std::int64_t ms);

// A period right after a word that cannot end a sentence ("to.", "the.", "or then.").
bool ends_in_stop_word(std::string_view text);
// True unless the text ends a sentence ('.', '!' or '?', a closing mark allowed after it).
bool lacks_end_punctuation(std::string_view text);
// A lowercased word that carries on the sentence before it when it starts the next line
// ("and", "which", "because", ...).
bool is_continuation_word(std::string_view lowered_word);
// a-z first letter to capital, unless the second letter is a capital ("iPhone").
void capitalize_first_letter(std::string &text);

// Shows the exported file in the file manager; a failure is only logged.
void reveal_in_explorer(platform::SystemOpener &opener, const std::string &path);

} // namespace tessaly::store
