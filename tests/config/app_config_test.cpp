// The built-in configuration: the main window, the content security policy, package details.
#include "src/config/context.h"

#include <gtest/gtest.h>

namespace tessaly::config {
namespace {

TEST(AppConfiguration, MainWindowIsTheOnlyDeclaredWindow) {
  const AppConfiguration c = app_configuration();
  EXPECT_EQ(c.product_name, "Tessaly");
  EXPECT_EQ(c.version, "1.5.5");
  // Stops the test here if the list is empty, since windows[0] is read next.
  ASSERT_EQ(c.windows.size(), 1u);
  const WindowSettings &w = c.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Tessaly");
  EXPECT_EQ(std::pair(w.width, w.height), std::pair(960, 800));
  EXPECT_EQ(w.min_width, 500);
  EXPECT_EQ(w.min_height, 400);
  EXPECT_FALSE(w.max_width || w.max_height);
  EXPECT_TRUE(w.transparent && w.decorations && w.shadow && w.visible && w.resizable);
  EXPECT_FALSE(w.zoom_hotkeys);
  EXPECT_FALSE(c.with_global_object);
  EXPECT_EQ(c.security.dangerous_disable_asset_csp_modification,
            std::vector<std::string>{"style-src"});
}

TEST(AppConfiguration, PluginsSection) {
  const AppConfiguration c = app_configuration();
  // Compares the serialized text, so key order and spacing count as well as the values.
  EXPECT_EQ(c.plugins.dump(),
            R"({"deep-link":{"desktop":{"schemes":["brevant"]}},"updater":{"endpoints":[")" +
                std::string(kDownloadsHost) + R"(/update-manifest.json"],"pubkey":")" +
                c.updater.pubkey + R"("}})");
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
  EXPECT_TRUE(c.updater.endpoints.at(0).starts_with("https://"));
}

TEST(ContentSecurityPolicy, DirectivesInOrderWithScriptHashesAfterSelf) {
  const std::string policy = content_security_policy();
  // Only the beginning and the end are fixed here. The sources that follow in connect-src may
  // change without touching this test.
  EXPECT_TRUE(policy.starts_with("default-src 'self'; script-src 'self'; style-src 'self' "
                                 "'unsafe-inline'; font-src 'self' data:; img-src 'self' data: "
                                 "blob:; connect-src 'self' ipc: http://ipc.localhost "))
      << policy;
  EXPECT_TRUE(policy.ends_with(
      "; frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'none'"));
  // The hashes keep the order they are given in and stay inside script-src, before the semicolon
  // that ends it.
  const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
  EXPECT_NE(content_security_policy(hashes).find("; script-src 'self' 'sha256-a' 'sha256-b'; "),
            std::string::npos);
}

TEST(SemVer, ParsesAndRefuses) {
  struct Case {
    const char *text;
    bool ok;
  } cases[] = {{"1.5.5", true},  {"0.0.0", true},    {"2.0.0-rc.1+7", true},
               {"1.5", false},   {"1.5.5.1", false}, {"01.5.5", false},
               {"1.x.5", false}, {"1.5.5-", false},  {"", false}};
  for (const Case &c : cases)
    EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
  // The hyphen starts the pre-release part and the plus sign the build part: "rc.1" and "7", both
  // without their separators.
  EXPECT_EQ(*parse_semver("2.0.0-rc.1+7"), (SemVer{2, 0, 0, "rc.1", "7"}));
}

TEST(ShellContextAssembly, PackageIconAndAssets) {
  const std::uint8_t bytes[] = {1, 2, 3};
  // Both files share the same bytes because only the keys matter to the lookups below.
  const EmbeddedFile files[] = {{"/a.js", bytes}, {"/index.html", bytes}};
  auto context = build_app_context({.files = files, .script_hashes = {}, .page_hashes = {}});
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_EQ(context->package.name, "Tessaly");
  EXPECT_EQ(context->package.package_name, "brevant-desktop");
  EXPECT_EQ(context->package.version, (SemVer{1, 5, 5, "", ""}));
  ASSERT_NE(context->default_window_icon, nullptr);
  EXPECT_EQ(context->default_window_icon->size(), 1024u);
  // Index 3 is the fourth byte of the first pixel, its alpha value.
  EXPECT_EQ((*context->default_window_icon)[3], 0) << "corners are transparent";
  ASSERT_NE(context->assets->find("/index.html"), nullptr);
  // A missing asset is a null pointer, not an error, so callers have to test the result before
  // they use it. Keys include the leading slash.
  EXPECT_EQ(context->assets->find("/nope"), nullptr);
  EXPECT_EQ(context->assets->find("/a.js")->key, "/a.js");
}

} // namespace
} // namespace tessaly::config
