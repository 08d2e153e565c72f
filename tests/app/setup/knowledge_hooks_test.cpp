// Where a started application hands meetings to the knowledge base: a re-titled meeting is
// indexed again, a deleted one leaves the base with its note, and the work after the window is
// shown indexes the meetings the base does not hold yet once the model is first asked for.
#include "src/app/setup/after_show.h"
#include "src/knowledge/base/database.h"
#include "src/knowledge/base/model.h"
#include "src/knowledge/index/indexing.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/notes_store.h"
#include "tests/app/app_fixture.h"

#include <gtest/gtest.h>

namespace tessaly::app {
namespace {

using testing::App;

// Started, with the knowledge base's model state (the set-up's own when it registers one).
void start(App &app) {
  ASSERT_TRUE(app.start());
  app.host->states().manage(std::make_shared<knowledge::Model>());
}

// A finished meeting, cleaned in the cloud.
std::int64_t cloud_meeting(store::NotesStore &notes, const std::string &title) {
  auto locked = notes.lock();
  auto id = store::insert_note(locked.db(), title, 1'000);
  EXPECT_TRUE(id);
  EXPECT_TRUE(store::update_note_cleanup_mode(locked.db(), *id, "cloud"));
  EXPECT_TRUE(store::insert_segment(locked.db(), *id, "mic", 0, 900, "hello", 1.0f));
  EXPECT_TRUE(store::update_note_status(locked.db(), *id, "ready"));
  return *id;
}

std::vector<std::string> document_names(App &app, std::int64_t note_id) {
  auto locked = app.state<knowledge::Kb>()->lock();
  auto names = locked.db().query_column<std::string>(
      "SELECT name FROM documents WHERE note_id = ?1", note_id);
  EXPECT_TRUE(names) << names.error().message;
  return names ? *names : std::vector<std::string>{};
}

TEST(KnowledgeHooks, ARenamedMeetingIsIndexedAndLeavesTheBaseWithItsNote) {
  App app;
  start(app);
  const auto id = cloud_meeting(*app.state<store::NotesStore>(), "Standup");
  auto owner = app.state<knowledge::IndexingThreads>();
  ASSERT_TRUE(owner);

  ASSERT_TRUE(app.shell->invoke_from("main", "rename_note", {{"noteId", id}, {"title", "Weekly"}}));
  owner->wait();
  const auto names = document_names(app, id);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(names[0].starts_with("Weekly · ")) << names[0];

  ASSERT_TRUE(app.shell->invoke_from("main", "delete_note", {{"noteId", id}}));
  EXPECT_TRUE(document_names(app, id).empty());
}

TEST(KnowledgeHooks, TheWorkAfterShowIndexesTheMeetingsNotYetInTheBase) {
  App app;
  start(app);
  const auto id = cloud_meeting(*app.state<store::NotesStore>(), "Standup");
  run_after_show_work(*app.host, {.finish_note = [](std::int64_t) {}});
  // The first use of the model, as a search makes it, starts the sweep at once.
  (void)knowledge::ensure_embedding_model(*app.state<knowledge::Model>(),
                                          app.state<knowledge::Kb>());
  app.state<knowledge::IndexingThreads>()->wait();
  EXPECT_EQ(document_names(app, id).size(), 1u);
}

} // namespace
} // namespace tessaly::app
