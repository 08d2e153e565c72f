// The store plugin as the pages reach it: through the shell's access check and the
// "plugin:store|..." calls, on real files in a temporary data folder, sharing one store with
// the native side.
#include "src/app/app_host.h"
#include "src/app/startup.h"
#include "src/app/store_plugin.h"
#include "src/common/paths.h"
#include "src/shell/headless_shell.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::app {
namespace {

using tessaly::testing::read_file;
using tessaly::testing::ScopedDataFolders;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;

struct Fixture {
  TempDir dir;
  ScopedDataFolders folders{dir.path()};
  std::shared_ptr<AppHost> host = std::make_shared<AppHost>();
  std::unique_ptr<shell::HeadlessShell> shell;
  std::filesystem::path roaming = roaming_data_dir().value();

  Fixture() {
    auto context = config::build_app_context({});
    EXPECT_TRUE(context);
    shell = std::make_unique<shell::HeadlessShell>(
        make_shell_builder(make_command_handler(host), host), std::move(*context));
  }
  Result<Json> page(std::string command, Json args, std::string_view window = "main") {
    return shell->invoke_from(window, "plugin:store|" + command, std::move(args));
  }
  std::uint32_t load(std::string_view path = "settings.json") {
    auto rid = page("load", {{"path", path}, {"options", {{"autoSave", 100}}}});
    EXPECT_TRUE(rid && rid->is_number_unsigned()) << (rid ? rid->dump() : rid.error().message);
    return rid && rid->is_number_unsigned() ? rid->get<std::uint32_t>() : 0;
  }
};

TEST(StorePlugin, ThePageAndTheNativeSideShareOneSettingsStoreThatSavesItself) {
  Fixture f;
  write_file(f.roaming / "settings.json", R"({"appearance": "light", "historyDays": 7})");
  auto native = open_settings_store(f.host->states());
  ASSERT_TRUE(native) << native.error().message;
  const std::uint32_t rid = f.load();
  EXPECT_EQ(f.load("./settings.json"), rid) << "one store per file";
  EXPECT_EQ(f.page("get_store", {{"path", "settings.json"}}), Json(rid));

  EXPECT_EQ(f.page("get", {{"rid", rid}, {"key", "appearance"}}),
            Json::parse(R"(["light", true])"));
  EXPECT_EQ(f.page("get", {{"rid", rid}, {"key", "snippets"}}), Json::parse("[null, false]"));

  const std::uint64_t saves = (*native)->wait_for_save_after(0, std::chrono::milliseconds(0));
  ASSERT_TRUE(f.page("set", {{"rid", rid}, {"key", "appearance"}, {"value", "dark"}}));
  EXPECT_EQ((*native)->get("appearance"), Json("dark")) << "the native side sees the page's write";
  (*native)->set("showInDock", false);
  EXPECT_EQ(f.page("has", {{"rid", rid}, {"key", "showInDock"}}), Json(true));
  EXPECT_EQ(f.page("length", {{"rid", rid}}), Json(3));
  EXPECT_EQ(f.page("keys", {{"rid", rid}}),
            Json::parse(R"(["appearance", "historyDays", "showInDock"])"));
  EXPECT_EQ(f.page("entries", {{"rid", rid}}),
            Json::parse(R"([["appearance", "dark"], ["historyDays", 7], ["showInDock", false]])"));
  EXPECT_EQ(f.page("values", {{"rid", rid}}), Json::parse(R"(["dark", 7, false])"));

  // No explicit save: the automatic one writes the file.
  EXPECT_GT((*native)->wait_for_save_after(saves, std::chrono::seconds(10)), saves);
  EXPECT_EQ(Json::parse(read_file(f.roaming / "settings.json")),
            Json::parse(R"({"appearance": "dark", "historyDays": 7, "showInDock": false})"));

  EXPECT_EQ(f.page("delete", {{"rid", rid}, {"key", "historyDays"}}), Json(true));
  EXPECT_EQ(f.page("delete", {{"rid", rid}, {"key", "historyDays"}}), Json(false));
  ASSERT_TRUE(f.page("save", {{"rid", rid}}));
  EXPECT_EQ(Json::parse(read_file(f.roaming / "settings.json")),
            Json::parse(R"({"appearance": "dark", "showInDock": false})"));

  // Reload drops what was not saved; clear empties the store.
  ASSERT_TRUE(f.page("set", {{"rid", rid}, {"key", "keepAudio"}, {"value", true}}));
  ASSERT_TRUE(f.page("reload", {{"rid", rid}}));
  EXPECT_EQ(f.page("has", {{"rid", rid}, {"key", "keepAudio"}}), Json(false));
  ASSERT_TRUE(f.page("clear", {{"rid", rid}}));
  EXPECT_EQ((*native)->size(), 0u);
}

TEST(StorePlugin, RefusesPathsOutsideTheDataFolderBadCallsAndOtherWindows) {
  Fixture f;
  write_file(f.dir / "outside.json", R"({"secret": 1})");
  for (const char *path :
       {"../outside.json", "a/../../outside.json", "/etc/hostname", "", ".", "sub/"}) {
    auto refused = f.page("load", {{"path", path}});
    EXPECT_FALSE(refused) << path << " opened as " << refused->dump();
  }
  EXPECT_FALSE(f.page("load", {{"path", 7}}));

  const std::uint32_t rid = f.load("sub/other.json");
  EXPECT_NE(rid, 0u);
  EXPECT_EQ(f.page("get_store", {{"path", "never.json"}}), Json());
  for (const auto &[command, args] : std::vector<std::pair<std::string, Json>>{
           {"get", {{"rid", rid + 1}, {"key", "a"}}},
           {"get", {{"rid", "1"}, {"key", "a"}}},
           {"get", {{"rid", rid}}},
           {"set", {{"rid", rid}, {"key", 3}, {"value", 1}}},
           {"compact", {{"rid", rid}}},
       })
    EXPECT_FALSE(f.page(command, args)) << command << " " << args.dump();

  // Only the main window's pages use the store.
  EXPECT_FALSE(f.page("get", {{"rid", rid}, {"key", "a"}}, "voicebar"));
  EXPECT_FALSE(f.page("set", {{"rid", rid}, {"key", "a"}, {"value", 1}}, "quicktodo"));
  EXPECT_FALSE(std::filesystem::exists(f.roaming / "sub" / "other.json")) << "nothing was set";
}

TEST(StorePlugin, AFileThatIsNotOneObjectIsRefusedAndLeftAlone) {
  Fixture f;
  write_file(f.roaming / "settings.json", "[1, 2]");
  auto refused = f.page("load", {{"path", "settings.json"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("does not hold a JSON object"), std::string::npos)
      << refused.error().message;
  EXPECT_FALSE(open_settings_store(f.host->states()));
  EXPECT_EQ(read_file(f.roaming / "settings.json"), "[1, 2]");
}

} // namespace
} // namespace tessaly::app
