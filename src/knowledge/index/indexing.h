// The threads that index meetings: one per finished or re-titled note, and the sweep once per
// run that, at the model's first use or 30 s after the main window is shown, indexes every
// meeting the knowledge base does not hold yet. Their owner, an application state, joins them
// when the application ends and cuts the sweep's wait short, so none outlives the stores it
// holds. The notes lock and `Kb` are taken one after the other, never together.
#pragma once

#include "src/common/state_registry.h"
#include "src/knowledge/base/database.h"
#include "src/knowledge/base/model.h"
#include "src/store/notes/notes_store.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tessaly::knowledge {

inline constexpr std::chrono::milliseconds kSweepWait{30'000};

// Keeps the indexing threads until it goes; a finished thread is joined at the next start.
class IndexingThreads {
public:
  IndexingThreads() = default;
  IndexingThreads(const IndexingThreads &) = delete;
  IndexingThreads &operator=(const IndexingThreads &) = delete;
  // Stops, then joins every thread.
  ~IndexingThreads();

  // False once stopping: the thread is not started.
  bool start(std::function<void()> body);
  // No new thread starts, a waiting sweep wakes, a running one ends after its current note.
  void stop();
  // Waits for the threads started so far to end, without stopping them.
  void wait();
  bool stopping() const { return stopping_.load(); }
  // The sweep waits on this model's first use; `stop` wakes it there.
  void watch(std::shared_ptr<Model> model);

private:
  struct Running {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex lock_;
  std::list<Running> running_;
  std::shared_ptr<Model> watched_;
  std::atomic<bool> stopping_{false};
};

// What the indexing takes of the application.
struct IndexingStates {
  std::shared_ptr<Kb> kb;
  std::shared_ptr<Model> model;
  std::shared_ptr<store::NotesStore> notes;
};
// Nothing unless all three are registered.
std::optional<IndexingStates> indexing_states(const StateRegistry &states);

// Loads the note and indexes it (or takes it out of the base); a note that cannot be loaded or
// no longer exists is skipped without a word.
void index_one_note(const IndexingStates &states, std::int64_t note_id);

// Why the sweep went to work: the model's first use, its wait running out, or the owner's stop
// (then it did nothing).
enum class SweepStart { FirstUse, Idle, Stopped };

// Waits up to `wait` for the model's first use, then indexes the meetings not in the base yet,
// newest first, with `indexing` raised meanwhile. With `owner`, its stop ends the wait and the
// walk.
SweepStart index_unindexed_meetings(const IndexingStates &states, const IndexingThreads *owner,
                                    std::chrono::milliseconds wait = kSweepWait);

// On a thread of the registered `IndexingThreads`; nothing when a state is missing.
void spawn_note_indexing(const StateRegistry &states, std::int64_t note_id);
void start_meeting_sweep(const StateRegistry &states);

} // namespace tessaly::knowledge
