// The dictated words not yet reported to the cloud service. Every pasted dictation adds its
// words; the report sends what has gathered ("/v1/usage/words", key "wordsCounted") and gives the
// count back to the next try when the sending fails, so no word is counted twice or lost while the
// program runs.
#pragma once

#include "src/cloud/api/api.h"

#include <atomic>
#include <cstdint>
#include <string_view>

namespace tessaly::app {

struct UnreportedWords {
  std::atomic<std::uint64_t> count{0};
};

// Adds the whitespace-separated words of a dictated text.
void add_dictated_words(UnreportedWords &words, std::string_view text);

// Sends the gathered count when there is one. A failure is logged ("word count: not sent, kept
// for the next try: {}") and the count is kept; it never fails to its caller.
void report_word_count(const cloud::api::Api &api, UnreportedWords &words);

} // namespace tessaly::app
