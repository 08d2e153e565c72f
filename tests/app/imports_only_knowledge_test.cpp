// The knowledge base's stand-in answers from the knowledge database itself: which documents
// were imported, and a meeting's passages removed; its search finds nothing yet.
#include "src/app/placeholders.h"

#include <gtest/gtest.h>

namespace tessaly::app {
namespace {

TEST(ImportsOnlyKnowledgeBase, AnswersFromTheKnowledgeDatabase) {
  auto opened = knowledge::open_knowledge_db(":memory:");
  ASSERT_TRUE(opened) << opened.error().message;
  auto kb = std::make_shared<knowledge::Kb>(std::move(*opened));
  ImportsOnlyKnowledgeBase knowledge(kb);
  EXPECT_EQ(knowledge.is_imported_document(1), false);

  ASSERT_TRUE(kb->lock().db().exec(
      "INSERT INTO documents (id, name, status, added_at, note_id) VALUES (1, 'a.pdf', 'ready', "
      "1, NULL), (2, 'Standup · 3 Mar', 'ready', 1, 40);"
      "INSERT INTO chunks (id, doc_id) VALUES (7, 2); INSERT INTO chunks_fts (rowid, text) "
      "VALUES (7, 'You: hello');"));
  EXPECT_EQ(knowledge.is_imported_document(1), true);
  EXPECT_EQ(knowledge.is_imported_document(2), false); // a meeting's transcript
  EXPECT_EQ(knowledge.is_imported_document(3), false);

  ASSERT_TRUE(knowledge.delete_note_passages(40));
  EXPECT_EQ(kb->lock().db().query_value<std::int64_t>(
                "SELECT (SELECT count(*) FROM documents) * 100 + (SELECT count(*) FROM chunks) "
                "* 10 + (SELECT count(*) FROM chunks_fts)"),
            100); // only the imported document is left
  auto passages = knowledge.search_passages({});
  ASSERT_TRUE(passages) << passages.error().message;
  EXPECT_TRUE(passages->empty());
}

} // namespace
} // namespace tessaly::app
