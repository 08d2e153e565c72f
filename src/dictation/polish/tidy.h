// Local clean-up of dictated text, done on the device before anything else sees it: the engine's
// guard against recognition artefacts, then fillers, «you know» between commas, spoken
// self-corrections («…, I mean …»), doubled words and a capital first letter. Also the small
// comparisons of dictated texts: a snippet's key, the words not yet sent for polish in batches,
// and the log line that tells whether the cloud kept the end of a dictation.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::dictation::polish {

// A word split into its body and its tail of , . ! ? ; : (ASCII only): «yes?!» is «yes» + «?!».
struct BareWord {
  std::string_view body;
  std::string_view tail;
};
BareWord bare_word(std::string_view word);

// A word was dropped: the sentence marks of its tail move onto the last kept word (in place of
// its commas); a comma alone takes one comma off that word.
void carry_end_punctuation(std::vector<std::string> &kept, std::string_view tail);

// The pieces joined with one space and tidied; `language` goes to the engine's guard.
std::string tidy_text(std::span<const std::string> pieces,
                      const std::optional<std::string> &language);

// Lower case, the runs of letters and digits joined by one space.
std::string snippet_key(std::string_view text);

// The words of `text` after those of the batches (each batch's text in order), or none when the
// text does not begin with exactly the batches' words.
std::optional<std::vector<std::string>> uncovered_words(std::string_view text,
                                                        std::span<const std::string> batch_texts);

// "dictation polish: {} words in, {} out, ...": whether the polished text still holds the last
// five words heard, in order.
std::string last_words_kept(std::string_view heard, std::string_view polished);

} // namespace tessaly::dictation::polish
