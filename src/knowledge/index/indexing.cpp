// The threads hold the stores by reference count and their owner by plain reference: the owner
// joins them before it goes, and a thread never drops the owner's last reference itself.
#include "src/knowledge/index/indexing.h"

#include "src/common/log.h"
#include "src/knowledge/index/meetings.h"
#include "src/store/notes/listing.h"

#include <set>
#include <vector>

namespace tessaly::knowledge {
namespace {

// Tags the log lines of this file; `meetings.cpp` logs under the same name.
constexpr Logger logger{"knowledge"};

// A failed read and a missing note both come back as nothing, so callers skip the note either way.
// The notes lock lasts only for this call and is free again before the caller embeds or takes
// `Kb`.
std::optional<store::FullNote> load_quietly(store::NotesStore &notes, std::int64_t note_id) {
  auto locked = notes.lock();
  auto note = store::load_note(locked.db(), note_id);
  if (!note || !*note) return std::nullopt;
  return std::move(**note);
}

// Subtracts the note ids in the base from the notes the store lists. Notes that do not qualify are
// not filtered here; if listed, they reach `index_note`, which stores nothing for them.
Result<std::vector<std::int64_t>> meetings_not_indexed(const IndexingStates &states) {
  std::set<std::int64_t> indexed;
  {
    // This block ends the `Kb` lock before the notes lock is taken, since the two are never held
    // together.
    auto locked = states.kb->lock();
    TRY(ids, locked.db().query_column<std::int64_t>(
                 "SELECT note_id FROM documents WHERE note_id IS NOT NULL"));
    indexed.insert(ids.begin(), ids.end());
  }
  auto locked = states.notes->lock();
  TRY(summaries, store::load_note_summaries(locked.db()));
  std::vector<std::int64_t> left;
  for (const auto &summary : summaries)
    if (!indexed.contains(summary.id)) left.push_back(summary.id);
  return left;
}

// Holds one more running knowledge job for its scope.
struct IndexingCount {
  // Shared with the model, so the count can still be lowered if the model goes first. Copying is
  // deleted because a copy would subtract a second time for one addition.
  std::shared_ptr<std::atomic<int>> counter;
  explicit IndexingCount(std::shared_ptr<std::atomic<int>> c) : counter(std::move(c)) {
    counter->fetch_add(1);
  }
  ~IndexingCount() { counter->fetch_sub(1); }
  IndexingCount(const IndexingCount &) = delete;
  IndexingCount &operator=(const IndexingCount &) = delete;
};

} // namespace

// Stopping comes first, or the join could sit through the sweep's whole wait. The join itself is
// needed because destroying a `std::thread` that is still joinable terminates the program.
IndexingThreads::~IndexingThreads() {
  stop();
  wait();
}

// The list is swapped out under the lock and joined outside it, so `start` and `stop` stay usable
// while a long body finishes. A thread started after the swap is not waited for.
void IndexingThreads::wait() {
  std::list<Running> running;
  {
    std::lock_guard lock(lock_);
    running.swap(running_);
  }
  for (auto &entry : running)
    if (entry.thread.joinable()) entry.thread.join();
}

// The stop flag is read under the same lock that `stop` sets it under, so no thread can be added
// once `stop` has let go of the lock.
bool IndexingThreads::start(std::function<void()> body) {
  std::lock_guard lock(lock_);
  if (stopping_) return false;
  // Joining under the lock is short here: `done` is set after the body has returned, so the thread
  // has nothing left but to exit.
  running_.remove_if([](Running &entry) {
    if (!entry.done->load()) return false;
    entry.thread.join();
    return true;
  });
  auto done = std::make_shared<std::atomic<bool>>(false);
  running_.push_back(Running{std::thread([body = std::move(body), done] {
                               body();
                               done->store(true);
                             }),
                             done});
  return true;
}

// The model pointer is copied out so that `lock_` is released before the model's own lock is
// taken; the two are never nested here.
void IndexingThreads::stop() {
  std::shared_ptr<Model> model;
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    model = watched_;
  }
  if (!model) return;
  // Under the model's lock, so a sweep between its check and its wait still sees the stop.
  { std::lock_guard wake(model->first_use_lock); }
  model->first_use_changed.notify_all();
}

void IndexingThreads::watch(std::shared_ptr<Model> model) {
  std::lock_guard lock(lock_);
  watched_ = std::move(model);
}

std::optional<IndexingStates> indexing_states(const StateRegistry &states) {
  IndexingStates found{states.try_state<Kb>(), states.try_state<Model>(),
                       states.try_state<store::NotesStore>()};
  if (!found.kb || !found.model || !found.notes) return std::nullopt;
  return found;
}

// The note is loaded before the model is asked for, so a missing note costs no model load. Without
// an embedder the passages are still stored, only without vectors.
void index_one_note(const IndexingStates &states, std::int64_t note_id) {
  auto note = load_quietly(*states.notes, note_id);
  if (!note) return;
  auto embedder = ensure_embedding_model(*states.model, states.kb);
  std::optional<Embed> embed;
  if (embedder) embed = embed_operation(std::move(embedder));
  index_note(*states.kb, *note, embed ? &*embed : nullptr);
}

// The result tells why the work began, not whether it was finished: a stop during the walk still
// gives `FirstUse` or `Idle`.
SweepStart index_unindexed_meetings(const IndexingStates &states, const IndexingThreads *owner,
                                    std::chrono::milliseconds wait) {
  const bool first_use = wait_for_first_use(
      *states.model, wait, [owner] { return owner != nullptr && owner->stopping(); });
  auto stopped = [owner] { return owner != nullptr && owner->stopping(); };
  // Checked separately because the wait's result only tells first use from no first use, and a
  // stop must not load the model.
  if (stopped()) return SweepStart::Stopped;
  const auto started = std::chrono::steady_clock::now();
  // Raised before the model is loaded, so the load counts as running work too, and lowered on
  // leaving the function.
  IndexingCount running(states.model->indexing);
  auto embedder = ensure_embedding_model(*states.model, states.kb);
  std::optional<Embed> embed;
  if (embedder) embed = embed_operation(std::move(embedder));
  if (auto left = meetings_not_indexed(states); !left) {
    logger.warn("knowledge: meetings not indexed: {}", left.error().message);
  } else {
    // Each note is loaded just before its turn, so one deleted since the list was made is skipped,
    // and neither lock is held across the walk.
    for (const std::int64_t note_id : *left) {
      if (stopped()) break;
      if (auto note = load_quietly(*states.notes, note_id))
        index_note(*states.kb, *note, embed ? &*embed : nullptr);
    }
  }
  logger.debug("startup: knowledge warm-up ({}) took {}", first_use ? "first use" : "idle",
               format_duration(std::chrono::steady_clock::now() - started));
  return first_use ? SweepStart::FirstUse : SweepStart::Idle;
}

void spawn_note_indexing(const StateRegistry &states, std::int64_t note_id) {
  auto found = indexing_states(states);
  auto owner = states.try_state<IndexingThreads>();
  if (!found || !owner) return;
  owner->start([found = std::move(*found), note_id] { index_one_note(found, note_id); });
}

// `watch` must come before `start`: a stop arriving once the sweep runs then finds the model to
// wake. The thread gets the owner as a plain pointer, which the owner's join keeps valid.
void start_meeting_sweep(const StateRegistry &states) {
  auto found = indexing_states(states);
  auto owner = states.try_state<IndexingThreads>();
  if (!found || !owner) return;
  owner->watch(found->model);
  owner->start(
      [found = std::move(*found), owner = owner.get()] { index_unindexed_meetings(found, owner); });
}

} // namespace tessaly::knowledge
