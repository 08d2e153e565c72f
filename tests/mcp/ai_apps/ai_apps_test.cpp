/*
 * Exercises how Tessaly's own server entry is added to, removed from and reported in the MCP
 * configuration files of two applications, and how an install is handed to an opener. The fixture
 * points the data folders at a temporary directory, so the calls work on real files that each test
 * lays out first. Most tests then read the disk again, checking content, key order, links and
 * backups as well as the returned value. Refusals are compared by their full message, and the file
 * must come out of them unchanged.
 */
#include "src/mcp/ai_apps/ai_apps.h"

#include "src/platform/fake/fake_opener.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tessaly::mcp::ai_apps {
namespace {

namespace fs = std::filesystem;
using tessaly::testing::read_file;
using tessaly::testing::write_file;

// GoogleTest builds a new fixture for each test, so every test starts with neither application's
// folder present and has to create what it needs.
class AiApps : public ::testing::Test {
protected:
  // Must stay declared before folders, which is initialised from its path. Members are destroyed
  // in reverse order, so the redirection ends before the directory goes.
  tessaly::testing::TempDir dir;
  tessaly::testing::ScopedDataFolders folders{dir.path()};

  fs::path claude_file() const {
    return folders.roaming() / "Claude" / "claude_desktop_config.json";
  }
  fs::path cursor_file() const { return folders.profile() / ".cursor" / "mcp.json"; }

  // Finds backups by their name prefix in the folder of the path given, without following a link
  // to its target. That folder must exist, or the directory iterator throws.
  static std::vector<fs::path> backups_of(const fs::path &file) {
    std::vector<fs::path> found;
    for (const auto &entry : fs::directory_iterator(file.parent_path())) {
      if (entry.path().filename().string().starts_with(file.filename().string() +
                                                       ".tessaly-backup-"))
        found.push_back(entry.path());
    }
    return found;
  }
};

// An unknown path makes value() throw, which fails the calling test.
std::string exe() {
  return own_exe_path().value();
}

TEST_F(AiApps, AddCreatesTheFileWhenOnlyTheFolderExists) {
  // The folder alone makes the application count as installed; without it ai_app_add refuses, as
  // the test of missing applications shows.
  fs::create_directories(claude_file().parent_path());
  auto added = ai_app_add("claude");
  ASSERT_TRUE(added.has_value()) << added.error().message;
  EXPECT_EQ((*added)["path"], claude_file().string());
  // There was no earlier file to save, so the backup is null rather than a path.
  EXPECT_TRUE((*added)["backup"].is_null());
  const Json written = Json::parse(read_file(claude_file()));
  EXPECT_EQ(written,
            (Json{{"mcpServers", {{"tessaly", {{"command", exe()}, {"args", {"--mcp"}}}}}}}));
  EXPECT_EQ((*added)["entry"], written.dump(2));
  EXPECT_TRUE(read_file(claude_file()).ends_with("}\n"));
}

TEST_F(AiApps, AddKeepsEverythingElseInPlaceAndBacksUpFirst) {
  // Starts with a UTF-8 byte order mark and holds an outdated entry between two others, so one
  // write has to deal with the mark, the replacement and the order together.
  const std::string original =
      "\xEF\xBB\xBF{\"theme\": \"dark\", \"mcpServers\": {\"first\": {\"command\": \"a\"}, "
      "\"tessaly\": {\"command\": \"old\"}, \"last\": {\"command\": \"b\", \"env\": {\"KEY\": "
      "\"secret\"}}}, \"zoom\": 1.5}";
  write_file(cursor_file(), original);
  ::chmod(cursor_file().c_str(), 0640);

  ASSERT_TRUE(ai_app_add("cursor").has_value());
  const std::string text = read_file(cursor_file());
  EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
  const Json written = Json::parse(text);
  // Neither expected order is alphabetical: sorted keys would put "mcpServers" before "theme" and
  // "last" before "tessaly". The checks therefore fail if the JSON type sorts its keys, or if the
  // entry is removed and appended instead of replaced in place.
  std::vector<std::string> top, servers;
  for (const auto &[key, _] : written.items())
    top.push_back(key);
  for (const auto &[key, _] : written["mcpServers"].items())
    servers.push_back(key);
  EXPECT_EQ(top, (std::vector<std::string>{"theme", "mcpServers", "zoom"}));
  EXPECT_EQ(servers, (std::vector<std::string>{"first", "tessaly", "last"}));
  EXPECT_EQ(written["mcpServers"]["tessaly"]["command"], exe());
  EXPECT_EQ(written["mcpServers"]["last"]["env"]["KEY"], "secret");

  struct stat info {};
  ::stat(cursor_file().c_str(), &info);
  // The mask drops the file type bits from st_mode and leaves the permissions to compare.
  EXPECT_EQ(info.st_mode & 0777, 0640u) << "the file keeps its permissions";
  const auto backups = backups_of(cursor_file());
  ASSERT_EQ(backups.size(), 1u);
  // The backup is a byte for byte copy, with the mark and the old command that the rewritten file
  // no longer has.
  EXPECT_EQ(read_file(backups[0]), original);
  EXPECT_FALSE(fs::exists(cursor_file().string() + ".tessaly-tmp"));
}

TEST_F(AiApps, TwoWritesInOneSecondKeepBothBackups) {
  write_file(cursor_file(), "{}");
  const Json config{{"mcpServers", Json::object()}};
  // The time stamp is passed in, so both calls are certain to want the same backup name; the
  // second has to pick another instead of overwriting the first.
  auto first = write_ai_app_config(cursor_file(), config, "20250618-093000");
  auto second = write_ai_app_config(cursor_file(), config, "20250618-093000");
  ASSERT_TRUE(first && second);
  // The first star opens the result, the second the backup path inside it, which is there because
  // a file existed before each write.
  EXPECT_NE(**first, **second);
  EXPECT_EQ(backups_of(cursor_file()).size(), 2u);
}

TEST_F(AiApps, FilesThatAreNotOursToFixAreLeftAlone) {
  // The top level has to be an object: "[1, 2]" parses, yet gets the same message as the text that
  // is cut short.
  struct Case {
    std::string content;
    std::string error;
  } cases[] = {
      {"[1, 2]", " isn't valid JSON, so Tessaly left it alone. Fix or remove it, then try again."},
      {"{\"mcpServers\": ",
       " isn't valid JSON, so Tessaly left it alone. Fix or remove it, then try again."},
      {"{\"mcpServers\": []}",
       " has an mcpServers that isn't an object, so Tessaly left it alone."},
  };
  for (const Case &c : cases) {
    write_file(claude_file(), c.content);
    auto added = ai_app_add("claude");
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().message, claude_file().string() + c.error);
    EXPECT_EQ(read_file(claude_file()), c.content);
    EXPECT_TRUE(backups_of(claude_file()).empty());
  }
}

// A path that is there but is no file we can read is reported as such, never read as empty
// or as bad JSON, and nothing is written in its place.
TEST_F(AiApps, APathThatCannotBeReadIsSaidSo) {
  struct Case {
    const char *what;
    // A plain function pointer is enough, since the lambdas capture nothing and get the path as
    // their argument.
    void (*make)(const fs::path &file);
    const char *reason;
  } cases[] = {
      {"a folder", [](const fs::path &file) { fs::create_directories(file); }, "Is a directory"},
      {"a loop of links",
       [](const fs::path &file) {
         // A relative link target is resolved from the link's own folder, so a link to its own
         // file name leads back to itself.
         fs::create_directories(file.parent_path());
         fs::create_symlink(file.filename(), file);
       },
       "Too many levels of symbolic links"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left at the path, as creating the link would fail on an
    // existing folder. remove_all deletes a link itself and does not follow it.
    fs::remove_all(claude_file().parent_path());
    c.make(claude_file());
    const std::string expected = "Couldn't read " + claude_file().string() + ": " + c.reason;
    EXPECT_EQ(ai_app_add("claude").error().message, expected);
    EXPECT_EQ(ai_app_remove("claude").error().message, expected);
    // The status call does not fail on an unreadable path; it lists the application, first in the
    // array, as not added.
    EXPECT_EQ((*ai_apps_status())[0]["added"], false);
    // The link test has to come first: is_directory follows links and would throw on the loop.
    EXPECT_TRUE(fs::is_symlink(claude_file()) || fs::is_directory(claude_file()));
    EXPECT_TRUE(backups_of(claude_file()).empty());
  }
}

// A configuration kept elsewhere and linked into place (a chain of a relative and an absolute
// link here) is changed where it lives; the links stay links.
TEST_F(AiApps, ALinkedConfigurationIsWrittenThroughToItsTarget) {
  const fs::path kept = dir / "dotfiles" / "cursor" / "mcp.json";
  const fs::path hop = dir / "dotfiles" / "current.json";
  write_file(kept, R"({"mcpServers":{"other":{}}})");
  // Resolved from the folder of hop, this relative target means dotfiles/cursor/mcp.json.
  // Resolving it from the working directory or from the folder of cursor_file() would miss the
  // file.
  fs::create_symlink("cursor/mcp.json", hop);
  fs::create_directories(cursor_file().parent_path());
  fs::create_symlink(hop, cursor_file());

  auto added = ai_app_add("cursor");
  ASSERT_TRUE(added.has_value()) << added.error().message;
  EXPECT_TRUE(fs::is_symlink(cursor_file()));
  EXPECT_TRUE(fs::is_symlink(hop));
  EXPECT_EQ(Json::parse(read_file(kept))["mcpServers"]["tessaly"]["command"], exe());
  ASSERT_TRUE((*added)["backup"].is_string());
  EXPECT_EQ(read_file((*added)["backup"].get<std::string>()), R"({"mcpServers":{"other":{}}})");
  // The temporary name is looked for beside the target, where the write took place.
  EXPECT_FALSE(fs::exists(kept.string() + ".tessaly-tmp"));

  EXPECT_EQ(ai_app_remove("cursor").value(), true);
  EXPECT_TRUE(fs::is_symlink(cursor_file()));
  // Compared as parsed JSON, because the rewritten text need not have the spacing of the original.
  EXPECT_EQ(Json::parse(read_file(kept)), Json::parse(R"({"mcpServers":{"other":{}}})"));

  // A link whose target is not there yet: the target is created, the link kept.
  const fs::path fresh = dir / "dotfiles" / "claude.json";
  fs::create_directories(claude_file().parent_path());
  // An existence check follows links and answers no for this one, though something does stand at
  // the path. Replacing it with a plain file would cut the link.
  fs::create_symlink(fresh, claude_file());
  ASSERT_TRUE(ai_app_add("claude").has_value());
  EXPECT_TRUE(fs::is_symlink(claude_file()));
  EXPECT_TRUE(Json::parse(read_file(fresh))["mcpServers"].contains("tessaly"));
}

TEST_F(AiApps, UnknownOrMissingApplications) {
  // Identifiers are matched with their case, so "Claude" is not "claude".
  EXPECT_EQ(ai_app_add("Claude").error().message, "Unknown app: Claude");
  EXPECT_EQ(ai_app_remove("").error().message, "Unknown app: ");
  EXPECT_EQ(ai_app_add("cursor").error().message, "Cursor isn't installed on this computer.");
  platform::fake::FakeOpener opener;
  // The installed check comes before the opener is used, so a refusal opens nothing.
  EXPECT_EQ(ai_app_install("cursor", opener).error().message,
            "Cursor isn't installed. Get it from https://cursor.com.");
  EXPECT_TRUE(opener.opened().empty());
}

// The second case catches an erase that fills the gap with the final element: that would leave
// "last" before "first". An entry with an empty object as its value still counts as present and is
// removed.
TEST_F(AiApps, RemoveKeepsTheOrderOfTheOtherServers) {
  struct Case {
    const char *servers;
    std::vector<std::string> after;
  } cases[] = {
      {R"({"first":{},"tessaly":{},"last":{}})", {"first", "last"}},
      {R"({"tessaly":{},"first":{},"last":{}})", {"first", "last"}},
      {R"({"tessaly":{}})", {}},
  };
  for (const Case &c : cases) {
    write_file(cursor_file(), std::string(R"({"mcpServers":)") + c.servers + "}");
    auto removed = ai_app_remove("cursor");
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(*removed, true);
    const Json written = Json::parse(read_file(cursor_file()));
    std::vector<std::string> names;
    for (const auto &[key, _] : written["mcpServers"].items())
      names.push_back(key);
    EXPECT_EQ(names, c.after) << c.servers;
  }
}

TEST_F(AiApps, RemoveWithNothingToRemoveWritesNothing) {
  // A missing file means there is nothing to remove: the answer is false, not an error, and no
  // file is created.
  EXPECT_EQ(ai_app_remove("claude").value(), false);
  EXPECT_FALSE(fs::exists(claude_file()));
  write_file(claude_file(), R"({"mcpServers":{"other":{}}})");
  EXPECT_EQ(ai_app_remove("claude").value(), false);
  // A write over an existing file leaves a backup, so finding none shows that the file was not
  // rewritten.
  EXPECT_TRUE(backups_of(claude_file()).empty());
}

TEST_F(AiApps, StatusReportsEachApplication) {
  // Text that is not JSON does not fail the whole report; this application is shown as installed
  // but not added.
  write_file(claude_file(), "not json");
  fs::create_directories(folders.roaming() / "Claude" / "Claude Extensions" / "ant.dir.tessaly");
  // The key's presence decides, not its value: even a null entry is reported as added.
  write_file(cursor_file(), R"({"mcpServers":{"tessaly":null}})");
  auto status = ai_apps_status();
  ASSERT_TRUE(status.has_value());
  ASSERT_EQ(status->size(), 2u);
  EXPECT_EQ((*status)[0], (Json{{"app", "claude"},
                                {"name", "Claude Desktop"},
                                {"installed", true},
                                {"added", false},
                                {"extension", true},
                                {"path", claude_file().string()}}));
  EXPECT_EQ((*status)[1], (Json{{"app", "cursor"},
                                {"name", "Cursor"},
                                {"installed", true},
                                {"added", true},
                                {"extension", false},
                                {"path", cursor_file().string()}}));
}

TEST_F(AiApps, InstallHandsTheLinkOrTheBundleToTheOpener) {
  // Both folders are needed for the applications to count as installed, otherwise the opener would
  // not be reached.
  fs::create_directories(cursor_file().parent_path());
  fs::create_directories(claude_file().parent_path());
  platform::fake::FakeOpener opener;
  ASSERT_TRUE(ai_app_install("cursor", opener).has_value());
  ASSERT_TRUE(ai_app_install("claude", opener).has_value());
  const auto opened = opener.opened();
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_TRUE(opened[0].starts_with("cursor://"));
  EXPECT_TRUE(opened[1].ends_with("/Tessaly.mcpb"));
  EXPECT_TRUE(fs::exists(opened[1]));
  // The bundle is written into a folder that the test has to remove itself, together with the
  // file.
  fs::remove_all(fs::path(opened[1]).parent_path());
  EXPECT_FALSE(fs::exists(cursor_file())) << "installing does not touch the configuration";

  // Makes the opener fail from here on. Its technical reason is replaced by a message meant for
  // the user.
  opener.answer(fail("xdg-open failed with status 4"));
  EXPECT_EQ(ai_app_install("cursor", opener).error().message,
            "Couldn't open it. Try Advanced below.");
}

TEST_F(AiApps, SnippetIsThePrettyPrintedEntry) {
  // The snippet is a JSON string whose content is itself JSON text, so it is parsed a second time
  // to reach the entry.
  const Json snippet = ai_apps_snippet().value();
  ASSERT_TRUE(snippet.is_string());
  EXPECT_EQ(Json::parse(snippet.get<std::string>())["mcpServers"]["tessaly"]["args"][0], "--mcp");
}

} // namespace
} // namespace tessaly::mcp::ai_apps
