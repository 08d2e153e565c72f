// Routing: every catalogue name reaches a handler that answers the way its kind says, and
// every other name is refused unanswered.
#include "src/commands/catalogue.h"
#include "src/commands/dispatch.h"
#include "src/commands/handler.h"
#include "tests/commands/fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace tessaly::commands {
namespace {

using testing::FakeHost;
using testing::make_call;

TEST(Catalogue, HoldsEachNameOnceWithTheKindsCounted) {
  std::set<std::string_view> names;
  std::map<CommandKind, int> kinds;
  for (const CatalogueEntry &entry : command_catalogue()) {
    EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
    EXPECT_GE(entry.name.size(), 7u) << entry.name;
    EXPECT_LE(entry.name.size(), 25u) << entry.name;
    ++kinds[entry.kind];
  }
  EXPECT_EQ(names.size(), 178u);
  EXPECT_EQ(kinds[CommandKind::AtOnce], 116);
  EXPECT_EQ(kinds[CommandKind::AtOnceInDispatcher], 7);
  EXPECT_EQ(kinds[CommandKind::Task], 48);
  EXPECT_EQ(kinds[CommandKind::TaskInDispatcher], 7);

  EXPECT_EQ(find_command("kb_pick")->kind, CommandKind::TaskInDispatcher);
  EXPECT_EQ(find_command("set_dictation_builtin_mic")->kind, CommandKind::AtOnce);
  EXPECT_FALSE(find_command("kb_pic").has_value());
}

TEST(Catalogue, ComparisonNamesWhatAnotherListLacksOrAdds) {
  std::vector<std::string_view> names;
  for (const CatalogueEntry &entry : command_catalogue())
    names.push_back(entry.name);
  EXPECT_TRUE(compare_with_catalogue(names).empty());

  names.erase(std::find(names.begin(), names.end(), "kb_pick"));
  names.push_back("kb-pick");
  CatalogueDifference difference = compare_with_catalogue(names);
  EXPECT_EQ(difference.missing, std::vector<std::string_view>{"kb_pick"});
  EXPECT_EQ(difference.extra, std::vector<std::string_view>{"kb-pick"});
}

// Each name dispatches with an empty payload: an at-once command has answered on this thread
// before dispatch returns, a task answers later from a runtime thread.
TEST(Dispatch, EveryCatalogueNameAnswersAsItsKindSays) {
  auto host = std::make_shared<FakeHost>();
  // The fake never runs posted tasks, so a command that would have an overlay built finds it.
  host->windows.push_back("quicktodo");
  for (const CatalogueEntry &entry : command_catalogue()) {
    SCOPED_TRACE(std::string(entry.name));
    auto [call, slot] = make_call(std::string(entry.name), host);
    ASSERT_TRUE(dispatch_command(std::move(call)));
    if (!runs_as_task(entry.kind)) {
      ASSERT_TRUE(slot->has_answer());
    }
    std::optional<Answer> answer = slot->wait();
    ASSERT_TRUE(answer.has_value());
    if (runs_as_task(entry.kind)) {
      EXPECT_NE(slot->thread, std::this_thread::get_id());
    } else {
      EXPECT_EQ(slot->thread, std::this_thread::get_id());
    }
  }
}

TEST(Dispatch, RefusesNamesOutsideTheCatalogueWithoutAnswering) {
  const std::vector<std::string> names = {
      "",
      "kb_lis",                     // 6 bytes
      "install_downloaded_updates", // 26 bytes
      "List_mics",
      "LIST_MICS",
      "list_mics ",
      " list_mics",
      "list-mics",
      "xlist_mics",
      "list_mic",
      std::string("list_mics\0", 10),
  };
  auto host = std::make_shared<FakeHost>();
  for (const std::string &name : names) {
    auto [call, slot] = make_call(name, host);
    EXPECT_FALSE(dispatch_command(std::move(call))) << name;
    EXPECT_FALSE(slot->has_answer()) << name;
  }
}

TEST(Dispatch, SharedNoOpAnswersNullWithAnyPayload) {
  auto host = std::make_shared<FakeHost>();
  for (const char *name : {"allow_todo_digest", "open_login_items"}) {
    for (Json payload : {Json::object(), Json("x"), Json::array({1, 2, 3})}) {
      auto [call, slot] = make_call(name, std::move(payload), host);
      ASSERT_TRUE(dispatch_command(std::move(call)));
      ASSERT_TRUE(slot->has_answer());
      EXPECT_TRUE(slot->answer->ok);
      EXPECT_EQ(slot->answer->json, "null");
    }
  }
}

// The shell keeps a handle to the reply and answers an unknown name itself.
TEST(Dispatch, ShellRejectsAReleasedUnknownCallThroughItsKeptReply) {
  auto [call, slot] = make_call("delete_everything", std::make_shared<FakeHost>());
  Reply kept = call.reply.share();
  ASSERT_FALSE(dispatch_command(std::move(call)));
  EXPECT_FALSE(kept.answered());
  kept.reject(Json(unknown_command_error("delete_everything")).dump());
  kept.resolve("null"); // a second answer is dropped
  ASSERT_TRUE(slot->has_answer());
  EXPECT_FALSE(slot->answer->ok);
  EXPECT_EQ(slot->answer->json, R"("unknown command delete_everything")");
}

} // namespace
} // namespace tessaly::commands
