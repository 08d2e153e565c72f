// The background polish tasks and the batches of a long dictation.
#include "src/dictation/polish/polish_task.h"

#include "src/common/thread_pool.h"
#include "src/common/unicode_text.h"

namespace tessaly::dictation::polish {
namespace {

// Only the word's last bytes count, so a full stop followed by a closing quotation mark ends no
// sentence here. The danda takes several bytes in UTF-8 and is compared as a suffix.
bool ends_sentence(std::string_view word) {
  if (word.empty()) return false;
  const char last = word.back();
  if (last == '.' || last == '!' || last == '?') return true;
  constexpr std::string_view kDanda = "\u0964";
  return word.size() >= kDanda.size() && word.substr(word.size() - kDanda.size()) == kDanda;
}

// a to z, or a lower-case character from code 170 on.
bool begins_lower(std::string_view word) {
  if (word.empty()) return false;
  const char32_t first = text::code_point_at(word, 0).value;
  if (first >= 'a' && first <= 'z') return true;
  return first >= 170 && text::is_lowercase(first);
}

} // namespace

void run_polish_task(const PolishCloud &cloud, std::string text, std::uint64_t audio_ms,
                     Sender<PolishOutcome> sender) {
  (void)sender.send(polish_with_cloud(cloud, text, audio_ms, false));
}

Receiver<PolishOutcome> spawn_polish_task(const PolishCloud &cloud, std::string text,
                                          std::uint64_t audio_ms) {
  auto [sender, receiver] = make_channel<PolishOutcome>();
  // The task may run after the caller has returned, so it owns its copies of the cloud access and
  // the text. Running it moves the text and the sender out, hence `mutable`.
  runtime_pool().spawn(
      [cloud, text = std::move(text), audio_ms, sender = std::move(sender)]() mutable {
        run_polish_task(cloud, std::move(text), audio_ms, std::move(sender));
      });
  return std::move(receiver);
}

std::size_t poll_batches(std::vector<PolishBatch> &batches) {
  std::size_t pending = 0;
  for (PolishBatch &batch : batches) {
    if (batch.result) continue;
    // An outcome already waiting is taken even if its task has since ended; `closed` decides only
    // when there was nothing to take.
    if (auto outcome = batch.queue.try_recv())
      batch.result = std::move(*outcome);
    else if (batch.queue.closed())
      batch.result = polish_failure(kPolishFailed);
    else
      ++pending;
  }
  return pending;
}

std::optional<std::size_t> batch_cut(std::span<const std::string> words) {
  // The empty check comes first because the size is unsigned and 0 - 1 would wrap. At least 121
  // words are needed: 120 for the batch and one after it to judge.
  if (words.empty() || words.size() - 1 < kBatchMinWords) return std::nullopt;
  // Searching from the back gives the longest batch. If the 122nd and the 127th of 130 words end
  // sentences and capitals follow, the answer is 127 and the batch is words 0 to 126.
  for (std::size_t i = words.size() - 1; i >= kBatchMinWords; --i)
    if (ends_sentence(words[i - 1]) && !begins_lower(words[i])) return i;
  return std::nullopt;
}

std::vector<std::string> batch_texts(const std::vector<PolishBatch> &batches) {
  std::vector<std::string> texts;
  texts.reserve(batches.size());
  for (const PolishBatch &batch : batches)
    texts.push_back(batch.text);
  return texts;
}

void await_batches(std::vector<PolishBatch> &batches,
                   std::chrono::steady_clock::time_point deadline) {
  for (PolishBatch &batch : batches) {
    if (batch.result) continue;
    const auto left = deadline - std::chrono::steady_clock::now();
    // The time left is worked out anew for each batch, so the waits share one deadline: with 10 s
    // to go, a first outcome after 4 s leaves 6 s for the next. Once it has passed, an outcome
    // that is already there still counts.
    std::optional<PolishOutcome> outcome =
        left > left.zero() ? batch.queue.recv_for(left) : batch.queue.try_recv();
    if (outcome)
      batch.result = std::move(*outcome);
    else if (batch.queue.closed())
      batch.result = polish_failure(kPolishFailed);
    else
      batch.result = polish_failure(kPolishTimedOut);
  }
}

void fill_polish_hooks(FinishHooks &hooks, PolishCloud cloud,
                       std::shared_ptr<store::history::History> history) {
  // The hooks share one constant copy, which lives until the last hook or warm-up task holding it
  // is gone. `api` must be set, as the Cloud switch is read through it.
  auto shared = std::make_shared<const PolishCloud>(std::move(cloud));
  hooks.cloud_enabled = [shared] { return cloud::api::cloud_enabled(*shared->api); };
  hooks.polish_and_wait = [shared](const std::string &text, std::uint64_t audio_ms, bool selection,
                                   std::chrono::milliseconds wait) {
    return polish_and_wait(*shared, text, audio_ms, selection, wait);
  };
  hooks.spawn_polish_task = [shared](const std::string &text, std::uint64_t audio_ms) {
    return spawn_polish_task(*shared, text, audio_ms);
  };
  hooks.warm_up_polish = [shared] { runtime_pool().spawn([shared] { warm_up_polish(*shared); }); };
  hooks.update_history_text = [shared, history](std::int64_t id, const std::string &text) {
    update_history_text(history.get(), id, text, shared->report_metric);
  };
}

} // namespace tessaly::dictation::polish
