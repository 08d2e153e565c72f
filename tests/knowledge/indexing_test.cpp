// The indexing threads over real "notes.db" and "knowledge.db" files: one note on its own
// thread, the sweep of the meetings the base does not hold yet (started at the model's first
// use, or when its wait runs out), the counter of running jobs, and the owner that cuts the
// sweep's wait short when the application ends.
#include "src/knowledge/index/indexing.h"
#include "src/knowledge/index/meetings.h"
#include "src/store/notes/notes.h"
#include "tests/knowledge/meeting_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessaly::knowledge {
namespace {

using testing::MeetingFiles;

struct IndexingFixture : MeetingFiles {
  std::shared_ptr<Model> model = std::make_shared<Model>();
  std::shared_ptr<IndexingThreads> owner = std::make_shared<IndexingThreads>();
  StateRegistry states;

  IndexingFixture() {
    model->dir = dir / "models"; // no model there: indexing goes on without vectors
    states.manage(kb);
    states.manage(model);
    states.manage(notes);
    states.manage(owner);
  }
  IndexingStates indexing() { return IndexingStates{kb, model, notes}; }
};

TEST(MeetingSweep, IndexesOnlyTheMeetingsNotYetInTheBaseAndRestoresTheCounter) {
  IndexingFixture f;
  const auto held = f.meeting("Held", 1000, {{"system", 0, "old words"}});
  index_note(*f.kb, f.load(held), nullptr);
  // Changed since it was indexed: the sweep leaves a meeting the base holds alone.
  ASSERT_TRUE(store::update_note_title(f.notes->lock().db(), held, "Renamed"));
  const auto first = f.meeting("First", 2000, {{"system", 0, "alpha"}});
  const auto second = f.meeting("Second", 3000, {{"system", 0, "beta"}});
  const auto memo = f.meeting("Memo", 4000, {{"system", 0, "gamma"}});
  f.notes_sql(fmt::format("UPDATE notes SET type = 'memo' WHERE id = {}", memo));
  // An earlier run's meetings kept as heard or failed, which were never indexed: found now.
  const auto heard = f.meeting("Heard", 5000, {{"system", 0, "delta"}});
  f.notes_sql(fmt::format("UPDATE notes SET cleanup_mode = 'local_only' WHERE id = {}", heard));
  const auto failed = f.meeting("Failed", 6000, {{"system", 0, "epsilon"}});
  f.notes_sql(fmt::format("UPDATE notes SET status = 'failed' WHERE id = {}", failed));
  const auto live = f.meeting("Live", 7000, {{"system", 0, "zeta"}});
  f.notes_sql(fmt::format("UPDATE notes SET status = 'recording' WHERE id = {}", live));
  f.model->indexing->store(2);

  EXPECT_EQ(index_unindexed_meetings(f.indexing(), nullptr, std::chrono::milliseconds(0)),
            SweepStart::Idle);

  EXPECT_EQ(f.documents(held).size(), 1u);
  EXPECT_TRUE(f.documents(held).front().starts_with("Held · ")) << f.documents(held).front();
  EXPECT_EQ(f.passages(first).size(), 1u);
  EXPECT_EQ(f.passages(second).size(), 1u);
  EXPECT_TRUE(f.documents(memo).empty());
  EXPECT_EQ(f.passages(heard).size(), 1u);
  EXPECT_EQ(f.passages(failed).size(), 1u);
  EXPECT_TRUE(f.documents(live).empty());
  EXPECT_EQ(f.model->indexing->load(), 2);
}

// Were the wait not cut short, the sweep would take its full 30 s and start idle.
TEST(MeetingSweep, TheModelsFirstUseEndsTheWait) {
  IndexingFixture f;
  const auto id = f.meeting("Sync", 1000, {{"system", 0, "words"}});
  // Anything that asks for the model, as a search does; it loads nothing here.
  std::thread search([&] { EXPECT_EQ(ensure_embedding_model(*f.model, f.kb), nullptr); });
  EXPECT_EQ(index_unindexed_meetings(f.indexing(), f.owner.get()), SweepStart::FirstUse);
  search.join();
  EXPECT_EQ(f.passages(id).size(), 1u);
  EXPECT_EQ(f.model->indexing->load(), 0);
}

TEST(MeetingSweep, TheApplicationsEndCutsTheWaitShortAndIndexesNothing) {
  IndexingFixture f;
  const auto id = f.meeting("Sync", 1000, {{"system", 0, "words"}});
  {
    auto owner = std::make_shared<IndexingThreads>();
    StateRegistry states;
    states.manage(f.kb);
    states.manage(f.model);
    states.manage(f.notes);
    states.manage(owner);
    start_meeting_sweep(states);
  }
  // The owner's last holder is gone: it stopped and joined the sweep.
  EXPECT_TRUE(f.documents(id).empty());

  // However long the wait, the stop ends it.
  IndexingThreads owner;
  owner.watch(f.model);
  SweepStart start = SweepStart::Idle;
  std::thread sweep(
      [&] { start = index_unindexed_meetings(f.indexing(), &owner, std::chrono::hours(1)); });
  owner.stop();
  sweep.join();
  EXPECT_EQ(start, SweepStart::Stopped);
  EXPECT_TRUE(f.documents(id).empty());
  EXPECT_FALSE(f.model->first_use);
  EXPECT_EQ(f.model->indexing->load(), 0);
}

TEST(NoteIndexing, ANoteIsIndexedOnItsOwnThreadAndMissingOnesAreSkipped) {
  IndexingFixture f;
  const auto id = f.meeting("Sync", 1000, {{"mic", 0, "words"}});
  spawn_note_indexing(f.states, id);
  spawn_note_indexing(f.states, id + 100); // no such note
  f.owner->wait();
  EXPECT_EQ(f.passages(id).size(), 1u);

  // Without one of its states nothing starts.
  StateRegistry partial;
  partial.manage(f.kb);
  partial.manage(f.owner);
  ASSERT_TRUE(store::update_note_title(f.notes->lock().db(), id, "Renamed"));
  spawn_note_indexing(partial, id);
  f.owner->wait();
  EXPECT_TRUE(f.documents(id).front().starts_with("Sync · "));

  // Once the owner stopped, no thread starts either.
  f.owner->stop();
  spawn_note_indexing(f.states, id);
  f.owner->wait();
  EXPECT_TRUE(f.documents(id).front().starts_with("Sync · "));
}

} // namespace
} // namespace tessaly::knowledge
