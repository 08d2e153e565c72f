// Reading URLs: the parts as written, and the texts libcurl alone would read as more than they
// say.
#include "src/common/net/url_reader.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// The scheme is lowered but the host keeps its case, and the user comes without the password. The
// path has its dot segments resolved, so /x/../callback becomes /callback.
TEST(ReadUrl, PartsAsWritten) {
  struct Case {
    const char *text;
    const char *scheme, *user, *host, *port, *path, *rest;
    // Optional, because a URL ending in a bare "?" has an empty query, which differs from having
    // none.
    std::optional<std::string> query, fragment;
  } cases[] = {
      {"http://a@b", "http", "a", "b", "", "/", "", {}, {}},
      {"HTTPS://Bob:pw@Example.COM:8443/a/b?x=1#top", "https", "Bob", "Example.COM", "8443", "/a/b",
       "/a/b?x=1#top", "x=1", "top"},
      {"https://[::1]:80/", "https", "", "[::1]", "80", "/", "/", {}, {}},
      {"tessaly://localhost#/todos", "tessaly", "", "localhost", "", "/", "#/todos", {}, "/todos"},
      {"tessaly://localhost/?", "tessaly", "", "localhost", "", "/", "/?", "", {}},
      {"file:///etc/passwd", "file", "", "", "", "/etc/passwd", "/etc/passwd", {}, {}},
      {"brevant://auth/x/../callback", "brevant", "", "auth", "", "/callback", "/callback", {}, {}},
  };
  for (const Case &c : cases) {
    const auto url = parse_url(c.text);
    ASSERT_TRUE(url) << c.text << ": " << url.error().text;
    EXPECT_TRUE(url->has_authority) << c.text;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->user, c.user) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
    EXPECT_EQ(url->port, c.port) << c.text;
    EXPECT_EQ(url->path, c.path) << c.text;
    EXPECT_EQ(url->rest, c.rest) << c.text;
    EXPECT_EQ(url->query, c.query) << c.text;
    EXPECT_EQ(url->fragment, c.fragment) << c.text;
  }
}

// libcurl alone takes "x:/h" and "x:///h" for the host "h" and "1x" for a scheme.
TEST(ReadUrl, RefusesWhatTheTextDoesNotSay) {
  // An empty host passes for the file scheme in the test above but not for tessaly. The later
  // texts fail on a port that is not a number, a bracket left open and a bare space.
  for (const char *text :
       {"tessaly:/localhost/", "tessaly:///localhost/", "http:////x/", "1http://x/", "no scheme",
        ":x", "about:blank", "tessaly://localhost:abc/", "tessaly://[::1/", "http://x/a b", ""})
    EXPECT_FALSE(parse_url(text)) << text;
}

TEST(ReadUrl, Options) {
  // The option admits a URL with no "//" after the scheme. The scheme is still lowered, and what
  // follows the colon is handed over untouched in rest.
  const auto opaque = parse_url("JavaScript:alert(1)", {.without_authority = true});
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->scheme, "javascript");
  EXPECT_FALSE(opaque->has_authority);
  EXPECT_EQ(opaque->rest, "alert(1)");
  EXPECT_EQ(opaque->host, "");
  // The option does not loosen the rule for the scheme itself, which must begin with a letter.
  EXPECT_FALSE(parse_url("1x:y", {.without_authority = true}));

  // By default this path would be resolved to /b; the option keeps it as written in both path and
  // rest.
  const auto kept = parse_url("tessaly://localhost/a/../b", {.keep_dot_segments = true});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->path, "/a/../b");
  EXPECT_EQ(kept->rest, "/a/../b");

  // With any_scheme off, a well-formed URL is still refused when its scheme is not a known one;
  // http is.
  const auto unknown = parse_url("foo://x/", {.any_scheme = false});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text, "Unsupported URL scheme");
  EXPECT_TRUE(parse_url("http://localhost:5173", {.any_scheme = false}));
}

// Plain http is a download address only to this machine, however the host is written.
TEST(DownloadAddress, HttpsOrLoopback) {
  // Scheme and host are compared without regard to case, and the whole 127.x.x.x range counts as
  // this machine, not just 127.0.0.1.
  for (const char *text :
       {"https://downloads.tessaly.app/x.zip", "HTTPS://Downloads.Tessaly.App/x",
        "http://127.0.0.1:8080/x", "http://127.9.8.7/x", "http://LocalHost/x", "http://[::1]:99/x"})
    EXPECT_TRUE(is_download_address(text)) << text;
  for (const char *text :
       {"http://downloads.tessaly.app/x.zip", "http://128.0.0.1/x", "http://127.0.0.1.example/x",
        "http://localhost.example/x", "http://[::2]/x", "http://10.0.0.1/x", "ftp://127.0.0.1/x",
        "file:///tmp/x.zip", "https:///x", "127.0.0.1/x", ""})
    EXPECT_FALSE(is_download_address(text)) << text;
}

} // namespace
} // namespace tessaly
