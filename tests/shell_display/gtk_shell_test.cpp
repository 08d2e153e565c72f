// The real shell under a display (Xvfb in the suite): the main window from the configuration,
// the page from the executable under its content security policy, invoke with the access
// check, the navigation guard, and events both ways. Screenshots go to the build folder.
#include "src/app/startup.h"
#include "src/common/app_identity.h"
#include "src/shell/front_end.h"
#include "src/shell/gtk_shell.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using shell::GtkShell;
using shell::Json;

// Generous: the machine may be busy, and the first page load starts WebKit's processes.
constexpr auto kWait = 60s;

struct Recorded {
  std::mutex mutex;
  std::vector<std::string> commands;
  std::vector<std::string> navigations;
  std::vector<shell::PageEvent> page_events;
};

Result<Json> evaluate(GtkShell &shell, std::string_view label, std::string_view body) {
  std::optional<Result<Json>> out;
  shell.evaluate(label, body, [&](Result<Json> r) { out = std::move(r); });
  if (!shell.pump_until([&] { return out.has_value(); }, kWait)) return fail("script timed out");
  return std::move(*out);
}

// Waits until the page's script value is true (it is re-read after each evaluation).
bool wait_for_page(GtkShell &shell, std::string_view label, std::string_view condition) {
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  const std::string body = "return Boolean(" + std::string(condition) + ");";
  while (std::chrono::steady_clock::now() < deadline) {
    auto value = evaluate(shell, label, body);
    if (value && *value == Json(true)) return true;
    // Let the page make progress before asking again.
    bool idle = false;
    shell.post([&idle] { idle = true; });
    shell.pump_until([&] { return idle; }, 1s);
  }
  return false;
}

config::WindowSettings overlay(std::string label) {
  config::WindowSettings w;
  w.label = std::move(label);
  w.page = "index.html";
  w.width = 520;
  w.height = 96;
  w.visible = true;
  return w;
}

TEST(GtkShell, ServesThePageChecksCallsAndDeliversEvents) {
  // WebKit's sandbox cannot start as root (CI containers); never set outside tests.
  if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);

  auto recorded = std::make_shared<Recorded>();
  shell::ShellBuilder builder = make_shell_builder(
      [recorded](shell::Shell &s, shell::InvokeRequest request, shell::Reply reply) {
        {
          std::lock_guard lock(recorded->mutex);
          recorded->commands.push_back(request.command + "@" + request.window);
        }
        // A stand-in for the application's commands: the page's call and its answer are what
        // this test follows, not the commands behind it.
        (void)s;
        if (request.command == "health_check")
          reply.resolve({{"ok", true}, {"version", kProductVersion}});
        else
          reply.reject(fmt::format("command {} not found", request.command));
      });
  builder.plugins.insert(builder.plugins.begin(),
                         shell::Plugin{.name = "recorder",
                                       .on_navigation =
                                           [recorded](const shell::NavigationRequest &r) {
                                             std::lock_guard lock(recorded->mutex);
                                             recorded->navigations.push_back(r.url.text);
                                             return true;
                                           },
                                       .on_second_instance = {}});
  auto context = build_context_on_big_stack(shell::embedded_front_end());
  ASSERT_TRUE(context) << context.error().message;
  auto built = GtkShell::build(std::move(builder), std::move(*context));
  if (!built)
    GTEST_SKIP() << "no X display for the shell (" << built.error().message
                 << "); run the suite with xvfb-run";
  GtkShell &app = **built;
  ASSERT_TRUE(app.start());

  // The main window from the configuration, its page from the executable.
  ASSERT_TRUE(wait_for_page(app, "main", "window.tessalyPage && window.tessalyPage.health"));
  auto state = app.window_state("main");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->width, 960);
  EXPECT_EQ(state->height, 800);
  EXPECT_EQ(state->title, "Tessaly");
  EXPECT_EQ(state->uri, "tessaly://localhost/index.html");
  EXPECT_EQ(evaluate(app, "main", "return document.getElementById('product').textContent;"),
            Json("Tessaly"));

  // The taskbar entry and the dark preference, which the page's colour scheme follows.
  EXPECT_TRUE(state->in_taskbar);
  ASSERT_TRUE(app.set_taskbar_entry("main", false));
  EXPECT_FALSE(app.window_state("main")->in_taskbar);
  EXPECT_FALSE(app.set_taskbar_entry("nowhere", false));
  const bool desktop_dark = app.prefers_dark();
  app.set_theme(shell::Theme::Dark);
  EXPECT_TRUE(app.prefers_dark());
  EXPECT_TRUE(wait_for_page(app, "main", "matchMedia('(prefers-color-scheme: dark)').matches"));
  app.set_theme(shell::Theme::Light);
  EXPECT_FALSE(app.prefers_dark());
  app.set_theme(shell::Theme::System);
  EXPECT_EQ(app.prefers_dark(), desktop_dark);

  // An allowed invoke returns its JSON.
  EXPECT_EQ(evaluate(app, "main", "return window.tessalyPage.health;"),
            Json({{"ok", true}, {"version", "1.5.5"}}));

  // The policy came with the page: an injected inline script does not run, and says so.
  EXPECT_EQ(evaluate(app, "main", R"(
      const blocked = new Promise((resolve) =>
          document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective),
                                    { once: true }));
      const s = document.createElement("script");
      s.textContent = "window.inlineRan = true;";
      document.head.appendChild(s);
      return [await blocked, window.inlineRan === true];)"),
            Json({"script-src-elem", false}));

  // An event reaches the page that listens to it.
  ASSERT_TRUE(wait_for_page(app, "main", "window.tessalyPage.listening"));
  app.emit("voice-status", {{"status", "ready"}});
  ASSERT_TRUE(wait_for_page(app, "main", "window.tessalyPage.events.length === 1"));
  EXPECT_EQ(evaluate(app, "main", "return window.tessalyPage.events[0];"),
            Json({{"status", "ready"}}));

  // A navigation to another site is refused; the page stays.
  ASSERT_TRUE(evaluate(app, "main", "location.href = 'https://example.com/'; return 1;"));
  ASSERT_TRUE(app.pump_until(
      [&] {
        std::lock_guard lock(recorded->mutex);
        return std::find(recorded->navigations.begin(), recorded->navigations.end(),
                         "https://example.com/") != recorded->navigations.end();
      },
      kWait));
  EXPECT_EQ(evaluate(app, "main", "return location.href;"), Json("tessaly://localhost/index.html"));

  // An overlay may call none of the main window's commands; its events still reach the
  // native side, with their sender.
  std::vector<shell::PageEvent> heard;
  app.listen("overlay-ready",
             [&](shell::Shell &, const shell::PageEvent &e) { heard.push_back(e); });
  ASSERT_TRUE(app.create_window(overlay("quicktodo")));
  ASSERT_TRUE(wait_for_page(app, "quicktodo", "window.tessalyPage && window.tessalyPage.health"));
  EXPECT_EQ(evaluate(app, "quicktodo", "return window.tessalyPage.health;"),
            Json({{"error", "Command health_check not allowed by ACL"}}));
  EXPECT_EQ(evaluate(app, "quicktodo",
                     "try { await window.__TESSALY__.invoke('list_todos', {}); return 'ran'; }"
                     " catch (e) { return String(e); }"),
            Json("Command list_todos not allowed by ACL"));
  ASSERT_TRUE(evaluate(app, "quicktodo",
                       "await window.__TESSALY__.emit('overlay-ready', 'quicktodo'); return 1;"));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].source, "quicktodo");
  EXPECT_EQ(heard[0].payload, Json("quicktodo"));
  {
    std::lock_guard lock(recorded->mutex);
    EXPECT_EQ(recorded->commands, std::vector<std::string>{"health_check@main"});
  }

  // Screenshots for a person to look at.
  const std::filesystem::path folder = TESSALY_SCREENSHOT_DIR;
  std::filesystem::create_directories(folder);
  for (const char *label : {"main", "quicktodo"}) {
    std::optional<Status> shot;
    app.snapshot(label, folder / (std::string(label) + "-window.png"),
                 [&](Status s) { shot = std::move(s); });
    ASSERT_TRUE(app.pump_until([&] { return shot.has_value(); }, kWait));
    EXPECT_TRUE(*shot) << shot->error().message;
    EXPECT_GT(std::filesystem::file_size(folder / (std::string(label) + "-window.png")), 0u);
  }

  // The user cannot make the main window smaller than its minimum.
  ASSERT_TRUE(app.resize("main", 100, 100));
  EXPECT_TRUE(app.pump_until(
      [&] {
        auto s = app.window_state("main");
        return s && s->width == 500 && s->height == 400;
      },
      kWait))
      << app.window_state("main")->width << "x" << app.window_state("main")->height;
}

} // namespace
} // namespace tessaly
