// One tool server session over many calls, while the desktop program and the user change the
// files under it: every call answers from the files as they are at that moment.
#include "src/mcp/session.h"

#include "src/mcp/tools.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/schema.h"
#include "tests/mcp/meetings_fixture.h"

#include <gtest/gtest.h>

namespace tessaly::mcp {
namespace {

namespace fs = std::filesystem;

// A clock a minute ahead: every file the test writes looks long settled, so the session keeps
// what it read unless the file's identity says otherwise.
timespec a_minute_ahead() {
  timespec now = wall_clock_now();
  now.tv_sec += 60;
  return now;
}

class ToolServerSession : public ::testing::Test {
protected:
  testing::MeetingsFixture fixture;

  // The titles list_meetings gives, or the text of its failure.
  static std::vector<std::string> titles(McpSession &session) {
    const ToolOutcome outcome = call_mcp_tool(session, "list_meetings", Json::object());
    if (const auto *failed = std::get_if<ToolFailed>(&outcome)) return {failed->text};
    const ToolDone &done = std::get<ToolDone>(outcome);
    const Json value = done.text.empty() ? done.value : Json::parse(done.text);
    std::vector<std::string> out;
    for (const Json &meeting : value["meetings"])
      out.push_back(meeting["title"]);
    return out;
  }

  // A meetings file of its own beside the fixture's, with one meeting.
  fs::path other_file(const std::string &name, const std::string &title) const {
    const fs::path file = fixture.dir.path() / name;
    auto db = store::open_notes_db(file.string());
    if (!db) {
      ADD_FAILURE() << db.error().message;
      return file;
    }
    EXPECT_TRUE(store::insert_note(*db, title, 1750237200000));
    return file;
  }
};

using Titles = std::vector<std::string>;
const Titles kFixtureTitles{"Budget review", "Weekly sync two", "Weekly sync"};
const std::string kNoMeetings = "Tessaly has no meetings on this computer yet.";

TEST_F(ToolServerSession, AnswersFromTheMeetingsFileAsItIsNow) {
  McpSession session(fixture.paths, a_minute_ahead);
  EXPECT_EQ(titles(session), kFixtureTitles);

  // A backup renamed into place: another file at the same path.
  fs::rename(other_file("restored.db", "Restored"), fixture.paths.notes_db);
  EXPECT_EQ(titles(session), Titles{"Restored"});

  // A backup copied over the file itself: the same file with other content.
  fs::copy_file(other_file("copied.db", "Copied in place"), fixture.paths.notes_db,
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(titles(session), Titles{"Copied in place"});

  fs::remove(fixture.paths.notes_db);
  EXPECT_EQ(titles(session), Titles{kNoMeetings});
  EXPECT_FALSE(fs::exists(fixture.paths.notes_db)) << "the tools never create the file";

  fs::rename(other_file("back.db", "Back again"), fixture.paths.notes_db);
  EXPECT_EQ(titles(session), Titles{"Back again"});
}

TEST_F(ToolServerSession, TheSwitchIsReadAsTheSettingsAreNow) {
  struct Case {
    const char *settings; // nullptr: no settings file
    bool answered;
  } cases[] = {
      {R"({"aiAppsEnabled":false})", false},
      // Written again at once, at the same length: its times may not have moved.
      {R"({"aiAppsEnabled": true})", true},
      {nullptr, false},
      {R"({"aiAppsEnabled": true})", true},
      {"not json", false},
  };
  for (WallClock clock : {wall_clock_now, a_minute_ahead}) {
    McpSession session(fixture.paths, clock);
    EXPECT_EQ(titles(session), kFixtureTitles);
    for (const Case &c : cases) {
      if (c.settings)
        fixture.set_ai_apps(c.settings);
      else
        fs::remove(fixture.paths.settings);
      EXPECT_EQ(titles(session), c.answered ? kFixtureTitles : Titles{kSwitchOffText})
          << (c.settings ? c.settings : "no settings file");
    }
    fixture.set_ai_apps(R"({"aiAppsEnabled": true})");
  }
}

// Between calls the session holds no read of the file: the desktop program's checkpoint (after
// a wipe, the one that takes deleted text out of the log) goes through, even after calls whose
// statements stopped before their last row.
TEST_F(ToolServerSession, HoldsNothingOpenBetweenCalls) {
  McpSession session(fixture.paths, a_minute_ahead);
  auto desktop = store::open_notes_db(fixture.paths.notes_db.string());
  ASSERT_TRUE(desktop) << desktop.error().message;
  ASSERT_TRUE(desktop->set_busy_timeout(0));
  const std::pair<const char *, Json> calls[] = {
      {"search_meetings", {{"query", "zebra"}}},
      {"get_meeting", {{"id", fixture.budget}, {"include_transcript", true}}},
      {"list_meetings", {{"limit", 1}}},
      {"list_todos", {{"limit", 1}}},
  };
  for (const auto &[tool, arguments] : calls) {
    const ToolOutcome outcome = call_mcp_tool(session, tool, arguments);
    ASSERT_TRUE(std::holds_alternative<ToolDone>(outcome)) << tool;
    ASSERT_TRUE(
        desktop->execute("UPDATE notes SET title = title || '.' WHERE id = ?1", fixture.sync_a));
    auto busy = desktop->query_value<std::int64_t>("PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(busy) << busy.error().message;
    EXPECT_EQ(*busy, 0) << "after " << tool;
  }
}

} // namespace
} // namespace tessaly::mcp
