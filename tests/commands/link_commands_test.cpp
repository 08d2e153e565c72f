// Links and the clipboard through the dispatcher: which links reach the desktop's opener and in
// what form, what the log says of a refused one, and what the copy commands leave on the
// clipboard.
#include "src/commands/dispatch.h"
#include "src/commands/link_commands.h"
#include "src/platform/fake/fake_clipboard.h"
#include "src/platform/fake/fake_opener.h"
#include "tests/commands/fixture.h"
#include "tests/support/log_capture.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

using testing::FakeHost;
using testing::make_call;

// Each instance starts with nothing opened, copied or emitted, so a test can compare whole lists
// without subtracting what an earlier case left.
struct LinkFixture {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<platform::fake::FakeOpener> opener =
      std::make_shared<platform::fake::FakeOpener>();
  std::shared_ptr<platform::fake::FakeDesktopClipboard> clipboard =
      std::make_shared<platform::fake::FakeDesktopClipboard>();

  // The type is spelled out so that the fakes are registered as the interfaces. Deduced from the
  // argument, it would be the fake's own type, and a lookup by interface would find nothing.
  LinkFixture() {
    host->states().manage<platform::SystemOpener>(opener);
    host->states().manage<platform::Clipboard>(clipboard);
  }

  // Waits for the answer in either case, at once or from a task. Without one, value() throws and
  // the test fails.
  Answer run(std::string name, Json arguments) {
    auto test = make_call(std::move(name), Json(std::move(arguments)), host);
    EXPECT_TRUE(dispatch_command(std::move(test.call)));
    return test.slot->wait().value();
  }
};

// Scheme and host are put in lower case, outer spaces are dropped and an empty path becomes "/".
// In a mailto link, fields that would attach a file are removed whatever their case or escaping:
// "%61ttach" decodes to "attach" and goes. "attached" is another name and stays, and so does
// "body=attach=2", since a field's name ends at its first "=".
TEST(LinkCommands, OnlyAllowedSchemesAreOpenedInTheirNormalForm) {
  struct Case {
    const char *link;
    const char *opened; // null: refused
    const char *logged; // what the warning names
  };
  const Case cases[] = {
      {"https://example.com/a/b?x=1&y=2#top", "https://example.com/a/b?x=1&y=2#top", nullptr},
      {"HTTPS://example.com/docs", "https://example.com/docs", nullptr},
      {"  https://example.com  ", "https://example.com/", nullptr},
      {"https://example.com?q=a\\b", "https://example.com/?q=a\\b", nullptr},
      {"mailto:dana@example.com?subject=Notes", "mailto:dana@example.com?subject=Notes", nullptr},
      {"mailto:dana@example.com?attach=/home/dana/.ssh/id_rsa&subject=Hi",
       "mailto:dana@example.com?subject=Hi", nullptr},
      {"MAILTO:dana@example.com?subject=Hi&ATTACHMENT=file:///etc/passwd&%61ttach=x&body=B",
       "mailto:dana@example.com?subject=Hi&body=B", nullptr},
      {"mailto:dana@example.com?attach=a", "mailto:dana@example.com", nullptr},
      {"mailto:?attached=1&body=attach=2", "mailto:?attached=1&body=attach=2", nullptr},
      {"ms-settings:privacy-microphone", "ms-settings:privacy-microphone", nullptr},
      {"http://example.com/", nullptr, "open_url: refused http"},
      {"data:text/html,<b>hi</b>", nullptr, "open_url: refused data"},
      {"file:///etc/passwd", nullptr, "open_url: refused file"},
      {"javascript:alert(1)", nullptr, "open_url: refused javascript"},
      {"example.com", nullptr, "open_url: refused a link with no scheme"},
      {"/relative/path", nullptr, "open_url: refused a link with no scheme"},
      {"https://", nullptr, "open_url: refused https without a host"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.link);
    LinkFixture f;
    // Has to exist before the command runs to catch its warning.
    tessaly::testing::LogCapture log;
    const Answer answer = f.run("open_url", {{"url", c.link}});
    if (c.opened) {
      EXPECT_TRUE(answer.ok) << answer.json;
      EXPECT_EQ(answer.json, "null");
      EXPECT_EQ(f.opener->opened(), std::vector<std::string>{c.opened});
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.json, R"("This link can't be opened")");
      EXPECT_TRUE(f.opener->opened().empty());
      EXPECT_EQ(log.messages(LogLevel::Warn), std::vector<std::string>{c.logged});
      EXPECT_EQ(log.count(c.link), 0u) << "the link itself is not logged";
    }
  }
}

// A browser or mail program that cannot be had is a refusal the page words by its kind, whether
// the handler fails to start (the answer) or fails once started ("open-failed").
TEST(LinkCommands, AHandlerThatCannotStartOrFailsLaterIsToldByItsKind) {
  struct Case {
    const char *link;
    const char *kind;
  };
  for (const Case &c :
       {Case{"https://example.com/", "browser"}, Case{"mailto:?subject=Notes", "mail-program"}}) {
    LinkFixture f;
    // The opener now fails at the start, so the error can still travel in the answer. The message
    // begins the same for both links, even for mail; only `kind` tells them apart.
    f.opener->answer(fail("xdg-open was not found"));
    const Answer answer = f.run("open_url", {{"url", c.link}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(
        Json::parse(answer.json),
        (Json{{"kind", c.kind}, {"message", "Failed to open browser: xdg-open was not found"}}))
        << c.link;

    // Now the start succeeds and the command has already answered when the handler fails. The
    // event is then the only way left to tell the page, and it carries the handler's text without
    // a prefix.
    f.opener->answer({});
    EXPECT_TRUE(f.run("open_url", {{"url", c.link}}).ok);
    f.opener->fail_started(Error{"xdg-open failed with status 4"});
    std::lock_guard lock(f.host->mutex);
    ASSERT_EQ(f.host->events.size(), 1u) << c.link;
    EXPECT_EQ(f.host->events[0].event, "open-failed");
    EXPECT_EQ(f.host->events[0].payload,
              (Json{{"kind", c.kind}, {"message", "xdg-open failed with status 4"}}));
  }
  LinkFixture f;
  // A call without "url" is refused.
  EXPECT_FALSE(f.run("open_url", Json::object()).ok);
}

TEST(LinkCommands, CopiesAreOrdinaryEntriesAndAFailureKeepsWhatWasThere) {
  LinkFixture f;
  EXPECT_EQ(f.run("copy_text", {{"text", "Thanks, I will send it."}}).json, "null");
  EXPECT_EQ(std::get<std::string>(f.clipboard->content()), "Thanks, I will send it.");
  EXPECT_FALSE(f.clipboard->marked()); // clipboard managers keep it like any copy
  // After a plain copy there is no HTML at all, which differs from the empty HTML further down: an
  // empty string given to "copy_rich" is stored as it is.
  EXPECT_EQ(f.clipboard->html(), std::nullopt);

  EXPECT_EQ(f.run("copy_rich", {{"html", "<b>Notes</b>"}, {"text", "Notes"}}).json, "null");
  EXPECT_EQ(std::get<std::string>(f.clipboard->content()), "Notes");
  EXPECT_EQ(f.clipboard->html(), "<b>Notes</b>");
  EXPECT_EQ(f.run("copy_rich", {{"html", ""}, {"text", "Plain"}}).json, "null");
  EXPECT_EQ(f.clipboard->html(), "");

  // Just one write fails. The clipboard must still hold "Plain" from the copy before, and the
  // error text reaches the page unchanged.
  f.clipboard->fail_writes(1, "another program holds the clipboard");
  const Answer refused = f.run("copy_text", {{"text", "lost?"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, R"("another program holds the clipboard")");
  EXPECT_EQ(std::get<std::string>(f.clipboard->content()), "Plain");
  // The scripted failure is used up by now, so this refusal comes from the missing "html"
  // argument.
  EXPECT_FALSE(f.run("copy_rich", {{"text", "no html"}}).ok);
}

} // namespace
} // namespace tessaly::commands
