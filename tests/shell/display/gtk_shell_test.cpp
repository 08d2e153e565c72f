// The real shell under a display (Xvfb in the suite): the main window from the configuration,
// the page from the executable under its content security policy, invoke with the access
// check, the navigation guard, events both ways, and calls from other threads through the
// application handle. Screenshots go to the build folder.
#include "src/app/app_host.h"
#include "src/app/startup.h"
#include "src/common/app_identity.h"
#include "src/devices/mic_directory.h"
#include "src/platform/fake/fake_window_shapes.h"
#include "src/platform/linux/render_nodes.h"
#include "src/shell/front_end.h"
#include "src/shell/gtk_shell.h"
#include "tests/support/child_process.h"
#include "tests/support/display_helpers.h"
#include "tests/support/process_tree.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#undef Status // Xlib's, which would shadow ours

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using shell::GtkShell;
using shell::Json;
using namespace display_test;

struct Recorded {
  std::mutex mutex;
  std::vector<std::string> commands;
  std::vector<std::string> navigations;
  std::vector<shell::PageEvent> page_events;
};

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
  auto recorded = std::make_shared<Recorded>();
  shell::ShellBuilder builder = app::make_shell_builder(
      [recorded](shell::Shell &s, shell::InvokeRequest request, shell::Reply reply) {
        {
          std::lock_guard lock(recorded->mutex);
          recorded->commands.push_back(request.command + "@" + request.window);
        }
        // A stand-in for the application's commands: the page's call and its answer are what
        // this test follows, not the commands behind it.
        (void)s;
        if (request.command == "health_check")
          reply.resolve_value({{"ok", true}, {"version", kProductVersion}});
        else
          reply.reject_message(fmt::format("command {} not found", request.command));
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
  auto built = build_shell(std::move(builder));
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  ASSERT_TRUE(app.start());

  // The main window from the configuration, its page from the executable.
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('nav.sidebar') !== null"));
  auto state = app.window_state("main");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->width, 960);
  EXPECT_EQ(state->height, 800);
  EXPECT_EQ(state->title, "Tessaly");
  EXPECT_EQ(state->uri, "tessaly://localhost/index.html");
  EXPECT_EQ(evaluate(app, "main", "return document.querySelector('.brand').textContent;"),
            Json("Tessaly"));
  // The page knows which window it is in.
  EXPECT_EQ(evaluate(app, "main", "return document.documentElement.dataset.window;"), Json("main"));

  // The taskbar entry and the dark preference, which the page's colour scheme follows.
  EXPECT_TRUE(state->in_taskbar);
  ASSERT_TRUE(app.set_taskbar_entry("main", false));
  EXPECT_FALSE(app.window_state("main")->in_taskbar);
  EXPECT_FALSE(app.set_taskbar_entry("nowhere", false));
  // The framed main window's view takes the theme's page colour, so it never opens white.
  const bool desktop_dark = app.prefers_dark();
  app.set_theme(shell::Theme::Dark);
  EXPECT_TRUE(app.prefers_dark());
  EXPECT_EQ(app.window_state("main")->background, "#17181aff");
  EXPECT_TRUE(wait_for_page(app, "main", "matchMedia('(prefers-color-scheme: dark)').matches"));
  app.set_theme(shell::Theme::Light);
  EXPECT_FALSE(app.prefers_dark());
  EXPECT_EQ(app.window_state("main")->background, "#f7f7f5ff");
  app.set_theme(shell::Theme::System);
  EXPECT_EQ(app.prefers_dark(), desktop_dark);

  // An allowed invoke returns its JSON.
  EXPECT_EQ(evaluate(app, "main", "return await window.__TESSALY__.invoke('health_check', {});"),
            Json({{"ok", true}, {"version", "1.5.5"}}));

  // The policy came with the page, and with it again after a reload: an injected inline script
  // does not run, and says so.
  const auto inline_script_refused = [&] {
    return evaluate(app, "main", R"(
      const blocked = new Promise((resolve) =>
          document.addEventListener("securitypolicyviolation", (e) => resolve(e.violatedDirective),
                                    { once: true }));
      const s = document.createElement("script");
      s.textContent = "window.inlineRan = true;";
      document.head.appendChild(s);
      return [await blocked, window.inlineRan === true];)");
  };
  EXPECT_EQ(inline_script_refused(), Json({"script-src-elem", false}));
  ASSERT_TRUE(evaluate(app, "main", "window.beforeReload = true; location.reload(); return 1;"));
  ASSERT_TRUE(wait_for_page(app, "main",
                            "!window.beforeReload && document.querySelector('.frame') !== null"));
  EXPECT_EQ(inline_script_refused(), Json({"script-src-elem", false}));

  // An event reaches the page that listens to it.
  ASSERT_TRUE(evaluate(app, "main", R"(
      window.heard = [];
      await window.__TESSALY__.listen("voice-status", (e) => window.heard.push(e.payload));
      return 1;)"));
  app.emit("voice-status", {{"status", "ready"}});
  ASSERT_TRUE(wait_for_page(app, "main", "window.heard.length === 1"));
  EXPECT_EQ(evaluate(app, "main", "return window.heard[0];"), Json({{"status", "ready"}}));
  // The native side counts the page as listening once it has the first listener's request, so
  // an event may come before the answer does: every listener asked for by then hears it.
  auto early = evaluate(app, "main", R"(
      const got = [];
      const first = window.__TESSALY__.listen("first-moments", () => got.push("first"));
      const second = window.__TESSALY__.listen("first-moments", () => got.push("second"));
      window.__TESSALY__.dispatch("first-moments", null);
      await Promise.all([first, second]);
      return got;)");
  ASSERT_TRUE(early) << early.error().message;
  EXPECT_EQ(*early, Json({"first", "second"}));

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
  ASSERT_TRUE(wait_for_page(app, "quicktodo", "document.querySelector('form.quicktodo') !== null"));
  EXPECT_EQ(evaluate(app, "quicktodo",
                     "try { await window.__TESSALY__.invoke('health_check', {}); return 'ran'; }"
                     " catch (e) { return String(e); }"),
            Json("Command health_check not allowed by ACL"));
  EXPECT_EQ(evaluate(app, "quicktodo",
                     "try { await window.__TESSALY__.invoke('list_todos', {}); return 'ran'; }"
                     " catch (e) { return String(e); }"),
            Json("Command list_todos not allowed by ACL"));
  // The page announces itself, with its label, once it listens for its opening.
  ASSERT_TRUE(app.pump_until([&] { return !heard.empty(); }, kWait));
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].source, "quicktodo");
  EXPECT_EQ(heard[0].payload, Json("quicktodo"));
  {
    std::lock_guard lock(recorded->mutex);
    // The main page asks for its own data too; nothing the overlay tried got through.
    EXPECT_NE(std::find(recorded->commands.begin(), recorded->commands.end(), "health_check@main"),
              recorded->commands.end());
    for (const std::string &c : recorded->commands)
      EXPECT_TRUE(c.ends_with("@main")) << c;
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

// WebKit's web processes below this one (bubblewrap may stand between them and us).
std::set<pid_t> web_processes() {
  std::set<pid_t> out;
  for (const testing::ProcessInfo &p : testing::process_tree(::getpid()))
    if (p.name == testing::kWebProcessName) out.insert(p.pid);
  return out;
}

TEST(GtkShell, TheOverlaysShareTheMainWindowsWebProcessAndKeepTheirOwnPermissions) {
  shell::ShellBuilder builder =
      app::make_shell_builder([](shell::Shell &, shell::InvokeRequest request, shell::Reply reply) {
        if (request.command == "health_check")
          reply.resolve_value({{"ok", true}});
        else
          reply.reject_message(fmt::format("command {} not found", request.command));
      });
  auto built = build_shell(std::move(builder));
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('nav.sidebar') !== null"));
  const std::set<pid_t> before = web_processes();
  ASSERT_EQ(before.size(), 1u);

  // Two overlays later, their pages run and no web process was started for them.
  for (const char *label : {"quicktodo", "voicebar"}) {
    config::WindowSettings hidden = overlay(label);
    hidden.visible = false;
    ASSERT_TRUE(app.create_window(hidden));
  }
  ASSERT_TRUE(wait_for_page(app, "quicktodo", "document.querySelector('form.quicktodo') !== null"));
  ASSERT_TRUE(wait_for_page(app, "voicebar", "document.querySelector('.voicebar') !== null"));
  EXPECT_EQ(web_processes(), before);

  // In the one process, each page still calls as its own window: the main window may, the
  // overlays may not.
  const std::string call = "try { await window.__TESSALY__.invoke('health_check', {});"
                           " return 'ran'; } catch (e) { return String(e); }";
  EXPECT_EQ(evaluate(app, "main", call), Json("ran"));
  for (const char *label : {"quicktodo", "voicebar"})
    EXPECT_EQ(evaluate(app, label, call), Json("Command health_check not allowed by ACL")) << label;
}

// The pages are the program's own files: no view keeps a browser's caches. On a machine without
// a graphics processor a framed window's view draws on the processor rather than through a
// software GL; a see-through overlay keeps GL, without which its page would not show on a desktop
// without a compositor (the voice bar's display tests look at that).
TEST(GtkShell, ViewsKeepNoBrowserCachesAndFramedOnesDrawWithoutGlWhereNoGraphicsProcessorIs) {
  auto built = build_shell(app::make_shell_builder(
      [](shell::Shell &, shell::InvokeRequest, shell::Reply reply) { reply.resolve_value({}); }));
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  ASSERT_TRUE(app.start());
  config::WindowSettings see_through = overlay("voicebar");
  see_through.transparent = true;
  see_through.decorations = false;
  ASSERT_TRUE(app.create_window(see_through));
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('nav.sidebar') !== null"));
  ASSERT_TRUE(wait_for_page(app, "voicebar", "document.querySelector('.voicebar') !== null"));
  const bool gpu = platform::linux_backend::has_render_node();
  const auto main = app.window_state("main");
  const auto bar = app.window_state("voicebar");
  ASSERT_TRUE(main && bar);
  EXPECT_FALSE(main->keeps_caches);
  EXPECT_FALSE(bar->keeps_caches);
  EXPECT_EQ(main->gl_drawing, gpu);
  EXPECT_TRUE(bar->gl_drawing);
}

// A window built hidden costs no page until it is first shown, and what was sent to it before
// its page listened (to it alone, or to every window) reaches the page once it does.
TEST(GtkShell, AHiddenWindowGetsItsPageOnFirstShowAndHearsWhatCameBefore) {
  auto built = build_shell(app::make_shell_builder({}));
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('nav.sidebar') !== null"));
  EXPECT_TRUE(app.has_page("main"));

  config::WindowSettings hidden = overlay("voicebar");
  hidden.visible = false;
  ASSERT_TRUE(app.create_window(hidden));
  ASSERT_TRUE(app.emit_to("voicebar", "voice-bar", "idle"));
  ASSERT_TRUE(app.emit_to("voicebar", "voice-bar", "recording")); // the latest one counts
  bool turned = false;
  app.post([&] { turned = true; });
  ASSERT_TRUE(app.pump_until([&] { return turned; }, kWait));
  EXPECT_FALSE(app.has_page("voicebar"));

  ASSERT_TRUE(app.show_window("voicebar"));
  app.emit("voice-level", 0.04); // while the page loads
  ASSERT_TRUE(app.pump_until([&] { return app.has_page("voicebar"); }, kWait));
  EXPECT_TRUE(wait_for_page(app, "voicebar",
                            "document.querySelector('.voicebar')?.dataset.state === 'recording' &&"
                            " document.querySelector('[role=meter]')"
                            "?.getAttribute('aria-valuenow') === '0.32'"));
  // Once it listens, events go straight to it.
  ASSERT_TRUE(app.emit_to("voicebar", "voice-bar", "hands-free"));
  EXPECT_TRUE(wait_for_page(app, "voicebar",
                            "document.querySelector('.voicebar')?.dataset.state === 'hands-free'"));
}

// The real dispatcher, with one command in front of it that rejects with an error object, as
// the work e-mail commands do.
bool dispatch_with_error_object(commands::CommandCall call) {
  if (call.name == "verify_work_email") {
    call.reply.reject(R"({"code":"WRONG_CODE"})");
    return true;
  }
  return commands::dispatch_command(std::move(call));
}

// Which threads GTK ran a window's show and hide on.
struct SignalThreads {
  std::thread::id loop = std::this_thread::get_id();
  std::atomic<int> on_loop = 0, elsewhere = 0;
};

void note_thread(GtkWidget *, gpointer data) {
  auto *threads = static_cast<SignalThreads *>(data);
  ++(std::this_thread::get_id() == threads->loop ? threads->on_loop : threads->elsewhere);
}

GtkWidget *toplevel_titled(std::string_view title) {
  GList *all = gtk_window_list_toplevels();
  GtkWidget *found = nullptr;
  for (GList *it = all; it != nullptr && found == nullptr; it = it->next)
    if (const char *t = gtk_window_get_title(GTK_WINDOW(it->data)); t && title == t)
      found = GTK_WIDGET(it->data);
  g_list_free(all);
  return found;
}

TEST(GtkShell, OtherThreadsReachThePagesThroughTheLoopAndAnswersKeepTheirText) {
  auto host = std::make_shared<app::AppHost>();
  host->states().manage(std::make_shared<devices::mic_choice::MicDirectory>(
      devices::mic_choice::MicDirectory{.enumerate = [] {
        return std::vector<devices::mic_choice::MicDevice>{
            {.name = "Built-in", .is_default = true}};
      }}));
  auto built = build_shell(
      app::make_shell_builder(app::make_command_handler(host, dispatch_with_error_object)));
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  host->bind(app);
  ASSERT_TRUE(app.start());
  ASSERT_TRUE(wait_for_page(app, "main", "document.querySelector('nav.sidebar') !== null"));

  // A command's members in its own order, and an error object that stays an object.
  EXPECT_EQ(evaluate(app, "main", R"(
      const mics = await window.__TESSALY__.invoke("list_mics");
      let refusal;
      try { await window.__TESSALY__.invoke("verify_work_email", { code: "1" }); }
      catch (e) { refusal = e; }
      return [Object.keys(mics[0]), typeof refusal, refusal.code];)"),
            Json::array({Json::array({"name", "transport", "default"}), "object", "WRONG_CODE"}));

  // Worker threads emit to every window and to one, hide and show the window and evaluate in
  // the page; the page counts what arrives. A worker with a main context of its own (as GIO
  // users have) would never see its evaluation's answer if the call started on that thread.
  SignalThreads threads;
  GtkWidget *main_window = toplevel_titled("Tessaly");
  ASSERT_NE(main_window, nullptr);
  g_signal_connect(main_window, "show", G_CALLBACK(note_thread), &threads);
  g_signal_connect(main_window, "hide", G_CALLBACK(note_thread), &threads);
  ASSERT_TRUE(evaluate(app, "main", R"(
      window.ticks = {};
      window.late = 0;
      await window.__TESSALY__.listen("tick", ({ payload }) => {
        (window.ticks[payload.worker] ??= []).push(payload.seq);
      });
      await window.__TESSALY__.listen("late", () => { window.late += 1; });
      await window.__TESSALY__.listen("odd", ({ payload }) => { window.odd = payload; });
      return true;)"));
  constexpr int kWorkers = 4, kEach = 200;
  std::atomic<int> evaluated = 0;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w)
    workers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        const Json tick = {{"worker", w}, {"seq", i}};
        if (i % 2 == 0)
          EXPECT_TRUE(host->emit("tick", tick));
        else
          EXPECT_TRUE(host->emit_to("main", "tick", tick));
      }
      EXPECT_TRUE(app.hide_window("main"));
      EXPECT_TRUE(app.show_window("main"));
      EXPECT_FALSE(app.show_window("nowhere"));
      // A byte that is not UTF-8 (a cut recognition token) is replaced, not thrown.
      if (w == 0) {
        EXPECT_TRUE(host->emit("odd", Json("caf\xe9")));
      }
      GMainContext *own = g_main_context_new();
      g_main_context_push_thread_default(own);
      app.evaluate("main", "return 1;", [&](Result<Json> r) { evaluated += r && *r == Json(1); });
      g_main_context_pop_thread_default(own);
      g_main_context_unref(own);
    });
  const bool all_arrived = wait_for_page(app, "main",
                                         "Object.values(window.ticks).flat().length === " +
                                             std::to_string(kWorkers * kEach));
  for (std::thread &t : workers)
    t.join();
  ASSERT_TRUE(all_arrived);
  Json in_order = Json::object();
  for (int w = 0; w < kWorkers; ++w)
    for (int i = 0; i < kEach; ++i)
      in_order[std::to_string(w)].push_back(i);
  EXPECT_EQ(evaluate(app, "main", "return window.ticks;"), in_order);
  ASSERT_TRUE(app.pump_until([&] { return evaluated == kWorkers; }, kWait));
  EXPECT_TRUE(app.window_state("main")->visible);
  EXPECT_EQ(evaluate(app, "main", "return window.odd;"), Json("caf\xef\xbf\xbd"));
  EXPECT_GT(threads.on_loop, 0);
  EXPECT_EQ(threads.elsewhere, 0);
  g_signal_handlers_disconnect_by_data(main_window, &threads);

  // Unbinding while a worker emits: every emit that reported success reaches the page, and
  // every later one fails. The worker keeps at most one event ahead of the loop.
  std::atomic<bool> unbound = false;
  std::atomic<int> sent = 0, acked = 0;
  std::thread late([&] {
    while (host->emit("late", Json(sent.load()))) {
      ++sent;
      host->post_to_main([&] { ++acked; });
      while (acked < sent && !unbound)
        std::this_thread::yield();
    }
  });
  const bool running = app.pump_until([&] { return acked >= 20; }, kWait);
  host->unbind();
  unbound = true;
  late.join();
  ASSERT_TRUE(running);
  EXPECT_FALSE(host->emit("late", Json(-1)));
  EXPECT_TRUE(wait_for_page(app, "main", "window.late === " + std::to_string(sent.load())));

  // What other threads queued for a shell that has gone is dropped, never run.
  std::thread queued([&] {
    for (int i = 0; i < 50; ++i)
      app.emit("tick", {{"worker", 9}, {"seq", i}});
    (void)app.show_window("main");
  });
  queued.join();
  built->reset();
  while (g_main_context_pending(nullptr))
    g_main_context_iteration(nullptr, FALSE);
}

// The toplevel GTK window under the pointer, as the X server finds it (input shapes included).
// The end of a session (logout, `kill`) asks to exit the way a user's quit does: the handler
// may hold the exit once (a recording to save) and the next request ends the loop in order.
TEST(GtkShell, TheSignalsThatEndASessionAreExitRequests) {
  auto host = std::make_shared<app::AppHost>();
  auto built = build_shell(app::make_shell_builder(app::make_command_handler(host)));
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  host->bind(app);
  std::vector<shell::RunEventKind> seen;
  int requests = 0;
  const int code = app.run([&](shell::Shell &, shell::RunEvent &event) {
    seen.push_back(event.kind);
    if (event.kind == shell::RunEventKind::Ready) std::raise(SIGTERM);
    if (event.kind == shell::RunEventKind::ExitRequested && ++requests == 1) {
      event.prevent_exit = true;
      std::raise(SIGHUP);
    }
  });
  EXPECT_EQ(code, 0);
  using K = shell::RunEventKind;
  EXPECT_EQ(seen, (std::vector<K>{K::Ready, K::ExitRequested, K::ExitRequested, K::Exit}));
}

TEST(GtkShell, PlacesWindowsLetsClicksThroughAndReportsPointerAndMonitors) {
  auto built = build_shell(app::make_shell_builder({}));
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  ASSERT_TRUE(app.hide_window("main"));

  config::WindowSettings below = overlay("below");
  below.title = "below";
  below.x = 0;
  below.y = 0;
  below.width = 600;
  below.height = 400;
  ASSERT_TRUE(app.create_window(below));
  config::WindowSettings bar = overlay("bar");
  bar.title = "bar";
  bar.skip_taskbar = true;
  bar.focusable = false;
  bar.resizable = false;
  bar.decorations = false;
  ASSERT_TRUE(app.create_window(bar));
  EXPECT_FALSE(app.set_window_rect("nowhere", {0, 0, 10, 10}));
  EXPECT_FALSE(app.set_window_rect("bar", {0, 0, 0, 10}));
  ASSERT_TRUE(app.set_window_rect("bar", {100, 100, 300, 100}));
  ASSERT_TRUE(app.set_always_on_top("bar", true));

  GtkWidget *bar_widget = toplevel_titled("bar");
  GtkWidget *below_widget = toplevel_titled("below");
  ASSERT_TRUE(bar_widget && below_widget);
  ASSERT_TRUE(app.pump_until(
      [&] {
        auto s = app.window_state("bar");
        int x = -1, y = -1;
        if (GdkWindow *g = gtk_widget_get_window(bar_widget)) gdk_window_get_origin(g, &x, &y);
        return gtk_widget_get_mapped(bar_widget) && gtk_widget_get_mapped(below_widget) &&
               s->width == 300 && s->height == 100 && x == 100 && y == 100;
      },
      kWait))
      << [&] {
           auto s = app.window_state("bar");
           int x = -1, y = -1;
           if (GdkWindow *g = gtk_widget_get_window(bar_widget)) gdk_window_get_origin(g, &x, &y);
           return fmt::format("mapped {} {}, {}x{} at {},{}", gtk_widget_get_mapped(bar_widget),
                              gtk_widget_get_mapped(below_widget), s->width, s->height, x, y);
         }();
  const auto state = app.window_state("bar");
  EXPECT_FALSE(state->in_taskbar);
  EXPECT_FALSE(state->in_pager);
  EXPECT_FALSE(state->focusable);
  EXPECT_TRUE(state->on_top);

  warp_pointer(150, 130);
  EXPECT_EQ(app.pointer_position(), (shell::Point{150, 130}));
  EXPECT_EQ(toplevel_under_pointer(), bar_widget);

  // The whole window lets clicks through, then only its left third takes them.
  ASSERT_TRUE(app.set_click_through("bar", true));
  EXPECT_EQ(toplevel_under_pointer(), below_widget);
  ASSERT_TRUE(app.set_input_region("bar", shell::Rect{0, 0, 100, 100}));
  EXPECT_EQ(toplevel_under_pointer(), bar_widget);
  warp_pointer(350, 130);
  EXPECT_EQ(toplevel_under_pointer(), below_widget);
  ASSERT_TRUE(app.set_click_through("bar", false));
  EXPECT_EQ(toplevel_under_pointer(), bar_widget);

  // The private X server's one screen.
  auto monitors = app.monitors();
  ASSERT_TRUE(monitors) << monitors.error().message;
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ((*monitors)[0].bounds, (shell::Rect{0, 0, 1280, 1024}));
  EXPECT_EQ((*monitors)[0].work_area, (shell::Rect{0, 0, 1280, 1024}));
  EXPECT_EQ((*monitors)[0].scale, 1);

  // GDK is read on the loop thread only; another thread gets an error, not a race.
  std::thread elsewhere([&] {
    EXPECT_FALSE(app.pointer_position());
    EXPECT_FALSE(app.monitors());
  });
  elsewhere.join();
}

// Whether a window manager runs on the display: it names its check window on the root.
bool window_manager_running() {
  Display *x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char *data = nullptr;
  const bool named =
      XGetWindowProperty(x, DefaultRootWindow(x), XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False),
                         0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) == Success &&
      count == 1;
  if (data) XFree(data);
  return named;
}

// Minimised by the window manager is not hidden: the window stays shown, and the shell tells the
// two apart, so the voice bar can count both as out of the user's sight.
TEST(GtkShell, TellsAWindowTheWindowManagerMinimisedFromAHiddenOne) {
  auto built = build_shell(app::make_shell_builder({}));
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  testing::ChildProcess window_manager({"openbox", "--sm-disable"}, {.quiet = true});
  ASSERT_TRUE(app.pump_until(window_manager_running, kWait));
  ASSERT_TRUE(app.show_window("main"));
  GtkWidget *main = visible_toplevel([](GtkWindow *w) {
    return std::string_view(gtk_window_get_title(w) ? gtk_window_get_title(w) : "") == kProductName;
  });
  ASSERT_TRUE(main);
  ASSERT_TRUE(app.pump_until([&] { return gtk_widget_get_mapped(main) != FALSE; }, kWait));
  EXPECT_FALSE(app.is_minimized("main").value_or(true));

  gtk_window_iconify(GTK_WINDOW(main));
  ASSERT_TRUE(app.pump_until([&] { return app.is_minimized("main").value_or(false); }, kWait));
  EXPECT_TRUE(app.is_visible("main").value_or(false));

  ASSERT_TRUE(app.focus_window("main")); // as the tray brings it back
  ASSERT_TRUE(app.pump_until([&] { return !app.is_minimized("main").value_or(true); }, kWait));
  EXPECT_FALSE(app.is_minimized("nowhere"));
}

TEST(GtkShell, OverlaysAreBuiltHiddenOnTopAndTheQuickTodoComesUpCentredAndFocused) {
  auto hosted = start_hosted_shell();
  if (!hosted) GTEST_SKIP() << hosted.error().message;
  GtkShell &app = *hosted->shell;
  app::AppHost *host = hosted->host.get();
  ASSERT_TRUE(host->build_overlay("voicebar"));
  ASSERT_TRUE(host->build_overlay("quicktodo"));
  ASSERT_TRUE(host->build_overlay("voicebar")); // found, not built again
  for (const char *label : {"voicebar", "quicktodo"}) {
    const auto s = app.window_state(label);
    ASSERT_TRUE(s) << label;
    EXPECT_FALSE(s->visible) << label;
    EXPECT_FALSE(s->in_taskbar) << label;
    EXPECT_FALSE(s->in_pager) << label;
    EXPECT_TRUE(s->on_top) << label;
    EXPECT_EQ(s->focusable, std::string_view(label) == "quicktodo") << label;
    EXPECT_EQ(s->title, "Tessaly");
    EXPECT_EQ(s->background, "#00000000") << label << ": an overlay is drawn on nothing";
  }
  // A hidden overlay draws no frames, and its page's script still starts: it hears its events
  // before it is first shown.
  EXPECT_TRUE(wait_for_page(app, "voicebar", "document.querySelector('.voicebar')"));
  EXPECT_FALSE(app.window_state("voicebar")->visible);
  // Later theme changes leave the overlays see-through too.
  app.set_theme(shell::Theme::Dark);
  EXPECT_EQ(app.window_state("voicebar")->background, "#00000000");

  // The quick to-do box as the command brings it up: centred on the screen, shown, focused.
  ASSERT_TRUE(host->center_window("quicktodo"));
  ASSERT_TRUE(host->show_window("quicktodo"));
  ASSERT_TRUE(host->focus_window("quicktodo"));
  GtkWidget *box = nullptr;
  ASSERT_TRUE(app.pump_until(
      [&] {
        auto s = app.window_state("quicktodo");
        int x = -1, y = -1;
        GList *all = gtk_window_list_toplevels();
        for (GList *it = all; it; it = it->next) {
          GtkWidget *w = GTK_WIDGET(it->data);
          int width = 0, height = 0;
          gtk_window_get_size(GTK_WINDOW(w), &width, &height);
          if (gtk_widget_get_mapped(w) && width == 520 && height == 96) {
            box = w;
            gdk_window_get_origin(gtk_widget_get_window(w), &x, &y);
          }
        }
        g_list_free(all);
        return s->visible && x == (1280 - 520) / 2 && y == (1024 - 96) / 2;
      },
      kWait));
  EXPECT_TRUE(app.pump_until([&] { return gtk_window_is_active(GTK_WINDOW(box)); }, 5s));
}

// A see-through window is cut to the parts its page draws only where the desktop does not
// blend it: the shape waits for a window built hidden, follows the compositing manager as it
// comes and goes, and a window that blends stays whole.
TEST(GtkShell, SeeThroughWindowsAreCutToTheirPartsOnlyWhereTheDesktopDoesNotBlend) {
  auto built = build_shell(app::make_shell_builder({}));
  if (!built) GTEST_SKIP() << built.error().message;
  GtkShell &app = **built;
  auto owned = std::make_unique<platform::fake::FakeWindowShapes>();
  platform::fake::FakeWindowShapes &shapes = *owned;
  app.use_window_shapes(std::move(owned));

  config::WindowSettings pill = overlay("pill");
  pill.title = "pill";
  pill.visible = false;
  pill.transparent = true;
  pill.decorations = false;
  ASSERT_TRUE(app.create_window(pill));
  const std::vector<shell::Rect> parts{{10, 20, 30, 4}, {12, 24, 26, 2}};
  using Shape = std::optional<std::vector<platform::ShapeRect>>;
  const std::optional<Shape> cut(
      std::in_place, std::vector<platform::ShapeRect>{{10, 20, 30, 4}, {12, 24, 26, 2}});
  const std::optional<Shape> whole(std::in_place, std::nullopt);
  ASSERT_TRUE(app.set_window_shape("pill", parts));
  EXPECT_EQ(shapes.requests(), 0) << "not yet made on the X server";
  EXPECT_FALSE(app.set_window_shape("nowhere", parts));

  ASSERT_TRUE(app.show_window("pill"));
  GtkWidget *widget = toplevel_titled("pill");
  ASSERT_TRUE(widget && gtk_widget_get_realized(widget));
  const platform::WindowId id = gdk_x11_window_get_xid(gtk_widget_get_window(widget));
  EXPECT_EQ(shapes.shape(id), cut);

  // A compositing manager starts: the window is whole again; it stops: cut again.
  GdkScreen *screen = gtk_widget_get_screen(widget);
  shapes.set_blends(true);
  g_signal_emit_by_name(screen, "composited-changed");
  EXPECT_EQ(shapes.shape(id), whole);
  ASSERT_TRUE(app.set_window_shape("pill", parts));
  EXPECT_EQ(shapes.shape(id), whole);
  shapes.set_blends(false);
  g_signal_emit_by_name(screen, "composited-changed");
  EXPECT_EQ(shapes.shape(id), cut);

  // The whole window again.
  ASSERT_TRUE(app.set_window_shape("pill", std::nullopt));
  EXPECT_EQ(shapes.shape(id), whole);
}

} // namespace
} // namespace tessaly
