// The meetings list is written as text straight from its rows; the line a client reads must be
// the one the tree writer gives for the same values, byte for byte, whatever the titles and
// project names hold.
#include "src/mcp/dispatcher.h"
#include "src/mcp/format.h"
#include "src/store/notes/notes.h"
#include "src/store/notes/schema.h"
#include "tests/mcp/meetings_fixture.h"

#include <gtest/gtest.h>

namespace tessaly::mcp {
namespace {

struct Meeting {
  std::string title;
  std::int64_t started_at;
  std::vector<std::string> projects; // in name order
};

// What the list's line was when each answer was built as a tree and written whole.
std::string line_of_the_tree(const std::vector<std::pair<std::int64_t, Meeting>> &newest_first) {
  Json meetings = Json::array();
  for (const auto &[id, meeting] : newest_first) {
    Json projects = Json::array();
    for (const std::string &name : meeting.projects)
      projects.push_back(name);
    meetings.push_back(Json{{"id", id},
                            {"title", meeting.title},
                            {"date", format_rfc3339(meeting.started_at)},
                            {"duration_s", 0},
                            {"status", "recording"},
                            {"projects", std::move(projects)},
                            {"speakers", 0}});
  }
  const auto dump = [](const Json &value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  const Json text = Json{{"meetings", std::move(meetings)}};
  return dump(mcp_result_response(
      7, Json{{"content", Json::array({Json{{"type", "text"}, {"text", dump(text)}}})},
              {"isError", false}}));
}

TEST(ListedMeetingsText, IsTheLineTheTreeWrites) {
  const std::vector<Meeting> meetings{
      {"Plain title", 1750237200000, {"Alpha"}},
      {"Quote \" and back\\slash", 1750237201500, {"Na\"me", "b\\c"}},
      {"Tab\tnew\nline\x01\x1f and DEL\x7f", 1750237202000, {"ctl\x02"}},
      {"\xC3\x9Cn\xC3\xAF c\xC3\xB6"
       "d\xC3\xA9 \xE2\x9C\x93",
       1750237203000,
       {"\xC3\xBC"}},
      {"bad \xFF\xFE bytes and a cut \xE2\x82", 1750237204000, {}},
      {"far future", 400000000000000, {"x", "y"}}, // past year 9999: no date
  };
  testing::MeetingsFixture fixture;
  std::filesystem::remove(fixture.paths.notes_db);
  std::vector<std::pair<std::int64_t, Meeting>> stored;
  {
    auto db = store::open_notes_db(fixture.paths.notes_db.string());
    ASSERT_TRUE(db) << db.error().message;
    std::int64_t project = 0;
    for (const Meeting &meeting : meetings) {
      auto id = store::insert_note(*db, meeting.title, meeting.started_at);
      ASSERT_TRUE(id) << id.error().message;
      for (const std::string &name : meeting.projects) {
        ASSERT_TRUE(db->execute("INSERT INTO projects (id, name, created_at) VALUES (?1, ?2, 0)",
                                ++project, name));
        ASSERT_TRUE(db->execute("INSERT INTO note_projects (note_id, project_id) VALUES (?1, ?2)",
                                *id, project));
      }
      stored.insert(stored.begin(), {*id, meeting});
    }
  }

  McpSession session(fixture.paths);
  const std::string request =
      R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"list_meetings","arguments":{"limit":50}}})";
  EXPECT_EQ(mcp_reply_line(session, request), line_of_the_tree(stored));

  // A project name that is not UTF-8 cannot be read back from its list, as before.
  {
    auto db = store::open_notes_db(fixture.paths.notes_db.string());
    ASSERT_TRUE(db) << db.error().message;
    ASSERT_TRUE(db->execute("UPDATE projects SET name = CAST(X'62616420FF' AS TEXT) WHERE id = 1"));
  }
  const auto refused = handle_mcp_message(session, request);
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["result"],
            (Json{{"content", Json::array({Json{{"type", "text"},
                                                {"text", "Couldn't read your meetings: "
                                                         "unreadable project names"}}})},
                  {"isError", true}}));
}

} // namespace
} // namespace tessaly::mcp
