// The display-free part of the desktop start-up: plugins in their order, the navigation guard,
// the window-event handler and the context built on its own thread.
#include "src/app/app_host.h"
#include "src/app/nav_guard.h"
#include "src/app/startup.h"
#include "src/common/log.h"
#include "src/shell/front_end.h"
#include "src/shell/headless_shell.h"

#include <gtest/gtest.h>

namespace tessaly::app {
namespace {

TEST(DesktopStartup, RegistersThePluginsInOrder) {
  const shell::ShellBuilder builder =
      make_shell_builder(app::make_command_handler(std::make_shared<app::AppHost>()));
  EXPECT_EQ(
      builder.plugin_names(),
      (std::vector<std::string>{"single-instance", "nav-guard", "deep-link", "global-shortcut",
                                "store", "updater", "dialog", "autostart"}));
  EXPECT_TRUE(builder.plugins[0].on_second_instance);
  EXPECT_TRUE(builder.plugins[1].on_navigation);
  EXPECT_TRUE(builder.command_handler && builder.window_event_handler);
}

TEST(NavigationGuard, AllowsOnlyTheFrontEndAndTheBlankPage) {
  struct Case {
    const char *url;
    bool allowed;
  } cases[] = {
      {"about:blank", true},
      {"about:blank#x", false},
      {"about:blank?x", false},
      {"about:srcdoc", false},
      {"about://blank", false},
      {"tessaly://localhost/index.html", true},
      {"tessaly://localhost:99/any/path?q=1#f", true},
      {"TESSALY://LOCALHOST/", true},
      {"tessaly://user@localhost/", false},
      {"tessaly://user:pw@localhost/", false},
      {"tessaly://:pw@localhost/", true},
      {"tessaly://elsewhere/", false},
      // Any local server answers for "*.localhost"; only the custom scheme is the front end.
      {"http://tessaly.localhost/", false},
      {"https://tessaly.localhost:8443/x#y", false},
      {"http://tessaly.localhost:5173/index.html", false},
      {"https://user@tessaly.localhost/", false},
      {"ftp://tessaly.localhost/", false},
      {"https://tessaly.localhost.example.com/", false},
      {"https://example.com/", false},
      {"http://localhost/", false},
      {"brevant://auth/callback", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
  };
  for (const Case &c : cases) {
    const auto url = shell::parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(allow_navigation({"main", *url}), c.allowed) << c.url;
  }
}

class CapturedLog : public LogSink {
public:
  void write(const LogRecord &r) override { lines.push_back(std::string(r.message)); }
  std::vector<std::string> lines;
};

TEST(NavigationGuard, LogsOnlyTheScheme) {
  auto sink = std::make_shared<CapturedLog>();
  auto previous = set_log_sink(sink);
  const auto url = shell::parse_url("https://user:secret@example.com/private?token=1");
  EXPECT_FALSE(allow_navigation({"main", *url}));
  EXPECT_FALSE(allow_navigation({"main", *shell::parse_url("mailto:someone@example.com")}));
  set_log_sink(previous);
  EXPECT_EQ(sink->lines,
            (std::vector<std::string>{"navigation refused: https", "navigation refused: mailto"}));
}

TEST(DesktopStartup, ContextOnTheBigStackAndClosingOnlyHides) {
  auto context = build_context_on_big_stack(shell::embedded_front_end());
  ASSERT_TRUE(context) << context.error().message;
  EXPECT_NE(context->assets->find("/index.html"), nullptr);
  shell::HeadlessShell app(
      make_shell_builder(app::make_command_handler(std::make_shared<app::AppHost>())),
      std::move(*context));
  ASSERT_TRUE(app.start());
  EXPECT_FALSE(app.invoke_from("main", "list_notes"));
  ASSERT_TRUE(app.close_window("main"));
  ASSERT_TRUE(app.window("main"));
  EXPECT_FALSE(app.window("main")->visible);
}

} // namespace
} // namespace tessaly::app
