// First paint of the main window: the front end loaded into the real shell's main window until
// the meetings list is on screen, beside a bare WebKitGTK window loading one static page, in
// the same run. Each page measures itself: from its navigation start to the animation frame
// after its content exists (performance.now()), so the way the benchmark asks does not count.
// Both views stay open between iterations: each iteration is a page load into a running web
// process. Needs a display: run it under xvfb-run.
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
#include <functional>
#include <memory>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// Runs a script body in a view and gives its answer (nothing when the call failed).
using Ask = std::function<std::optional<Json>(const std::string &body)>;

constexpr const char *kMarkOld = "document.documentElement.dataset.old = '1'; return true;";
constexpr const char *kIsNew = "return document.documentElement.dataset.old === undefined;";
// In the new page: the time at the frame after `selector` matches, waiting as the page does.
constexpr const char *kPaintedAt = R"(
    return await new Promise((resolve) => {{
      const check = () => document.querySelector({})
          ? requestAnimationFrame(() => resolve(performance.now())) : setTimeout(check, 1);
      check();
    }});)";

// Loads a page with `load` and answers its own first-paint time in milliseconds, or nothing.
std::optional<double> paint_ms(const Ask &ask, const std::function<bool()> &load,
                               const std::string &selector) {
  if (ask(kMarkOld) != Json(true) || !load()) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (ask(kIsNew) != Json(true))
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
  const auto at = ask(fmt::format(fmt::runtime(kPaintedAt), Json(selector).dump()));
  if (!at || !at->is_number()) return std::nullopt;
  return at->get<double>();
}

void report(benchmark::State &state, const Ask &ask, const std::function<bool()> &load,
            const std::string &selector) {
  for (auto _ : state) {
    const auto ms = paint_ms(ask, load, selector);
    if (!ms) return state.SkipWithError("the page did not paint");
    state.SetIterationTime(*ms / 1000.0);
  }
}

Json meetings() {
  Json list = Json::array();
  for (int i = 0; i < 20; ++i)
    list.push_back({{"id", i + 1},
                    {"title", "Weekly sync " + std::to_string(i + 1)},
                    {"type", nullptr},
                    {"started_at", 1765963800 - i * 86400},
                    {"duration_s", 1800},
                    {"status", "ready"},
                    {"summary", {"Went through the open items."}},
                    {"action_items", Json::array()},
                    {"speakers", Json::array()},
                    {"planned_at", nullptr}});
  return list;
}

// The shell with the embedded front end; the meetings list answers from a fixed list.
shell::GtkShell *main_shell() {
  static std::unique_ptr<shell::GtkShell> app = [] {
    if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    const Json notes = meetings();
    auto builder = make_shell_builder(
        [notes](shell::Shell &, shell::InvokeRequest request, shell::Reply reply) {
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

void BM_MainWindowFirstPaint(benchmark::State &state) {
  shell::GtkShell *app = main_shell();
  if (app == nullptr) return state.SkipWithError("no display for the shell");
  const Ask ask = [app](const std::string &body) -> std::optional<Json> {
    std::optional<Result<Json>> out;
    app->evaluate("main", body, [&](Result<Json> r) { out = std::move(r); });
    if (!app->pump_until([&] { return out.has_value(); }, 60s) || !*out) return std::nullopt;
    return **out;
  };
  report(
      state, ask,
      [app] { return app->load_uri("main", "tessaly://localhost/index.html").has_value(); },
      ".meeting-row");
}
BENCHMARK(BM_MainWindowFirstPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5);

// The anchor: WebKitGTK with nothing of ours, one static page.
WebKitWebView *bare_view() {
  static WebKitWebView *view = []() -> WebKitWebView * {
    if (main_shell() == nullptr) return nullptr; // GTK is initialised there
    auto *v = WEBKIT_WEB_VIEW(webkit_web_view_new());
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(v));
    gtk_widget_show_all(window);
    return v;
  }();
  return view;
}

void BM_BareWebKitStaticPage(benchmark::State &state) {
  WebKitWebView *view = bare_view();
  shell::GtkShell *app = main_shell();
  if (view == nullptr || app == nullptr) return state.SkipWithError("no display");
  const Ask ask = [app, view](const std::string &body) -> std::optional<Json> {
    std::optional<std::optional<Json>> out;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject *source, GAsyncResult *result, gpointer data) {
          GError *error = nullptr;
          JSCValue *value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          auto &slot = *static_cast<std::optional<std::optional<Json>> *>(data);
          slot = std::optional<Json>();
          if (value && jsc_value_is_boolean(value))
            *slot = Json(jsc_value_to_boolean(value) != 0);
          else if (value && jsc_value_is_number(value))
            *slot = Json(jsc_value_to_double(value));
          if (value) g_object_unref(value);
          if (error) g_error_free(error);
        },
        &out);
    if (!app->pump_until([&] { return out.has_value(); }, 60s)) return std::nullopt;
    return *out;
  };
  static constexpr const char *kPage = "<!doctype html><html><body><h1>Meetings</h1>"
                                       "<p class=\"row\">Weekly sync</p></body></html>";
  report(
      state, ask,
      [view] {
        webkit_web_view_load_html(view, kPage, "about:blank");
        return true;
      },
      ".row");
}
BENCHMARK(BM_BareWebKitStaticPage)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5);

} // namespace
} // namespace tessaly

int main(int argc, char **argv) {
  return tessaly::bench::run_with_ratios(argc, argv,
                                         {{"BM_MainWindowFirstPaint", "BM_BareWebKitStaticPage"}});
}
