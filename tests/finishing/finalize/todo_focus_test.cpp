// The to-do focus pass against the loopback cloud: which to-dos are sent, which picks are kept
// with their reasons, what a failure leaves in place, and the announcement after every pass.
#include "src/finishing/finalize/todo_focus.h"

#include "src/finishing/finalize/ask.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/save_outputs.h"
#include "src/store/todos/suggestions.h"
#include "tests/finishing/finalize/fixture.h"
#include "tests/support/time_zone.h"

#include <nlohmann/json.hpp>

#include <map>

namespace tessaly::finishing {
namespace {

using testing::answer;
using testing::FinishingFixture;

// Adds the announce hook to the base fixture and helpers that write to-dos and read the stored
// picks back. `announced` is filled under events_mutex, like the base's events.
struct FocusPass : FinishingFixture {
  std::vector<std::string> announced;
  // Keyed by text, so a test has to give each to-do its own text. Looking up an unknown text
  // yields id 0 instead of failing.
  std::map<std::string, std::int64_t> id_of; // to-do text -> id

  void SetUp() override {
    // This override hides the base version from the test runner, so it has to be called here;
    // without it the finisher has no store and no client.
    FinishingFixture::SetUp();
    finisher->announce = [this](std::string_view event) {
      std::lock_guard lock(events_mutex);
      announced.emplace_back(event);
    };
  }

  // A note written in `mode` whose outputs hold one to-do per (text, owner).
  void note_with_todos(const std::string &mode,
                       const std::vector<std::pair<std::string, std::string>> &todos) {
    // cloud_note takes the store's lock itself, so it runs before the lock below.
    const auto note = cloud_note(1, 10'000, mode);
    store::NoteOutput output{.title = "Plan", .type = "meeting"};
    for (const auto &[text, owner] : todos)
      output.action_items.push_back({.text = text, .owner = owner});
    auto locked = store->lock();
    // Saving the outputs is what creates the to-do rows, one for each action item, which the loop
    // below then finds by text.
    ASSERT_TRUE(store::save_note_output(locked.db(), note, output, "m", 1));
    for (const auto &[text, owner] : todos) {
      auto id = locked.db().query_value<std::int64_t>("SELECT id FROM todos WHERE text = ?1", text);
      ASSERT_TRUE(id) << text;
      id_of[text] = *id;
    }
  }

  // The open focus suggestions as (to-do text, reason), oldest first.
  std::vector<std::pair<std::string, std::string>> open_focus() {
    auto locked = store->lock();
    // Ordered by id, so the picks appear in the order they were stored and a test can check that
    // too.
    auto rows = locked.db().query(
        "SELECT t.text, s.reason FROM todo_suggestions s JOIN todos t ON t.id = s.todo_id "
        "WHERE s.kind = 'focus' AND s.status = 'open' ORDER BY s.id");
    EXPECT_TRUE(rows);
    std::vector<std::pair<std::string, std::string>> out;
    // An error while stepping ends the loop like the last row does, and a failed query gives an
    // empty list besides the failed expectation.
    while (rows && rows->step().value_or(false))
      out.emplace_back(rows->get<std::string>(0).value(), rows->get<std::string>(1).value());
    return out;
  }

  // Ids are written as given, so a test can also pick a to-do that was never sent.
  std::string reply_picking(const std::vector<std::pair<std::int64_t, std::string>> &picks) {
    auto list = nlohmann::ordered_json::array();
    for (const auto &[id, reason] : picks)
      list.push_back({{"id", id}, {"reason", reason}});
    return nlohmann::ordered_json{{"focus", list}}.dump();
  }
};

using Texts = std::vector<std::pair<std::string, std::string>>;

TEST_F(FocusPass, SendsOnlyOwnToDosAndKeepsAtMostThreePicks) {
  tessaly::testing::ScopedTimeZone zone("XXX-14"); // a day ahead of UTC at the fixture's clock
  // The owner is compared without outer blanks and without regard to case, but as a whole: " ME "
  // and "mE" are the user, "me and Dana" and "meself" are not.
  note_with_todos("cloud", {{"Book the room", " ME "},
                            {"Send the deck", "mE"},
                            {"Call the printer", "me"},
                            {"Write the plan", "me"},
                            {"Review together", "me and Dana"},
                            {"Dana's task", "Dana"},
                            {"Merely mine?", "meself"}});
  // The owner matches here, but the note was not written in cloud mode, so this to-do must stay
  // out of the request.
  note_with_todos("local_only", {{"Heard only", "me"}});
  const auto room = id_of["Book the room"], deck = id_of["Send the deck"],
             printer = id_of["Call the printer"], plan = id_of["Write the plan"];
  // Dana's to-do was not sent, so its pick is dropped and takes up none of the three places. The
  // room counts twice, the deck is third, and the printer, though valid, comes too late.
  cloud.reply("POST", std::string(kAskPath),
              answer(reply_picking({{room, "Due soonest"},
                                    {id_of["Dana's task"], "Not sent"},
                                    {room, "Again"},
                                    {deck, "Blocks others"},
                                    {printer, "Past the third"}})));

  ASSERT_TRUE(refresh_todo_focus_pass(*finisher));

  const auto sent = cloud.requests_to(std::string(kAskPath));
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("X-Note-Id"), "0");
  const auto body = nlohmann::ordered_json::parse(sent[0].body);
  std::vector<std::string> keys;
  for (const auto &[key, _] : body.items())
    keys.push_back(key);
  // The ordered parser keeps the keys as they were sent, so this checks their order as well as
  // that there are no others.
  EXPECT_EQ(keys, (std::vector<std::string>{"focus", "today", "todos"}));
  EXPECT_EQ(body["focus"], true);
  // The fixture's clock reads 22:13 UTC on 14 November; 14 hours ahead it is 12:13 on the 15th.
  // The request has to carry the local day.
  EXPECT_EQ(body["today"], "2023-11-15");
  std::set<std::int64_t> ids;
  for (const auto &record : body["todos"])
    ids.insert(record["id"].get<std::int64_t>());
  // Compared as a set, since the order of the records does not matter here. The plan is sent
  // although the reply does not pick it.
  EXPECT_EQ(ids, (std::set<std::int64_t>{room, deck, printer, plan}));

  EXPECT_EQ(open_focus(), (Texts{{"Book the room", "Due soonest"},
                                 {"Book the room", "Again"},
                                 {"Send the deck", "Blocks others"}}));
  EXPECT_EQ(announced, std::vector<std::string>{"todo_suggestions_changed"});

  // A later pass replaces the open set; a pick the user dismissed is not stored again.
  {
    auto locked = store->lock();
    // The deck has a single focus suggestion at this point, so its to-do id is enough to find it.
    auto deck_pick = locked.db().query_value<std::int64_t>(
        "SELECT id FROM todo_suggestions WHERE todo_id = ?1 AND kind = 'focus'", deck);
    ASSERT_TRUE(deck_pick);
    ASSERT_TRUE(store::todos::dismiss_suggestion(locked.db(), *deck_pick));
  }
  cloud.reply("POST", std::string(kAskPath),
              answer(reply_picking({{deck, "Still blocking"}, {plan, "Quick win"}})));
  ASSERT_TRUE(refresh_todo_focus_pass(*finisher));
  // The deck was picked again but had been dismissed, so only the plan is stored, and the room's
  // two picks from the first pass are gone.
  EXPECT_EQ(open_focus(), (Texts{{"Write the plan", "Quick win"}}));

  // An empty list is a valid answer: the pass succeeds and clears the open picks, whereas a
  // malformed reply leaves them in place.
  cloud.reply("POST", std::string(kAskPath), answer(R"({"focus":[]})"));
  ASSERT_TRUE(refresh_todo_focus_pass(*finisher));
  EXPECT_EQ(open_focus(), Texts{});
}

TEST_F(FocusPass, WithoutOwnToDosNothingIsSentAndTheOldPicksGo) {
  note_with_todos("cloud", {{"Book the room", "me"}});
  cloud.reply("POST", std::string(kAskPath),
              answer(reply_picking({{id_of["Book the room"], "Due soonest"}})));
  ASSERT_TRUE(refresh_todo_focus_pass(*finisher));
  ASSERT_EQ(open_focus().size(), 1u);
  {
    auto locked = store->lock();
    // Hands the only to-do to someone else behind the pass's back, so the next pass finds nothing
    // of the user's own.
    ASSERT_TRUE(locked.db().execute("UPDATE todos SET owner = 'Dana'"));
  }

  ASSERT_TRUE(refresh_todo_focus_pass(*finisher));
  // Still the one request of the first pass. The second succeeds without asking the cloud.
  EXPECT_EQ(cloud.requests_to(std::string(kAskPath)).size(), 1u);
  EXPECT_EQ(open_focus(), Texts{});
  // The pass that sent nothing is announced too, since it removed the old pick.
  EXPECT_EQ(announced.size(), 2u);
}

TEST_F(FocusPass, AFailedExchangeKeepsThePicksAndGivesItsText) {
  note_with_todos("cloud", {{"Book the room", "me"}});
  cloud.reply("POST", std::string(kAskPath),
              answer(reply_picking({{id_of["Book the room"], "Due soonest"}})));
  ASSERT_TRUE(refresh_todo_focus_pass(*finisher));
  // The picks of a good first pass. Each failure below is compared with them, so one that cleared
  // or replaced the set would show.
  const Texts before = open_focus();
  ASSERT_EQ(before.size(), 1u);

  struct Case {
    tessaly::testing::ScriptedReply reply;
    std::string text;
  };
  // Both refusals give the session text. A pick without a reason, an id that is not a whole number
  // and a reply without the focus list are all bad replies, even with status 200.
  const std::vector<Case> cases = {
      {answer("{}", 401), std::string(kSessionEnded)},
      {answer("{}", 403), std::string(kSessionEnded)},
      {answer(R"({"focus":[{"id":1}]})"), "bad reply from /v1/notes/ask"},
      {answer(R"({"focus":[{"id":1.5,"reason":"r"}]})"), "bad reply from /v1/notes/ask"},
      {answer(R"({"picks":[]})"), "bad reply from /v1/notes/ask"},
  };
  for (const auto &c : cases) {
    cloud.reply("POST", std::string(kAskPath), c.reply);
    auto got = refresh_todo_focus_pass(*finisher);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message, c.text);
    EXPECT_EQ(open_focus(), before) << c.text;
  }

  // The switch alone stops the pass, with a text of its own, while the server is still there to
  // answer.
  cloud::api::set_cloud_enabled(*api, false);
  auto got = refresh_todo_focus_pass(*finisher);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Cloud is disabled");

  // Also turns Cloud on again, so the error that follows comes from the connection and not from
  // the switch above.
  go_offline();
  got = refresh_todo_focus_pass(*finisher);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "offline");
  EXPECT_EQ(open_focus(), before);
  // One for the good pass, one for each of the five cases, and one each for Cloud off and offline:
  // eight. A failed pass is announced like any other.
  EXPECT_EQ(announced.size(), 1 + cases.size() + 2);

  // Without a token the pass stops before it starts: no event.
  token = tl::unexpected(cloud::api::TokenUnavailable{});
  got = refresh_todo_focus_pass(*finisher);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Not authenticated");
  // The count is still eight, unlike after the failures above.
  EXPECT_EQ(announced.size(), 1 + cases.size() + 2);
}

TEST(FocusReply, ReadsObjectsAndArrays) {
  // The array form goes by position: the outer array is the reply, its first element the list of
  // picks, and each pick an id followed by its reason.
  EXPECT_EQ(read_focus(R"([[[4,"soon"]]])")->focus, (std::vector<Pick>{{4, "soon"}}));
  // In the object form the order of the keys is free, unknown keys are skipped and a negative id
  // is read as it stands.
  EXPECT_EQ(read_focus(R"({"focus":[{"reason":"r","id":-2,"x":0}]})")->focus,
            (std::vector<Pick>{{-2, "r"}}));
  // A key given twice makes the whole reply invalid; neither id is chosen.
  EXPECT_FALSE(read_focus(R"({"focus":[{"id":1,"reason":"r","id":2}]})"));
  // An empty array has no element for the list of picks, which is an error and not an empty list.
  EXPECT_FALSE(read_focus(R"([])"));
}

} // namespace
} // namespace tessaly::finishing
