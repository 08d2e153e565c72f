// URL parts the shell decides on, and the asset protocol over the real embedded front end.
#include "src/shell/assets.h"
#include "src/shell/front_end.h"
#include "src/shell/parsed_url.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <set>

namespace tessaly::shell {
namespace {

TEST(ParseUrl, SchemeUserHostAndPath) {
  struct Case {
    const char *text;
    bool ok;
    const char *scheme;
    const char *user;
    const char *host;
    const char *path;
  } cases[] = {
      {"tessaly://localhost/index.html", true, "tessaly", "", "localhost", "/index.html"},
      {"HTTPS://Tessaly.LocalHost:8080/a?b#c", true, "https", "", "tessaly.localhost", "/a?b#c"},
      {"http://bob:secret@tessaly.localhost/", true, "http", "bob", "tessaly.localhost", "/"},
      {"http://:secret@tessaly.localhost/", true, "http", "", "tessaly.localhost", "/"},
      {"tessaly://localhost#/todos", true, "tessaly", "", "localhost", "#/todos"},
      {"about:blank", true, "about", "", "", ""},
      {"https://[::1]:80/", true, "https", "", "[::1]", "/"},
      {"brevant://auth/callback?code=1", true, "brevant", "", "auth", "/callback?code=1"},
      {"no scheme", false, "", "", "", ""},
      {"1http://x/", false, "", "", "", ""},
      {":x", false, "", "", "", ""},
  };
  for (const Case &c : cases) {
    const auto url = parse_url(c.text);
    ASSERT_EQ(url.has_value(), c.ok) << c.text;
    if (!url) continue;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->user, c.user) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
  }
}

// Where a reading by hand and libcurl's could differ (credentials, case, ports, IPv6 hosts,
// slashes, schemes without an authority), only the embedded front end is ours; a text that is no
// URL is not.
TEST(LocalFilePath, OnlyLocalFileUrisDecodeToPaths) {
  struct Case {
    const char *uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/ana/My%20Plan.pdf", "/home/ana/My Plan.pdf"},
      {"file://localhost/tmp/a.md", "/tmp/a.md"},
      {"file:///tmp/caf%C3%A9.txt", "/tmp/caf\xC3\xA9.txt"},
      {"file://server/share/a.pdf", std::nullopt}, // another machine's file
      {"https://example.com/a.pdf", std::nullopt},
      {"file:///tmp/a%2Fb.pdf", std::nullopt}, // a slash the URI did not name
      {"file:///tmp/a%2fb.pdf", std::nullopt},
      {"file:///tmp/a%00.pdf", std::nullopt},
      {"file:///tmp/a%4.pdf", std::nullopt},
      {"file:a.pdf", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(local_file_path(c.uri), c.path) << c.uri;
}

TEST(ParseUrl, FrontEndOnlyWhereEveryReadingAgrees) {
  struct Case {
    const char *text;
    bool front_end;
  } cases[] = {
      {"TESSALY://LocalHost:8080/x", true},
      {"tessaly://localhost#@evil/", true},
      {"tessaly://localhost?@evil/", true},
      {"tessaly://a@localhost/", false},
      {"tessaly://localhost@evil/", false},
      {"tessaly://localhost:99@evil/", false},
      {"tessaly://evil\\@localhost/", false},
      {"tessaly://localhost%2F@evil/", false},
      {"tessaly://localhost:abc/", false},
      {"tessaly://localhost:99999/", false},
      {"tessaly://local host/", false},
      {"tessaly://[::1]/", false},
      {"tessaly://localhost./", false},
      {"tessaly:/localhost/", false},
      {"tessaly:///localhost/", false},
      {"tessaly:localhost", false},
      {"javascript://localhost/%0Aalert(1)", false},
      {"javascript:alert(1)", false},
  };
  for (const Case &c : cases) {
    const auto url = parse_url(c.text);
    EXPECT_EQ(url && is_front_end_url(*url), c.front_end) << c.text;
  }
  const auto credentials = parse_url("http://a@b");
  ASSERT_TRUE(credentials);
  EXPECT_EQ(credentials->user, "a");
  EXPECT_EQ(credentials->host, "b");
  EXPECT_EQ(credentials->path, "");
}

// The build names its files by content ("/assets/index-1a2b3c.js"): find the one of a kind.
std::string built_key(std::string_view extension) {
  const std::filesystem::path assets = testing::source_dir() / "frontend" / "dist" / "assets";
  for (const auto &entry : std::filesystem::directory_iterator(assets))
    if (entry.path().extension() == extension) return "/assets/" + entry.path().filename().string();
  return "";
}

class Assets : public ::testing::Test {
protected:
  void SetUp() override {
    auto built = config::build_app_context(embedded_front_end());
    ASSERT_TRUE(built) << built.error().message;
    context_ = std::make_unique<config::ShellContext>(std::move(*built));
  }
  std::unique_ptr<config::ShellContext> context_;
};

TEST_F(Assets, EveryFileOfTheDistFolderIsEmbeddedSortedAndDecompresses) {
  const std::filesystem::path dist = testing::source_dir() / "frontend" / "dist";
  std::vector<std::string> keys;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    const std::string key = "/" + std::filesystem::relative(entry.path(), dist).generic_string();
    keys.push_back(key);
    const AssetResponse r = serve_asset(*context_, key);
    EXPECT_EQ(r.status, 200) << key;
    EXPECT_EQ(r.body, testing::read_file(entry.path())) << key;
  }
  std::sort(keys.begin(), keys.end());
  const auto files = context_->assets->files;
  ASSERT_EQ(files.size(), keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(files[i].key, keys[i]);
}

TEST_F(Assets, EntryPageTypesPolicyAndMisses) {
  const std::string script = built_key(".js"), style = built_key(".css");
  ASSERT_FALSE(script.empty() || style.empty());
  // `key`: the file whose policy the answer carries (the entry page's has its inline script).
  struct Case {
    std::string path;
    int status;
    const char *type;
    std::string key;
  } cases[] = {
      {"/", 200, "text/html", "/index.html"},
      {"/index.html?x=1#top", 200, "text/html", "/index.html"},
      {script, 200, "text/javascript", script},
      {style, 200, "text/css", style},
      {"/assets/missing.js", 404, "text/plain", "/assets/missing.js"},
      {"/../index.html", 404, "text/plain", "/../index.html"},
  };
  const std::string entry_policy = page_policy(*context_, "/index.html");
  for (const Case &c : cases) {
    const AssetResponse r = serve_asset(*context_, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    EXPECT_EQ(r.csp, page_policy(*context_, c.key)) << c.path;
    if (c.key != "/index.html") {
      EXPECT_NE(r.csp, entry_policy) << c.path;
    }
  }
  EXPECT_EQ(content_type_for("/fonts/a.woff2"), "font/woff2");
  EXPECT_EQ(content_type_for("/app-icon.png"), "image/png");
  EXPECT_EQ(content_type_for("/x.unknown"), "application/octet-stream");
}

// The page asks for its text fonts with itself, in the mode the style sheet's own requests use
// (a preload without "crossorigin" is fetched twice), and for no file that is not there.
TEST_F(Assets, TheEntryPagePreloadsEachFontOfItsStyleSheet) {
  const std::string page = serve_asset(*context_, "/").body;
  const std::string style = serve_asset(*context_, built_key(".css")).body;
  const auto all = [](const std::string &text, const std::regex &pattern) {
    std::set<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
      found.insert((*it)[1]);
    return found;
  };
  const std::set<std::string> used = all(style, std::regex(R"(url\((/fonts/[^)]+\.woff2)\))"));
  ASSERT_FALSE(used.empty()) << style;
  const std::regex preload(
      R"re(<link rel="preload" href="([^"]+)" as="font" type="font/woff2" crossorigin="">)re");
  EXPECT_EQ(all(page, preload), used) << page;
  for (const std::string &font : used) {
    const AssetResponse r = serve_asset(*context_, font);
    EXPECT_EQ(r.status, 200) << font;
    EXPECT_EQ(r.content_type, "font/woff2") << font;
  }
}

TEST_F(Assets, ScriptHashesGoIntoScriptSrcAndStyleSrcStaysAsWritten) {
  const auto hashes = context_->assets->script_hashes;
  ASSERT_EQ(hashes.size(), 1u); // frontend/dist has one script
  EXPECT_EQ(hashes[0].size(), 53u);
  EXPECT_TRUE(hashes[0].starts_with("'sha256-") && hashes[0].ends_with("'"));
  // The entry page has one inline script, the one that starts the page; its hash is the page's.
  ASSERT_EQ(context_->assets->page_hashes.size(), 1u);
  EXPECT_EQ(context_->assets->page_hashes[0].page, "/index.html");
  ASSERT_EQ(context_->assets->page_hashes[0].hashes.size(), 1u);
  const std::string inline_hash(context_->assets->page_hashes[0].hashes[0]);
  const std::string policy = serve_asset(*context_, "/").csp;
  EXPECT_NE(policy.find("script-src 'self' " + std::string(hashes[0]) + " " + inline_hash + ";"),
            std::string::npos)
      << policy;
  EXPECT_NE(policy.find("; style-src 'self' 'unsafe-inline'; "), std::string::npos);
  // Scripts run only by hash: nothing inline unhashed, nothing evaluated.
  const std::string script_src = policy.substr(policy.find("script-src"));
  EXPECT_EQ(script_src.substr(0, script_src.find(';')).find("unsafe"), std::string::npos);
}

std::string sha256_source(const std::string &text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  unsigned char encoded[64] = {};
  const int length = EVP_EncodeBlock(encoded, digest, static_cast<int>(size));
  return "'sha256-" + std::string(reinterpret_cast<const char *>(encoded), length) + "'";
}

TEST_F(Assets, ScriptHashesAreTheSha256OfTheScriptAndOfThePagesInlineScript) {
  const std::filesystem::path dist = testing::source_dir() / "frontend" / "dist";
  const std::string script = testing::read_file(dist / built_key(".js").substr(1));
  EXPECT_EQ(context_->assets->script_hashes[0], sha256_source(script));
  const std::string page = testing::read_file(dist / "index.html");
  const std::size_t open = page.find("<script>");
  ASSERT_NE(open, std::string::npos) << page;
  const std::size_t body = open + std::string_view("<script>").size();
  const std::string inline_script = page.substr(body, page.find("</script>", body) - body);
  ASSERT_FALSE(context_->assets->page_hashes.empty());
  ASSERT_FALSE(context_->assets->page_hashes[0].hashes.empty());
  EXPECT_EQ(context_->assets->page_hashes[0].hashes[0], sha256_source(inline_script));
}

// A view given the entry page with its load finds the policy as the head's first element, the
// same text the scheme sends as a header; anything but an embedded page is loaded the usual way.
TEST_F(Assets, TheEntryPageCarriesItsPolicyWhenGivenWithTheLoad) {
  const AssetResponse served = serve_asset(*context_, "/index.html");
  const std::optional<std::string> page = page_with_policy(*context_, "/index.html?x=1");
  ASSERT_TRUE(page);
  const std::string meta =
      "<head><meta http-equiv=\"Content-Security-Policy\" content=\"" + served.csp + "\">";
  ASSERT_NE(page->find(meta), std::string::npos) << *page;
  std::string without = *page;
  without.erase(without.find(meta) + 6, meta.size() - 6);
  EXPECT_EQ(without, served.body);
  for (const std::string &other : {built_key(".js"), built_key(".css"), std::string("/none.html")})
    EXPECT_FALSE(page_with_policy(*context_, other)) << other;
}

TEST_F(Assets, DamagedCompressedFileIsAServerError) {
  const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0xff};
  const config::EmbeddedFile files[] = {{"/index.html", junk}};
  config::ShellContext context;
  context.assets =
      std::make_unique<const config::EmbeddedFrontEnd>(config::EmbeddedFrontEnd{files, {}, {}});
  const AssetResponse r = serve_asset(context, "/index.html");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.content_type, "text/plain");
}

} // namespace
} // namespace tessaly::shell
