// The permission catalogue and the window table, checked as tables against the commands and
// windows the application declares.
#include "src/config/context.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tessaly::config {
namespace {

// Sets the window label alone and leaves the other fields at their defaults. The developer tools
// test shows that such a source can be granted a command.
CallSource from(std::string window) {
  CallSource source;
  source.window = std::move(window);
  return source;
}

TEST(AppPermissionGroup, AllowsThenDeniesEveryCommandInByteOrder) {
  ASSERT_TRUE(std::is_sorted(kAppCommands.begin(), kAppCommands.end()));
  const PermissionGroup group = app_permission_group();
  EXPECT_FALSE(group.default_set.has_value());
  EXPECT_TRUE(group.permission_sets.empty());
  ASSERT_EQ(group.permissions.size(), 2 * kAppCommands.size());

  // One iterator walks the group in step with both loops, so the group must list the allow-
  // entries first and then the deny- entries, each run in the order of kAppCommands. The size
  // check above keeps the iterator inside the group.
  auto it = group.permissions.begin();
  for (const std::string_view prefix : {"allow-", "deny-"}) {
    for (std::string_view command : kAppCommands) {
      const CommandPermission &p = it->second;
      EXPECT_EQ(it->first, std::string(prefix) + permission_suffix(command));
      EXPECT_EQ(p.identifier, it->first);
      // A permission names its command on one side only: the allow- form leaves denied empty, and
      // the deny- form leaves allowed empty.
      const std::vector<std::string> one{std::string(command)};
      EXPECT_EQ(p.allowed, prefix == "allow-" ? one : std::vector<std::string>{});
      EXPECT_EQ(p.denied, prefix == "deny-" ? one : std::vector<std::string>{});
      EXPECT_FALSE(p.description || p.scope.allow || p.scope.deny || p.platforms || p.version);
      ++it;
    }
  }
}

TEST(AppPermissionGroup, IdentifiersReplaceEveryUnderscore) {
  const PermissionGroup group = app_permission_group();
  for (const char *id : {"allow-set-dictation-builtin-mic", "deny-set-dictation-builtin-mic",
                         "allow-allow-todo-digest", "deny-allow-todo-digest"})
    EXPECT_TRUE(group.permissions.contains(id)) << id;
}

TEST(PermissionCatalogue, GroupsInKeyOrderWithTheirSizes) {
  struct Case {
    const char *key;
    std::size_t permissions;
    // Number of entries in the default set. A 0 has two meanings: "__app-acl__" has no default
    // set, while "global-shortcut" has one that is empty.
    std::size_t default_size;
  } cases[] = {
      {"__app-acl__", 356, 0}, {"autostart", 6, 3},     {"core", 0, 9},
      {"core:app", 28, 7},     {"core:event", 8, 4},    {"core:image", 10, 5},
      {"core:menu", 44, 22},   {"core:path", 16, 8},    {"core:resources", 2, 1},
      {"core:tray", 22, 11},   {"core:webview", 36, 4}, {"core:window", 152, 26},
      {"deep-link", 8, 1},     {"dialog", 10, 3},       {"global-shortcut", 10, 0},
      {"store", 28, 14},       {"updater", 8, 4},
  };
  const PermissionCatalogue catalogue = permission_catalogue();
  // Fatal on a mismatch, because the loop advances the catalogue's iterator once per case and
  // would otherwise run past its end.
  ASSERT_EQ(catalogue.size(), std::size(cases));
  auto it = catalogue.begin();
  for (const Case &c : cases) {
    EXPECT_EQ(it->first, c.key);
    EXPECT_EQ(it->second.permissions.size(), c.permissions) << c.key;
    const auto &set = it->second.default_set;
    if (it->first == "__app-acl__") {
      EXPECT_FALSE(set.has_value());
    } else {
      ASSERT_TRUE(set.has_value()) << c.key;
      EXPECT_EQ(set->identifier, "default");
      EXPECT_EQ(set->permissions.size(), c.default_size) << c.key;
    }
    ++it;
  }
}

TEST(PermissionCatalogue, DefaultSetsKeepTheirOwnOrderAndDialogAliasesOpenMessage) {
  const PermissionCatalogue catalogue = permission_catalogue();
  // The default set begins with "allow-resolve-directory" although "allow-basename" comes first
  // among the permissions: the set keeps its written order and is not sorted.
  EXPECT_EQ(catalogue.at("core:path").default_set->permissions.front(), "allow-resolve-directory");
  EXPECT_EQ(catalogue.at("core:path").permissions.begin()->first, "allow-basename");
  EXPECT_EQ(catalogue.at("core").default_set->permissions.front(), "core:path:default");
  EXPECT_EQ(catalogue.at("dialog").default_set->permissions,
            (std::vector<std::string>{"allow-message", "allow-save", "allow-open"}));
  const auto &dialog = catalogue.at("dialog").permissions;
  // Three identifiers lead to one command, so granting "allow-ask" or "allow-confirm" lets the
  // window call "message".
  for (const char *id : {"allow-ask", "allow-confirm", "allow-message"})
    EXPECT_EQ(dialog.at(id).allowed, std::vector<std::string>{"message"}) << id;
  for (const char *id : {"deny-ask", "deny-confirm", "deny-message"})
    EXPECT_EQ(dialog.at(id).denied, std::vector<std::string>{"message"}) << id;
  // No shell identifier collides with the application's, and each permission names one command.
  const auto &app = catalogue.at("__app-acl__").permissions;
  for (const auto &[key, group] : catalogue) {
    for (const auto &[id, p] : group.permissions) {
      // Adding both lists also rules out a permission that allows one command and denies another.
      EXPECT_EQ(p.allowed.size() + p.denied.size(), 1u) << key << " " << id;
      if (key != "__app-acl__") {
        EXPECT_FALSE(app.contains(id)) << id;
      }
    }
  }
}

// Builds a new context for each test, with no embedded files and without developer tools.
// authority() returns a reference into that context, so it must not be kept beyond the test.
class WindowTable : public ::testing::Test {
protected:
  void SetUp() override {
    auto built = build_app_context({});
    // A fatal failure in SetUp makes the framework skip the test body, so context_ is not used
    // while null.
    ASSERT_TRUE(built) << built.error().message;
    context_ = std::make_unique<ShellContext>(std::move(*built));
  }
  const AccessAuthority &authority() const { return context_->authority; }
  // Asks as a webview that has the same label as its window. With local false the call comes from
  // a web page's address instead of the application's own pages.
  bool allowed(const std::string &command, const std::string &window, bool local = true) const {
    return authority()
        .resolve_access(command, CallSource{.window = window,
                                            .webview = window,
                                            .local = local,
                                            .url = local ? "" : "https://example.com/"})
        .has_value();
  }
  std::unique_ptr<ShellContext> context_;
};

TEST_F(WindowTable, HoldsEveryAppCommandAndTheMainWindowsShellCommands) {
  const WindowPermissionTable &table = authority().allowed;
  // 291 keys are the 113 plugin commands counted below plus the application's 178.
  EXPECT_EQ(table.size(), 291u);
  std::size_t shell = 0;
  for (const auto &[key, grants] : table) {
    EXPECT_FALSE(grants.empty());
    if (key.starts_with("plugin:")) ++shell;
  }
  EXPECT_EQ(shell, 113u);
  for (std::string_view command : kAppCommands) {
    EXPECT_TRUE(table.contains(std::string(command))) << command;
    EXPECT_TRUE(allowed(std::string(command), "main")) << command;
  }
  // Two separate grants cover this command, so a key can hold more than one.
  EXPECT_EQ(table.at("plugin:store|get").size(), 2u);
  // With no deny entries, "list_todos" is refused to "quicktodo" for want of a grant and not
  // because something forbids it.
  EXPECT_TRUE(authority().denied.empty());
  EXPECT_TRUE(authority().command_scopes.empty());
  EXPECT_TRUE(authority().global_scopes.empty());
}

TEST_F(WindowTable, OverlaysCallOnlyTheirFewCommands) {
  std::map<std::string, std::set<std::string>> callable;
  // Tries each key of the table for each window label and collects what is granted. Commands that
  // are not in the table are not tried here.
  for (const auto &[key, grants] : authority().allowed)
    for (std::string_view window : kWindowLabels)
      if (allowed(key, std::string(window))) callable[std::string(window)].insert(key);
  const std::set<std::string> events = {"plugin:event|emit", "plugin:event|emit_to",
                                        "plugin:event|listen", "plugin:event|unlisten"};
  // Works on a copy, so the extras of one window do not end up in the set expected for the next.
  auto with = [&](std::initializer_list<const char *> extra) {
    std::set<std::string> s = events;
    for (const char *e : extra)
      s.insert(e);
    return s;
  };
  EXPECT_EQ(callable["quicktodo"], with({"add_todo", "hide_quick_todo"}));
  EXPECT_EQ(callable["voicebar"], with({"copy_unpasted"}));
  EXPECT_EQ(callable["callbanner"], events);
  EXPECT_EQ(callable["polishchanges"], events);
  // Everything in the table but the web inspector, which a release build refuses.
  EXPECT_EQ(callable["main"].size(), 290u);
  EXPECT_FALSE(callable["main"].contains(std::string(kDevToolsCommand)));
}

// Neighbouring rows change one thing at a time. "hide_call_banner" is refused to "callbanner" and
// allowed to "main"; "plugin:event|listen" is refused to "main" only because the call is not
// local. The window may be hidden but not closed by its own page.
TEST_F(WindowTable, AccessDecisions) {
  struct Case {
    const char *command;
    const char *window;
    bool local;
    bool allowed;
  } cases[] = {
      {"add_todo", "quicktodo", true, true},
      {"list_todos", "quicktodo", true, false},
      {"copy_unpasted", "voicebar", true, true},
      {"paste_dictation", "voicebar", true, false},
      {"hide_call_banner", "callbanner", true, false},
      {"hide_call_banner", "main", true, true},
      {"plugin:store|get", "voicebar", true, false},
      {"plugin:store|set", "quicktodo", true, false},
      {"plugin:store|get", "main", true, true},
      {"plugin:event|emit", "settings", true, false},
      {"plugin:event|listen", "main", false, false},
      {"list_notes", "main", false, false},
      {"plugin:window|set_size", "main", true, true},
      {"plugin:window|hide", "main", true, true},
      {"plugin:window|close", "main", true, false},
      {"plugin:window|start_dragging", "main", true, false},
      {"plugin:dialog|open", "main", true, false},
      {"plugin:updater|check", "main", true, false},
      {"plugin:global-shortcut|register_all", "main", true, false},
      {"plugin:global-shortcut|register", "main", true, true},
      {"no_such_command", "main", true, false},
      {"plugin:app|set_app_theme", "main", true, true},
      {"plugin:app|app_hide", "main", true, false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(allowed(c.command, c.window, c.local), c.allowed) << c.command << " " << c.window;
  // These four are the shared minimum of the labels in kWindowLabels. "settings" is refused
  // "plugin:event|emit" above, so it cannot be one of those labels.
  for (std::string_view window : kWindowLabels)
    for (const char *e : {"plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen",
                          "plugin:event|unlisten"})
      EXPECT_TRUE(allowed(e, std::string(window))) << e << " " << window;
}

TEST_F(WindowTable, RefusalTextNamesTheCommand) {
  const auto refused = authority().resolve_access("list_todos", from("quicktodo"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Command list_todos not allowed by ACL");
}

TEST_F(WindowTable, DeveloperToolsOnlyInADevelopmentBuild) {
  // The fixture's context was built without the flag. The second one differs only in that
  // argument, so the flag alone decides.
  EXPECT_FALSE(allowed(std::string(kDevToolsCommand), "main"));
  auto dev = build_app_context({}, /*developer_tools=*/true);
  ASSERT_TRUE(dev);
  EXPECT_TRUE(dev->authority.resolve_access(kDevToolsCommand, from("main")));
}

TEST(WindowCapabilities, AnUnknownPermissionOrBadPatternFailsTheBuild) {
  const PermissionCatalogue catalogue = permission_catalogue();
  // No group of the catalogue is called "x".
  EXPECT_FALSE(resolve_capabilities(catalogue, {{.window = "main", .permissions = {"x:allow-y"}}}));
  // The bracket is never closed. The permission list is empty, so only the pattern can make this
  // one fail.
  EXPECT_FALSE(resolve_capabilities(catalogue, {{.window = "ma[in", .permissions = {}}}));
  EXPECT_FALSE(
      resolve_capabilities(catalogue, {{.window = "main", .permissions = {"allow-nothing"}}}));
}

TEST(LabelPattern, GlobsMatchLabels) {
  auto star = compile_label_pattern("over*");
  ASSERT_TRUE(star);
  EXPECT_TRUE(star->matches("overlay"));
  EXPECT_FALSE(star->matches("main"));
  auto literal = compile_label_pattern("main");
  ASSERT_TRUE(literal);
  // A pattern without wildcards has to match the whole label; a shared beginning is not enough.
  EXPECT_FALSE(literal->matches("main2"));
}

} // namespace
} // namespace tessaly::config
