// What the dictation side keeps in the application states for others: whether a dictation is
// under way, and the report of the dictated-word count.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

namespace tessaly::dictation {

// Kept set by the dictation controller while a session is under way.
struct DictationLive {
  std::atomic<bool> live{false};
};

// Sends the dictated-word count not yet reported; the dictation side gives it. It may take as
// long as the cloud does: callers bound their wait.
struct WordCountReport {
  std::function<void()> report;
};

// Runs the report on the runtime and waits for it at most `bound`: a stalled cloud must not
// hold the program's end.
void report_words_within(const WordCountReport &words, std::chrono::milliseconds bound);

} // namespace tessaly::dictation
