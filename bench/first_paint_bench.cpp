// First paint of the main window: the front end loaded into the real shell's main window until
// the page's first contentful paint, beside a bare WebKitGTK window (nothing of ours: no scheme,
// scripts or bridge) showing one static page, in the same run. Two anchors: the main window's
// first frame as a static page (the same markup, style sheet and fonts: what the shell and the
// front end add), and a page of two lines of text (what WebKit needs for any page at all). Each
// load is a first load in a new web process, as a start has it: the view's web process is ended
// before each load, outside the time, and the time runs from the load's request to the paint
// the page itself records (the browser's own first-contentful-paint entry on the wall clock), so
// the starting of the web process counts and the way the benchmark asks does not (nothing asks a
// page anything before its load has committed: asking in a loop while a page loads slowed the
// load it timed). Further lines: the main window until its meetings list is on screen, and the
// shell's own page loading (the main window showing a missing file). Needs a display: run it
// under xvfb-run.
#include "bench/first_frame.h"
#include "bench/ratio.h"
#include "src/app/startup.h"
#include "src/shell/assets.h"
#include "src/shell/front_end.h"
#include "src/shell/gtk_shell.h"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>

namespace tessaly {
namespace {

using namespace std::chrono_literals;
using shell::Json;

// Counts a view's committed loads, so a benchmark can wait for the new page without asking the
// page anything: asking the page in a loop while it loads slows the load it measures.
struct Commits {
  int count = 0;
  static void on_load(WebKitWebView *, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<Commits *>(data)->count;
  }
};

// In the new page: its first contentful paint, as the page's own paint timing has it, in
// milliseconds of the wall clock.
constexpr const char *kFirstPaint = R"(
    return await new Promise((resolve) => {
      const at = (e) => resolve(performance.timeOrigin + e.startTime);
      const seen = performance.getEntriesByName("first-contentful-paint");
      if (seen.length) return at(seen[0]);
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) if (e.name === "first-contentful-paint") at(e);
      }).observe({ type: "paint", buffered: true });
    });)";

// In the new page: the time at the frame after `selector` matches, on the wall clock. The page's
// own changes are watched, not polled: a poll's timer can come only after the frame that drew the
// content (the page's main thread is busy right up to it), and the time would then be the next
// frame's.
constexpr const char *kPaintedAt = R"(
    const selector = {};
    return await new Promise((resolve) => {{
      const painted = () => requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now()));
      if (document.querySelector(selector)) return painted();
      const watch = new MutationObserver(() => {{
        if (!document.querySelector(selector)) return;
        watch.disconnect();
        painted();
      }});
      watch.observe(document, {{ childList: true, subtree: true }});
    }});)";

// Runs a script body in the view; its number, or nothing when the call failed.
std::optional<double> ask_number(shell::GtkShell &loop, WebKitWebView *view,
                                 const std::string &body) {
  std::optional<std::optional<double>> out;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject *source, GAsyncResult *result, gpointer data) {
        GError *error = nullptr;
        JSCValue *value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        auto &slot = *static_cast<std::optional<std::optional<double>> *>(data);
        slot = std::optional<double>();
        if (value && jsc_value_is_number(value)) *slot = jsc_value_to_double(value);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
      },
      &out);
  if (!loop.pump_until([&] { return out.has_value(); }, 60s)) return std::nullopt;
  return *out;
}

struct Page {
  WebKitWebView *view = nullptr;
  std::unique_ptr<Commits> commits = std::make_unique<Commits>();
  std::function<bool()> load;
  std::string selector; // timed until it is drawn; empty: until the first contentful paint
};

void watch(Page &page) {
  g_signal_connect(page.view, "load-changed", G_CALLBACK(Commits::on_load), page.commits.get());
}

// Loads the page into a new web process and answers the milliseconds from the load's request
// to the paint the page records, or nothing.
std::optional<double> paint_ms(shell::GtkShell &loop, const Page &page) {
  // The last iteration's web process goes first, outside the time; the load starts another.
  webkit_web_view_terminate_web_process(page.view);
  // The page's frames come on a clock of their own; without a pause of a random length the loop
  // would start each load at the same point between two frames, and every figure of a run would
  // be that point's.
  static std::minstd_rand draw(7);
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(std::uniform_int_distribution<int>(0, 16'667)(draw));
  loop.pump_until([&] { return std::chrono::steady_clock::now() >= until; }, 1s);
  const int before = page.commits->count;
  const double asked =
      std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  if (!page.load() || !loop.pump_until([&] { return page.commits->count > before; }, 60s))
    return std::nullopt;
  const auto painted = ask_number(
      loop, page.view,
      page.selector.empty() ? std::string(kFirstPaint)
                            : fmt::format(fmt::runtime(kPaintedAt), Json(page.selector).dump()));
  if (!painted) return std::nullopt;
  return *painted - asked;
}

void report(benchmark::State &state, shell::GtkShell *loop, const Page *page) {
  if (loop == nullptr || page == nullptr) return state.SkipWithError("no display");
  for (auto _ : state) {
    const auto ms = paint_ms(*loop, *page);
    if (!ms) return state.SkipWithError("the page did not paint");
    state.SetIterationTime(*ms / 1000.0);
  }
}

// A folder of the benchmark's own, gone when the program ends.
struct TempFolder {
  std::string path = (std::filesystem::temp_directory_path() / "tessaly-paint-XXXXXX");
  bool made = ::mkdtemp(path.data()) != nullptr;
  ~TempFolder() {
    std::error_code ignored;
    if (made) std::filesystem::remove_all(path, ignored);
  }
};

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
    // The page's settings store opens "settings.json" in a folder of the benchmark's own, never
    // the user's; it goes when the program ends, after the shell.
    static TempFolder folder;
    if (!folder.made) return std::unique_ptr<shell::GtkShell>();
    ::setenv("APPDATA", folder.path.c_str(), 1);
    ::setenv("LOCALAPPDATA", folder.path.c_str(), 1);
    const Json notes = meetings();
    auto builder = app::make_shell_builder(
        [notes](shell::Shell &, shell::InvokeRequest request, shell::Reply reply) {
          if (request.command == "list_notes")
            reply.resolve_value(notes);
          else
            reply.reject_message("command " + request.command + " not found");
        });
    auto context = app::build_context_on_big_stack(shell::embedded_front_end());
    if (!context) return std::unique_ptr<shell::GtkShell>();
    auto built = shell::GtkShell::build(std::move(builder), std::move(*context));
    if (!built || !(*built)->start()) return std::unique_ptr<shell::GtkShell>();
    return std::move(*built);
  }();
  return app.get();
}

// A way of timing loads in `view`; kept for the run, as the views are.
const Page *page_in(WebKitWebView *view, std::function<bool()> load, std::string selector) {
  if (view == nullptr) return nullptr;
  auto *out = new Page;
  out->view = view;
  watch(*out);
  out->load = std::move(load);
  out->selector = std::move(selector);
  return out;
}

// The main window's own web view, found among GTK's windows by its title.
WebKitWebView *main_view() {
  static WebKitWebView *view = []() -> WebKitWebView * {
    shell::GtkShell *app = main_shell();
    if (app == nullptr) return nullptr;
    const auto state = app->window_state("main");
    if (!state) return nullptr;
    WebKitWebView *found = nullptr;
    GList *windows = gtk_window_list_toplevels();
    for (GList *it = windows; it != nullptr && found == nullptr; it = it->next) {
      GtkWindow *window = GTK_WINDOW(it->data);
      GtkWidget *child = gtk_bin_get_child(GTK_BIN(window));
      if (child && WEBKIT_IS_WEB_VIEW(child) && state->title == gtk_window_get_title(window))
        found = WEBKIT_WEB_VIEW(child);
    }
    g_list_free(windows);
    return found;
  }();
  return view;
}

// The main window loading `address` through the shell, timed until `selector` is drawn.
const Page *main_view_page(std::string address, std::string selector) {
  return page_in(
      main_view(),
      [address = std::move(address)] {
        return main_shell()->load_uri("main", address).has_value();
      },
      std::move(selector));
}

// Every line: 20 first loads a turn.
void timed_as_loads(benchmark::internal::Benchmark *b) {
  b->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
}

void BM_MainWindowFirstPaint(benchmark::State &state) {
  static const Page *page = main_view_page("tessaly://localhost/index.html", "");
  report(state, main_shell(), page);
}
BENCHMARK(BM_MainWindowFirstPaint)->Apply(timed_as_loads);

// The same load until the meetings list (its rows from the native side) is on screen.
void BM_MainWindowMeetingsList(benchmark::State &state) {
  static const Page *page = main_view_page("tessaly://localhost/index.html", ".meeting-row");
  report(state, main_shell(), page);
}
BENCHMARK(BM_MainWindowMeetingsList)->Apply(timed_as_loads);

// The shell's own page loading without the front end: the main window showing the answer for a
// file that is not there, through the same scheme, policy and scripts.
void BM_MainWindowMissingPage(benchmark::State &state) {
  static const Page *page = main_view_page("tessaly://localhost/missing.html", "");
  report(state, main_shell(), page);
}
BENCHMARK(BM_MainWindowMissingPage)->Apply(timed_as_loads);

// The anchors: a WebKitGTK window with nothing of ours (no scheme, scripts or bridge), showing
// one static page.
WebKitWebView *bare_view() {
  static WebKitWebView *view = [] {
    if (main_shell() == nullptr) return static_cast<WebKitWebView *>(nullptr); // GTK's start
    auto *made = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // The first frame's style sheet and fonts are fetched in the CORS mode the built page asks
    // for, which WebKit refuses to a file's page unless files may be read from it.
    webkit_settings_set_allow_file_access_from_file_urls(webkit_web_view_get_settings(made), TRUE);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 960, 800);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(made));
    gtk_widget_show_all(window);
    return made;
  }();
  return view;
}

const Page *bare_page(std::string html, std::string base) {
  return page_in(
      bare_view(),
      [html = std::move(html), base = std::move(base)] {
        webkit_web_view_load_html(bare_view(), html.c_str(), base.c_str());
        return true;
      },
      "");
}

// Two lines of text.
void BM_BareWebKitStaticPage(benchmark::State &state) {
  static const Page *page = bare_page("<!doctype html><html><body><h1>Meetings</h1>"
                                      "<p class=\"row\">Weekly sync</p></body></html>",
                                      "about:blank");
  report(state, main_shell(), page);
}
BENCHMARK(BM_BareWebKitStaticPage)->Apply(timed_as_loads);

// What the main window's first frame shows, as a static page.
const Page *first_frame_page() {
  static TempFolder folder;
  if (!folder.made || main_shell() == nullptr) return nullptr;
  const auto page = bench::write_first_frame_page(main_shell()->context(), folder.path);
  if (!page) return nullptr;
  std::ifstream in(*page, std::ios::binary);
  std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bare_page(std::move(html), "file://" + page->string());
}

void BM_BareWebKitFirstFrame(benchmark::State &state) {
  static const Page *page = first_frame_page();
  report(state, main_shell(), page);
}
BENCHMARK(BM_BareWebKitFirstFrame)->Apply(timed_as_loads);

} // namespace
} // namespace tessaly

int main(int argc, char **argv) {
  return tessaly::bench::run_with_ratios(argc, argv,
                                         {{"BM_MainWindowFirstPaint", "BM_BareWebKitFirstFrame"},
                                          {"BM_MainWindowFirstPaint", "BM_BareWebKitStaticPage"},
                                          {"BM_MainWindowMeetingsList", "BM_BareWebKitFirstFrame"},
                                          {"BM_MainWindowMissingPage", "BM_BareWebKitStaticPage"}},
                                         5, tessaly::bench::Others::None);
}
