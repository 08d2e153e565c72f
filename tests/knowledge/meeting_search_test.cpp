// The search across everything over meetings indexed from a real "notes.db" into a real
// "knowledge.db": what each finishing left is found by its words, and every query is taken as
// the plain text it is, in every group and in the counts of a paged search.
#include "src/knowledge/index/meetings.h"
#include "src/knowledge/search/knowledge_base.h"
#include "src/store/search/search.h"
#include "src/store/todos/todo_store.h"
#include "tests/knowledge/meeting_fixture.h"
#include "tests/store/notes/store_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace tessaly::knowledge {
namespace {

// Meetings on real files, each indexed as its finishing left it, and the search over them.
struct SearchedMeetings : testing::MeetingFiles {
  LocalKnowledgeBase knowledge{kb, nullptr};
  store::history::History history{store::testing::ok(store::history::open_history_db(":memory:"))};
  store::search::SearchServices services{*notes, history, knowledge};

  std::int64_t indexed(const std::string &title, const std::string &said, const char *change) {
    const auto id =
        meeting(title, 1'000 + static_cast<std::int64_t>(title.size()), {{"mic", 0, said}});
    notes_sql(fmt::format(fmt::runtime(change), id));
    index_note(*kb, load(id), nullptr);
    return id;
  }
  nlohmann::ordered_json search(const std::string &query,
                                std::optional<store::search::SearchPage> page = std::nullopt) {
    auto found = store::search::search_everything(services, query, page);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : nlohmann::ordered_json();
  }
};

// A user without the cloud, or whose notes wait for it or failed, finds the words said.
TEST(LocalKnowledgeBase, TheGlobalSearchFindsMeetingsWhateverTheirNotesState) {
  SearchedMeetings f;
  const auto heard = f.indexed("Kept", "the lighthouse needs paint",
                               "UPDATE notes SET cleanup_mode = 'local_only' WHERE id = {}");
  const auto failed = f.indexed("Failed one", "a lighthouse in the bay",
                                "UPDATE notes SET status = 'failed' WHERE id = {}");
  const auto waiting = f.indexed("Waiting one", "Lighthouse keepers",
                                 "UPDATE notes SET status = 'queued' WHERE id = {}");
  const auto meetings = f.search("lighthouse")["meetings"];
  std::set<std::int64_t> found;
  for (const auto &hit : meetings) {
    found.insert(hit["noteId"].get<std::int64_t>());
    EXPECT_NE(hit["text"].get<std::string>().find("ighthouse"), std::string::npos) << hit;
  }
  EXPECT_EQ(found, (std::set<std::int64_t>{heard, failed, waiting}));
}

// Each query finds in each group what the search finds: `%` and `_` are plain characters,
// quotes are no syntax, accents are not folded, and letter case follows Unicode for meetings
// and to-dos and ASCII for dictations. A paged search counts the same hits it lists.
TEST(LocalKnowledgeBase, EveryQueryIsTakenLiterallyInEveryGroup) {
  SearchedMeetings f;
  const char *kept = "UPDATE notes SET cleanup_mode = 'local_only' WHERE id = {}";
  f.indexed("50% off", "prices fall by half", kept);
  f.indexed("snake_case names", "we rename the fields", kept);
  f.indexed("Café notes", "the crème brûlée was good", kept);
  f.indexed("O'Brien \"quoted\"", "she said quoted words", kept);
  for (const char *todo : {"Cut 20% of costs", "Fix file_name", "Visit the café"}) {
    auto added = store::todos::insert_manual_todo(f.notes->lock().db(), todo, std::nullopt,
                                                  std::nullopt, std::nullopt);
    ASSERT_TRUE(added) << added.error().message;
  }
  std::int64_t at = 1;
  for (const char *said : {"100% sure", "under_score", "café au lait", "Quoted \"text\""}) {
    store::history::NewDictation dictation;
    dictation.text = said;
    dictation.words = 2;
    store::testing::ok(store::history::save_dictation(f.history.lock().db(), dictation, at++));
  }
  struct Case {
    const char *query;
    std::int64_t meetings, todos, dictations;
  };
  for (const auto &c : {
           Case{"%", 1, 1, 1},
           Case{"_", 1, 1, 1},
           Case{"\"quoted\"", 1, 0, 0}, // the title holds it, quotes and all; the passage its word
           Case{"quoted", 1, 0, 1},     // by the title and by the passage: one meeting
           Case{"cafe", 0, 0, 0},       // no accent folding
           Case{"CAFÉ", 1, 1, 0},       // É is not an ASCII letter for the dictations
           Case{"CAF", 1, 1, 1},
           Case{"BRÛLÉE", 1, 0, 0}, // the passage's own word, by the knowledge search
           Case{"' OR 1=1 --", 0, 0, 0},
       }) {
    const auto found = f.search(
        c.query, store::search::SearchPage{.group = std::nullopt, .offset = 0, .limit = 100});
    const auto &totals = found["totals"];
    EXPECT_EQ(totals["meetings"], c.meetings) << c.query;
    EXPECT_EQ(totals["todos"], c.todos) << c.query;
    EXPECT_EQ(totals["dictations"], c.dictations) << c.query;
    EXPECT_EQ(totals["documents"], 0) << c.query;
    const auto first = f.search(c.query);
    for (const char *group : {"meetings", "todos", "dictations"}) {
      EXPECT_EQ(found[group].size(), totals[group].get<std::size_t>()) << c.query << group;
      EXPECT_EQ(found[group], first[group]) << c.query << " " << group;
    }
  }
}

} // namespace
} // namespace tessaly::knowledge
