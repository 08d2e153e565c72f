// The background polish of the parts of a long dictation: a task on the shared runtime that
// hands its one outcome over a queue, the batches the controller keeps while the user goes on
// speaking (whole sentences of at least 120 words, at most two on their way), and how the
// finishing gathers their outcomes under one deadline.
#pragma once

#include "src/common/channel.h"
#include "src/dictation/base/finish_hooks.h"
#include "src/dictation/polish/cloud_polish.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly::dictation::polish {

// The polish of one piece of dictated text, its outcome sent on `sender` (dropped silently when
// the receiver has gone). Runs to its end whether or not anyone still waits.
void run_polish_task(const PolishCloud &cloud, std::string text, std::uint64_t audio_ms,
                     Sender<PolishOutcome> sender);

// Starts `run_polish_task` on the shared runtime, not awaited; the receiver gets its one outcome
// (or finds the channel closed when the task went away without one).
Receiver<PolishOutcome> spawn_polish_task(const PolishCloud &cloud, std::string text,
                                          std::uint64_t audio_ms);

// One automatic polish of a part of a long dictation.
struct PolishBatch {
  Receiver<PolishOutcome> queue;
  std::string text;                    // the words of the batch joined with one space
  std::optional<PolishOutcome> result; // none while pending
  std::uint64_t audio_end_ms = 0;      // the dictation's audio up to this batch
};

inline constexpr std::size_t kBatchMinWords = 120;
inline constexpr std::size_t kBatchesInFlight = 2;

// Takes the outcomes that have arrived; a task gone without one is "failed". Answers how many
// batches are still pending.
std::size_t poll_batches(std::vector<PolishBatch> &batches);

// Where a batch of the uncovered words ends: the largest index i (at least 120, below the last
// word) where word i - 1 ends a sentence and word i does not begin in lower case. None: no batch.
std::optional<std::size_t> batch_cut(std::span<const std::string> words);

// The texts of the batches, in order, for comparing them with the dictation's words.
std::vector<std::string> batch_texts(const std::vector<PolishBatch> &batches);

// The finishing's gathering: each pending batch is awaited until the one `deadline` (one check
// when it has passed); a wait that ends there is "timed out", a task gone without an outcome
// "failed". Every batch then holds its result.
void await_batches(std::vector<PolishBatch> &batches,
                   std::chrono::steady_clock::time_point deadline);

// The controller's polish hooks over the cloud client and the history: the Cloud switch, the
// awaited polish, the background pieces, the warm-up (a detached task) and the row's rewrite.
void fill_polish_hooks(FinishHooks &hooks, PolishCloud cloud,
                       std::shared_ptr<store::history::History> history);

} // namespace tessaly::dictation::polish
