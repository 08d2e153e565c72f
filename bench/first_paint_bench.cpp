// First paint of the main window: the front end loaded into the real shell's main window until
// the meetings list is on screen (the next animation frame after it exists), beside a bare
// WebKitGTK window loading one static page in the same run. Both views stay open between
// iterations, so each iteration is a page load into a running web process. Needs a display:
// run it under xvfb-run.
#include "bench/ratio.h"
#include "src/app/startup.h"
#include "src/shell/front_end.h"
#include "src/shell/gtk_shell.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <memory>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// False until the new page's content exists; then, one frame later, true: it has been
// painted. Asked again and again (the same way for both views), since a question asked while
// the old page is still there must not count.
constexpr const char *kPaintedScript = R"(
    if (!document.querySelector({})) return false;
    await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    return true;)";

Json meetings() {
  Json list = Json::array();
  for (int i = 0; i < 20; ++i)
    list.push_back({{"id", i + 1}, {"title", "Weekly sync " + std::to_string(i + 1)},
                    {"type", nullptr}, {"started_at", 1765963800 - i * 86400},
                    {"duration_s", 1800}, {"status", "ready"},
                    {"summary", {"Went through the open items."}}, {"action_items", Json::array()},
                    {"speakers", Json::array()}, {"planned_at", nullptr}});
  return list;
}

shell::GtkShell *main_shell() {
  static std::unique_ptr<shell::GtkShell> app = [] {
    if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    const Json notes = meetings();
    auto builder = make_shell_builder([notes](shell::Shell &, shell::InvokeRequest request,
                                              shell::Reply reply) {
      if (request.command == "list_notes")
        reply.resolve(notes);
      else
        reply.reject(request.command + " is not available yet");
    });
    auto context = build_context_on_big_stack(shell::embedded_front_end());
    if (!context) return std::unique_ptr<shell::GtkShell>();
    auto built = shell::GtkShell::build(std::move(builder), std::move(*context));
    if (!built || !(*built)->start()) return std::unique_ptr<shell::GtkShell>();
    return std::move(*built);
  }();
  return app.get();
}

bool painted(shell::GtkShell &app, const std::string &selector) {
  const std::string script = fmt::format(fmt::runtime(kPaintedScript), Json(selector).dump());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::optional<bool> done;
    app.evaluate("main", script, [&](Result<Json> r) { done = r && *r == Json(true); });
    if (!app.pump_until([&] { return done.has_value(); }, 60s)) return false;
    if (*done) return true;
  }
  return false;
}

// Marks the page on screen as the old one, so that only the next page's content counts.
bool mark_old(shell::GtkShell &app) {
  std::optional<bool> done;
  app.evaluate("main", "document.documentElement.dataset.old = '1'; return true;",
               [&](Result<Json> r) { done = r.has_value(); });
  return app.pump_until([&] { return done.has_value(); }, 60s) && *done;
}

void BM_MainWindowFirstPaint(benchmark::State &state) {
  shell::GtkShell *app = main_shell();
  if (app == nullptr) return state.SkipWithError("no display for the shell");
  for (auto _ : state) {
    state.PauseTiming();
    const bool marked = mark_old(*app);
    state.ResumeTiming();
    if (!marked || !app->load_uri("main", "tessaly://localhost/index.html") ||
        !painted(*app, "html:not([data-old]) .meeting-row"))
      return state.SkipWithError("the main window did not paint");
  }
}
BENCHMARK(BM_MainWindowFirstPaint)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5);

// The anchor: WebKitGTK with nothing of ours, one static page.
struct Bare {
  WebKitWebView *view = nullptr;
  bool loaded = false;
};

Bare *bare_view() {
  static Bare bare = [] {
    Bare b;
    if (main_shell() == nullptr) return b; // GTK initialised there
    b.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(b.view));
    gtk_widget_show_all(window);
    return b;
  }();
  return bare.view ? &bare : nullptr;
}

// Runs `script` in the bare view; true when it answered true.
bool bare_ask(shell::GtkShell &app, WebKitWebView *view, const std::string &script) {
  std::optional<bool> done;
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        GError *error = nullptr;
        JSCValue *value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        *static_cast<std::optional<bool> *>(data) =
            value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
      },
      &done);
  return app.pump_until([&] { return done.has_value(); }, 60s) && *done;
}

void BM_BareWebKitStaticPage(benchmark::State &state) {
  Bare *bare = bare_view();
  shell::GtkShell *app = main_shell();
  if (bare == nullptr || app == nullptr) return state.SkipWithError("no display");
  static constexpr const char *kPage =
      "<!doctype html><html><body><h1>Meetings</h1><p class=\"row\">Weekly sync</p></body></html>";
  for (auto _ : state) {
    state.PauseTiming();
    const bool marked = bare_ask(*app, bare->view, "document.documentElement.dataset.old = '1'; return true;");
    state.ResumeTiming();
    webkit_web_view_load_html(bare->view, kPage, "about:blank");
    const std::string script =
        fmt::format(fmt::runtime(kPaintedScript), Json("html:not([data-old]) .row").dump());
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    bool shown = false;
    while (marked && !shown && std::chrono::steady_clock::now() < deadline)
      shown = bare_ask(*app, bare->view, script);
    if (!shown) return state.SkipWithError("the bare page did not paint");
  }
}
BENCHMARK(BM_BareWebKitStaticPage)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5);

} // namespace
} // namespace tessaly

int main(int argc, char **argv) {
  return tessaly::bench::run_with_ratios(
      argc, argv, {{"BM_MainWindowFirstPaint", "BM_BareWebKitStaticPage"}});
}
