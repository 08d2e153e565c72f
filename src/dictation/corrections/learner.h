// Learning corrections after a paste: a learner thread per paste watches the focused field for
// about 45 s and, when the user replaced one to three pasted words by a form recognition would
// keep getting wrong, asks on the voice bar ("voice-bar-remember") whether to remember it. Add
// stores the entry in the personal dictionary and tells the dictation controller; Not now
// appends it to "dictionary-declined" beside the dictionary, and an entry declined twice is not
// asked again. The field is read through the focus backend, which serialises its own calls, so
// the learner reads it from its own thread.
#pragma once

#include "src/dictation/corrections/rules.h"
#include "src/dictation/voice_bar/voice_bar.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/platform/focus.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tessaly::dictation::corrections {

inline constexpr std::string_view kRememberEvent = "voice-bar-remember";
inline constexpr std::string_view kRememberAnswer = "voice-bar-remember-answer";
inline constexpr int kMaxPolls = 45;

// "dictionary-declined" in the dictionary file's folder.
std::filesystem::path declined_file_for(const std::filesystem::path &dictionary_file);

// The question and its answer: one pending entry for the whole process.
struct Remembering {
  std::shared_ptr<engine::Dictionary> dictionary;
  std::function<std::shared_ptr<dictation::VoiceBar>()> bar; // none before the bar is made
  std::function<void(std::vector<std::string> entries)> send_dictionary; // `SetDictionary`
  std::mutex pending_lock;
  std::optional<std::string> pending;
};

// True when the question went to the bar; no question for an entry the dictionary holds, one
// declined twice, or while the bar shows anything but hidden or idle.
bool ask_to_remember(Remembering &remembering, const Candidate &candidate);
// "true" stores the pending entry; anything else records the refusal. Without a pending
// question nothing happens.
void on_remember_answer(Remembering &remembering, std::string_view payload);

struct Learner {
  std::shared_ptr<platform::Foreground> foreground;
  std::shared_ptr<platform::Focus> focus;
  // Waits the time given; false when the learner is asked to stop.
  std::function<bool(std::stop_token, std::chrono::milliseconds)> wait;
  std::function<const std::optional<WordSet> &()> words = system_words;
  std::function<void(const Candidate &)> ask;
};
// Waits on the stop token only.
bool wait_or_stop(std::stop_token stop, std::chrono::milliseconds duration);

// The learner thread's body. Answers the candidate it asked about, if any.
std::optional<Candidate> learn_corrections_after_paste(const Learner &learner,
                                                       std::string_view pasted,
                                                       std::stop_token stop = {});

// The running learners: each paste starts its own; finished ones are joined at the next start,
// and the rest are stopped and joined when this goes.
class Learners {
public:
  explicit Learners(std::shared_ptr<const Learner> learner) : learner_(std::move(learner)) {}
  ~Learners();
  void start(std::string pasted);

private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::shared_ptr<const Learner> learner_;
  std::mutex lock_;
  std::vector<Running> running_;
};

} // namespace tessaly::dictation::corrections
