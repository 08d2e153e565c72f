// The knowledge commands over a headless application handle.
#include "src/knowledge/base/model.h"
#include "tests/commands/fixture.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

TEST(KnowledgeCommands, IndexingAnswersWhetherAKnowledgeJobRuns) {
  auto host = std::make_shared<testing::FakeHost>();
  const Answer unregistered = testing::dispatch_now("kb_indexing", "{}", host);
  EXPECT_FALSE(unregistered.ok);
  EXPECT_EQ(unregistered.json,
            Json("command kb_indexing needs the state model, which is not registered").dump());

  auto model = std::make_shared<knowledge::Model>();
  host->states().manage(model);
  EXPECT_EQ(testing::dispatch_now("kb_indexing", "{}", host).json, "false");
  model->indexing->fetch_add(2);
  EXPECT_EQ(testing::dispatch_now("kb_indexing", "{}", host).json, "true");
  model->indexing->fetch_sub(2);
  EXPECT_EQ(testing::dispatch_now("kb_indexing", "{}", host).json, "false");
}

} // namespace
} // namespace tessaly::commands
