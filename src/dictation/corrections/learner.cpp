// The corrections learner, the question and its answer: see learner.h.
#include "src/dictation/corrections/learner.h"

#include "src/common/files.h"
#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/dictation/dictionary/dictionary.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>

namespace tessaly::dictation::corrections {
namespace {

// Watches the field a dictation was pasted into and, when the user corrects the text there, offers
// to remember the correction. Learners gives each paste a thread that polls the field until an
// edit has settled, then passes a worthwhile candidate to the learner's ask hook. ask_to_remember
// parks the proposed entry in r.pending and shows the question on the voice bar;
// on_remember_answer takes it out and adds it to the dictionary or to the file of declines.
// pending_lock guards that entry, and only one can wait at a time.
constexpr Logger logger{"brevant_desktop"};

// In UTF-8 the bytes after a character's first have 10 as their top bits. "é" is C3 A9, so offsets
// 0 and 2 are boundaries and 1 is not; an offset past the end is refused.
bool on_char_boundary(std::string_view text, std::size_t at) {
  return at <= text.size() &&
         (at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
}

// Each decline appends a line, so equal lines are the count. A file that cannot be read or is not
// valid UTF-8 counts as no declines.
std::size_t times_declined(const std::filesystem::path &file, std::string_view entry) {
  const auto content = read_file_bytes(file);
  if (!content || !text::is_valid_utf8(*content)) return 0;
  std::size_t count = 0;
  for (const auto &line : engine::dictionary_file_lines(*content))
    if (line == entry) ++count;
  return count;
}

} // namespace

std::filesystem::path declined_file_for(const std::filesystem::path &dictionary_file) {
  return dictionary_file.parent_path() / "dictionary-declined";
}

// False means that no question was shown and r.pending is unchanged.
bool ask_to_remember(Remembering &r, const Candidate &candidate) {
  const std::string entry = proposed_entry(candidate);
  const auto words = engine::dictionary_words(*r.dictionary);
  if (std::find(words.begin(), words.end(), entry) != words.end()) return false;
  // One decline still allows the question once more; the second ends it for this entry.
  if (times_declined(declined_file_for(r.dictionary->file), entry) >= 2) return false;
  const auto bar = r.bar ? r.bar() : nullptr;
  if (!bar) return false;
  // The question may only take a bar that is hidden or idle, so it never replaces a dictation's
  // own state.
  const auto shown = bar->shown();
  if (shown != dictation::VoiceBarState::Hidden && shown != dictation::VoiceBarState::Idle)
    return false;
  {
    // Stored before the question appears, so even an immediate answer finds it. An older entry
    // still unanswered is overwritten.
    std::lock_guard lock(r.pending_lock);
    r.pending = entry;
  }
  (void)bar->window().emit(kRememberEvent,
                           nlohmann::json::array({candidate.heard, candidate.written}));
  bar->set_state(dictation::VoiceBarState::Remember);
  return true;
}

void on_remember_answer(Remembering &r, std::string_view payload) {
  std::optional<std::string> entry;
  {
    std::lock_guard lock(r.pending_lock);
    // Taking the entry out under the lock means a second answer to the same question finds nothing
    // and returns.
    entry.swap(r.pending);
  }
  if (!entry) return;
  // Any payload other than "true" is recorded as a decline.
  if (payload == "true") {
    const auto stored =
        dictation::dictionary::add_to_dictionary(*r.dictionary, std::span(&*entry, 1));
    if (r.send_dictionary) r.send_dictionary(stored.entries);
  } else {
    std::ofstream out(declined_file_for(r.dictionary->file), std::ios::binary | std::ios::app);
    if (out) out << *entry << '\n';
    // Flushing brings a write error out now, while the stream can still be checked; the destructor
    // would hide it.
    if (out) out.flush();
    if (!out) logger.warn("dictionary: could not save a decline: {}", std::strerror(errno));
  }
  if (const auto bar = r.bar ? r.bar() : nullptr)
    bar->dismiss_notice(dictation::VoiceBarState::Remember);
}

bool wait_or_stop(std::stop_token stop, std::chrono::milliseconds duration) {
  std::mutex lock;
  // Nobody notifies this, so the wait ends only by time or by a stop request, and the false
  // predicate keeps a stray wake-up from cutting it short.
  std::condition_variable_any never;
  std::unique_lock held(lock);
  (void)never.wait_for(held, stop, duration, [] { return false; });
  return !stop.stop_requested();
}

std::optional<Candidate> learn_corrections_after_paste(const Learner &l, std::string_view pasted,
                                                       std::stop_token stop) {
  using std::chrono::milliseconds;
  if (!l.wait(stop, milliseconds(300))) return std::nullopt;
  const auto window = l.foreground->window();
  const auto start_text = l.focus->read_text();
  if (!start_text || !start_text->caret_known) return std::nullopt;
  const std::string_view text = start_text->text;
  const std::size_t end = start_text->caret;
  // Also keeps the subtraction below from wrapping. For "Hi Jon" with the caret at 6 and "Jon"
  // pasted, start is 3.
  if (end > text.size() || end < pasted.size()) return std::nullopt;
  const std::size_t start = end - pasted.size();
  if (!on_char_boundary(text, end) || !on_char_boundary(text, start) ||
      text.substr(start, pasted.size()) != pasted)
    return std::nullopt;

  // The original stays in start_text for the comparison, while this copy follows the edits.
  std::string last(text);
  int unchanged = 0;
  for (int polls = 0; polls < kMaxPolls;) {
    if (!l.wait(stop, milliseconds(1000))) return std::nullopt;
    if (l.foreground->window() != window) return std::nullopt;
    // Checked before each new read, and an unknown password state ends the watch just as a
    // password field does.
    if (!l.focus->has_element() || l.focus->password_state() != platform::PasswordState::No)
      return std::nullopt;
    const auto now = l.focus->read_text();
    // Counted before the result is looked at, so a field that cannot be read still uses up the
    // limit.
    ++polls;
    if (!now) continue;
    if (now->text != last) {
      last = now->text;
      unchanged = 0;
      continue;
    }
    if (unchanged >= 2) continue; // compared already; only a new edit is compared again
    // An edit first seen at poll 3 is compared at poll 5, after two polls without a change. From
    // poll 6 on it is skipped until the text changes again.
    if (++unchanged < 2) continue;
    // Compared with the text as pasted, not with the previous poll, so a correction made in
    // several steps is seen whole.
    const auto candidate = compare_edit(text, start, end, last);
    if (!candidate || !worth_asking(*candidate, l.words())) continue;
    if (l.ask) l.ask(*candidate);
    return candidate;
  }
  return std::nullopt;
}

Learners::~Learners() {
  // The lock is held while the threads are joined, so a watching thread must not call back into
  // this object.
  std::lock_guard lock(lock_);
  running_.clear(); // each jthread is asked to stop, then joined
}

void Learners::start(std::string pasted) {
  std::lock_guard lock(lock_);
  // Joins only threads that have set their flag, so a new paste does not wait for a watch still
  // running.
  std::erase_if(running_, [](const Running &r) { return r.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  running_.push_back({done, std::jthread([learner = learner_, done,
                                          pasted = std::move(pasted)](std::stop_token stop) {
                        (void)learn_corrections_after_paste(*learner, pasted, stop);
                        // Set as the thread's last step, so that joining it afterwards takes next
                        // to no time.
                        done->store(true);
                      })});
}

} // namespace tessaly::dictation::corrections
