// The knowledge base's stand-in answers whether a document was imported from the knowledge
// database itself, and a database without documents holds none.
#include "src/app/placeholders.h"
#include "src/store/search/knowledge_db.h"

#include <gtest/gtest.h>

namespace tessaly::app {
namespace {

TEST(ImportsOnlyKnowledgeBase, ImportedDocumentsComeFromTheKnowledgeDatabase) {
  auto opened = open_knowledge_db(":memory:");
  ASSERT_TRUE(opened) << opened.error().message;
  auto kb = std::make_shared<search::Kb>(std::move(*opened));
  ImportsOnlyKnowledgeBase knowledge(kb);
  EXPECT_EQ(knowledge.is_imported_document(1), false);

  ASSERT_TRUE(
      kb->lock().db().exec("CREATE TABLE documents (id INTEGER PRIMARY KEY, note_id INTEGER);"
                           "INSERT INTO documents (id, note_id) VALUES (1, NULL), (2, 40);"));
  EXPECT_EQ(knowledge.is_imported_document(1), true);
  EXPECT_EQ(knowledge.is_imported_document(2), false); // a meeting's transcript
  EXPECT_EQ(knowledge.is_imported_document(3), false);
  auto passages = knowledge.search_passages({});
  ASSERT_TRUE(passages) << passages.error().message;
  EXPECT_TRUE(passages->empty()); // nothing is indexed yet
}

} // namespace
} // namespace tessaly::app
