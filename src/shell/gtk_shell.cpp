#include "src/shell/gtk_shell.h"

#include "src/common/log.h"
#include "src/common/percent_encoding.h"
#include "src/common/strict_json.h"
#include "src/platform/linux/desktop_color_scheme.h"
#include "src/platform/linux/render_nodes.h"
#include "src/platform/linux/x11_window_shapes.h"
#include "src/shell/assets.h"
#include "src/shell/bridge_script.h"
#include "src/shell/parsed_url.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#undef Status // Xlib's, which would shadow ours

#include <fmt/format.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <deque>

namespace tessaly::shell {
namespace {

constexpr Logger logger{"brevant_desktop::shell"};

std::string page_uri(std::string_view page) {
  std::string_view path = page;
  while (path.starts_with('/'))
    path.remove_prefix(1);
  return fmt::format("{}://{}/{}", config::kFrontEndScheme, config::kLocalHost, path);
}

// Loads `uri` into the view. An embedded page goes in with the load itself, its policy inside it
// (page_with_policy): the window's first frame then waits for one round trip between WebKit's
// processes less. Any other address, and every later request of the page (its files, a
// reload), goes through the scheme.
void load_page(const config::ShellContext &context, WebKitWebView *view, const std::string &uri) {
  const std::optional<ParsedUrl> url = parse_url(uri);
  std::optional<std::string> page;
  if (url && is_front_end_url(*url)) page = page_with_policy(context, url->path);
  if (!page) return webkit_web_view_load_uri(view, uri.c_str());
  GBytes *bytes = g_bytes_new(page->data(), page->size());
  webkit_web_view_load_bytes(view, bytes, "text/html", "UTF-8", uri.c_str());
  g_bytes_unref(bytes);
}

// {"ok": value} or {"err": value}, with the command's JSON text inside as it was written.
std::string reply_text(const Answer &answer) {
  return fmt::format(R"({{"{}":{}}})", answer.ok ? "ok" : "err", answer.json);
}

// Owns one GObject reference.
template <class T> struct GRef {
  T *ptr = nullptr;
  GRef() = default;
  explicit GRef(T *p) : ptr(p) {}
  GRef(const GRef &) = delete;
  GRef &operator=(const GRef &) = delete;
  ~GRef() {
    if (ptr) g_object_unref(ptr);
  }
};

void run_task(gpointer data) {
  (*static_cast<UniqueFunction<void()> *>(data))();
}
gboolean run_task_once(gpointer data) {
  run_task(data);
  return G_SOURCE_REMOVE;
}
void delete_task(gpointer data) {
  delete static_cast<UniqueFunction<void()> *>(data);
}

void post_to_main(UniqueFunction<void()> task) {
  auto *heap = new UniqueFunction<void()>(std::move(task));
  g_idle_add_full(G_PRIORITY_DEFAULT, run_task_once, heap, delete_task);
}

// A frameless overlay whose pill and cards are drawn on nothing.
bool see_through(const config::WindowSettings &s) {
  return s.transparent && !s.decorations;
}
// What a framed window's view shows before its page has painted: the page's own background
// colour of the theme (styles.css), so a window never opens on a white or black square.
// See-through overlays stay clear.
GdkRGBA view_background(const config::WindowSettings &s, bool dark) {
  if (see_through(s)) return GdkRGBA{0, 0, 0, 0};
  return dark ? GdkRGBA{0x17 / 255.0, 0x18 / 255.0, 0x1a / 255.0, 1}
              : GdkRGBA{0xf7 / 255.0, 0xf7 / 255.0, 0xf5 / 255.0, 1};
}
void paint_view_background(WebKitWebView *view, const config::WindowSettings &s, bool dark) {
  const GdkRGBA colour = view_background(s, dark);
  webkit_web_view_set_background_color(view, &colour);
}

// What a window keeps for a page that is not listening yet: its view not made, or its document
// still loading. Everything sent to pages is a state (the bar's state, hover, level and
// microphone, the unpasted text, the recording's status) or a notice that the next one of its
// name replaces, and a page that starts reads the rest afresh: so the latest of each name is
// kept, and a page that asks for some unheard-of names cannot make the list grow without end.
constexpr std::size_t kMostHeldEvents = 32;

using platform::ColorScheme;

// A theme that names itself dark in one of its parts: "Adwaita-dark", "Arc-Dark",
// "Materia-dark-compact", GTK_THEME's "Adwaita:dark".
bool dark_theme_name(std::string_view name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("-:_ ", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view part = name.substr(start, end - start);
    if (part.size() == 4 && g_ascii_strncasecmp(part.data(), "dark", 4) == 0) return true;
    start = end + 1;
  }
  return false;
}

// The desktop's look as GTK's settings carry it. A settings manager (XSETTINGS) that names the
// theme states a preference either way; without one only a dark theme GTK found (its settings
// file, GTK_THEME) or the dark preference the desktop gave says anything. The manager's own
// value is asked of GDK, so the application's writes to GtkSettings never pass for it.
ColorScheme gtk_color_scheme(bool desktop_prefers_dark) {
  GValue stated = G_VALUE_INIT;
  g_value_init(&stated, G_TYPE_STRING);
  GdkScreen *screen = gdk_screen_get_default();
  const bool from_manager =
      screen && gdk_screen_get_setting(screen, "gtk-theme-name", &stated) != FALSE;
  std::string name = from_manager && g_value_get_string(&stated) ? g_value_get_string(&stated) : "";
  g_value_unset(&stated);
  if (!from_manager) {
    gchar *found = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-theme-name", &found, nullptr);
    if (found) name = found;
    g_free(found);
  }
  const char *forced = std::getenv("GTK_THEME");
  if (desktop_prefers_dark || dark_theme_name(name) || (forced && dark_theme_name(forced)))
    return ColorScheme::Dark;
  return from_manager ? ColorScheme::Light : ColorScheme::NoPreference;
}

// Dark wins: a desktop whose GTK theme is dark draws GTK's windows dark, and WebKit takes its
// pages' colour scheme from the same theme, whatever the settings portal says.
ColorScheme desktop_scheme(ColorScheme portal, ColorScheme gtk) {
  if (portal == ColorScheme::Dark || gtk == ColorScheme::Dark) return ColorScheme::Dark;
  if (portal == ColorScheme::Light || gtk == ColorScheme::Light) return ColorScheme::Light;
  return ColorScheme::NoPreference;
}

std::string_view scheme_name(ColorScheme scheme) {
  switch (scheme) {
  case ColorScheme::Dark: return "dark";
  case ColorScheme::Light: return "light";
  case ColorScheme::NoPreference: break;
  }
  return "no preference";
}

} // namespace

struct GtkShell::Gobjects {
  GRef<WebKitWebContext> web_context;
  // GTK's dark preference as the desktop gave it (its settings file, its theme), never ours.
  bool desktop_prefers_dark = false;
  // Our own write of that preference is under way: its notice is not the desktop's.
  bool writing_prefer_dark = false;
  Theme theme = Theme::System; // the application's choice, for windows made later
  // Every view draws on the processor, WebKit's GL left alone (decided once, in build).
  bool draw_on_processor = false;
  std::unique_ptr<platform::ColorSchemeWatch> portal;
  ColorScheme desktop = ColorScheme::NoPreference; // as last worked out
  bool dark() const {
    return theme == Theme::System ? desktop == ColorScheme::Dark : theme == Theme::Dark;
  }
};

// One queue per shell, drained by one idle source at a time, so tasks run in the order they were
// queued from any mix of threads. The idle source holds the queue, not the shell: once the shell
// has closed it, a drain that still comes runs nothing.
struct GtkShell::LoopQueue {
  std::mutex mutex;
  std::deque<UniqueFunction<void()>> tasks;
  bool scheduled = false;
  bool open = true;

  static gboolean drain(gpointer data) {
    LoopQueue &queue = **static_cast<std::shared_ptr<LoopQueue> *>(data);
    std::deque<UniqueFunction<void()>> batch;
    {
      std::lock_guard lock(queue.mutex);
      batch.swap(queue.tasks);
      queue.scheduled = false;
    }
    for (UniqueFunction<void()> &task : batch)
      task();
    return G_SOURCE_REMOVE;
  }
  static void release(gpointer data) { delete static_cast<std::shared_ptr<LoopQueue> *>(data); }

  static void push(const std::shared_ptr<LoopQueue> &queue, UniqueFunction<void()> task) {
    std::unique_lock lock(queue->mutex);
    if (!queue->open) {
      lock.unlock(); // dropping the task may queue again
      return;
    }
    queue->tasks.push_back(std::move(task));
    if (queue->scheduled) return;
    queue->scheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drain, new std::shared_ptr<LoopQueue>(queue), release);
  }

  // Drops what is queued; later pushes are dropped too.
  void close() {
    std::deque<UniqueFunction<void()>> dropped;
    std::lock_guard lock(mutex);
    open = false;
    dropped.swap(tasks);
  }
};

struct GtkShell::Window {
  GtkShell *shell = nullptr;
  std::string label;
  config::WindowSettings settings;
  GtkWidget *window = nullptr; // owned by GTK's toplevel list until destroyed
  // Made when the window is first shown (or a test asks its page): a window built hidden costs
  // no page until then.
  WebKitWebView *view = nullptr;
  WebKitUserContentManager *content = nullptr;
  std::optional<std::vector<Rect>> shape; // the drawn parts, as the page last gave them
  // Whether the page now loaded has asked for any event. Until it has, events for it are held
  // (latest per name, in the order they came) and each goes to the page once it listens to it.
  bool page_listening = false;
  struct Held {
    std::string event;
    std::string script; // the dispatch call
  };
  std::vector<Held> held;
};

struct GtkShellAccess {
  static ShellCore &core(GtkShell &s) { return s.core_; }
  static void apply_shape(GtkShell &s, GtkShell::Window &w) { s.apply_shape(w); }
  static void page_reloaded(GtkShell &s, GtkShell::Window &w) {
    s.core_.forget_window(w.label);
    w.page_listening = false;
  }
  static void forget(GtkShell &s, const std::string &label) {
    s.core_.forget_window(label);
    std::lock_guard lock(s.windows_mutex_);
    s.windows_.erase(label);
  }
};

namespace {

using Window = GtkShell::Window;

void on_scheme_request(WebKitURISchemeRequest *request, gpointer data) {
  auto *shell = static_cast<GtkShell *>(data);
  const std::optional<ParsedUrl> url = parse_url(webkit_uri_scheme_request_get_uri(request));
  AssetResponse asset;
  if (url && is_front_end_url(*url)) {
    asset = serve_asset(shell->context(), webkit_uri_scheme_request_get_path(request));
  } else {
    asset.status = 404;
    asset.content_type = "text/plain";
    asset.body = "not found";
  }
  const gsize size = asset.body.size();
  GBytes *bytes = g_bytes_new(asset.body.data(), size);
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.ptr, size));
  webkit_uri_scheme_response_set_status(response.ptr, static_cast<guint>(asset.status), nullptr);
  const std::string type(asset.content_type);
  webkit_uri_scheme_response_set_content_type(response.ptr, type.c_str());
  SoupMessageHeaders *headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", asset.csp.c_str());
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.ptr, headers); // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.ptr);
}

// Files dropped on the main window from another application reach its page as
// "files-dropped" with their local paths: the web view would hand the page only file names
// (or load the file in place of the page). Drags that start inside the page stay the web
// view's own.
constexpr std::string_view kFilesDroppedEvent = "files-dropped";

bool is_file_drop(GtkWidget *widget, GdkDragContext *context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  GtkTargetList *targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  const GdkAtom target = gtk_drag_dest_find_target(widget, context, targets);
  gtk_target_list_unref(targets);
  return target != GDK_NONE;
}

gboolean on_drag_motion(GtkWidget *widget, GdkDragContext *context, gint, gint, guint time,
                        gpointer) {
  if (!is_file_drop(widget, context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget *widget, GdkDragContext *context, gint, gint, guint time,
                      gpointer) {
  if (!is_file_drop(widget, context)) return FALSE;
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget *widget, GdkDragContext *context, gint, gint,
                           GtkSelectionData *data, guint, guint time, gpointer user) {
  if (gtk_drag_get_source_widget(context) != nullptr) return;
  gchar **uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  Json paths = Json::array();
  for (gchar **uri = uris; *uri != nullptr; ++uri)
    if (std::optional<std::string> path = local_file_path(*uri))
      paths.push_back(path_as_text(*path));
  g_strfreev(uris);
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (paths.empty()) return;
  auto *w = static_cast<GtkShell::Window *>(user);
  (void)w->shell->emit_to(w->label, kFilesDroppedEvent, Json{{"paths", std::move(paths)}});
}

gboolean on_decide_policy(WebKitWebView *, WebKitPolicyDecision *decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto *w = static_cast<Window *>(data);
  WebKitNavigationAction *action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char *uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!GtkShellAccess::core(*w->shell).allow_navigation(w->label, uri ? uri : "")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

void on_load_changed(WebKitWebView *, WebKitLoadEvent event, gpointer data) {
  // A new document starts with no event subscriptions.
  if (event == WEBKIT_LOAD_COMMITTED) {
    auto *w = static_cast<Window *>(data);
    GtkShellAccess::page_reloaded(*w->shell, *w);
  }
}

gboolean on_script_message(WebKitUserContentManager *, JSCValue *value,
                           WebKitScriptMessageReply *reply, gpointer data) {
  auto *w = static_cast<Window *>(data);
  std::string text;
  if (jsc_value_is_string(value)) {
    char *raw = jsc_value_to_string(value);
    text = raw ? raw : "";
    g_free(raw);
  }
  auto *js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  webkit_script_message_reply_ref(reply);
  // The reply may come from any thread; it goes back to the page on the main loop.
  Reply answer(
      [js, reply](Answer result) {
        post_to_main([js, reply, text = reply_text(result)] {
          JSCValue *reply_value = jsc_value_new_string(js, text.c_str());
          webkit_script_message_reply_return_value(reply, reply_value);
          g_object_unref(reply_value);
          webkit_script_message_reply_unref(reply);
          g_object_unref(js);
        });
      },
      Reply::Unanswered::Rejected);
  auto message = parse_json_strict(text);
  if (!message || !message->is_object() || !message->contains("cmd") ||
      !(*message)["cmd"].is_string()) {
    answer.reject_message("invalid invoke message");
    return TRUE;
  }
  Json args = message->value("args", Json::object());
  const char *page = webkit_web_view_get_uri(w->view);
  GtkShellAccess::core(*w->shell).invoke(*w->shell, w->label, page ? page : "",
                                         (*message)["cmd"].get<std::string>(), std::move(args),
                                         std::move(answer));
  return TRUE;
}

gboolean on_delete(GtkWidget *, GdkEvent *, gpointer data) {
  auto *w = static_cast<Window *>(data);
  return GtkShellAccess::core(*w->shell).window_event(*w->shell,
                                                      {w->label, WindowEventKind::CloseRequested})
             ? TRUE
             : FALSE;
}

// GTK makes the X window only now for a window built hidden, and makes it again after an
// unrealize: the shape given before goes on it here.
void on_realize(GtkWidget *, gpointer data) {
  auto *w = static_cast<Window *>(data);
  if (w->shape) GtkShellAccess::apply_shape(*w->shell, *w);
}

void on_destroy(GtkWidget *, gpointer data) {
  auto *w = static_cast<Window *>(data);
  GtkShell *shell = w->shell;
  const std::string label = w->label;
  GtkShellAccess::core(*shell).window_event(*shell, {label, WindowEventKind::Destroyed});
  GtkShellAccess::forget(*shell, label); // deletes w
}

// The user's limits on the window's size. A window the user may not resize keeps to the size it
// is given by a minimum and maximum both at that size: GTK's own non-resizable mode would grow it
// to the web view's natural height instead.
void set_size_hints(GtkWindow *gw, const config::WindowSettings &s, int width, int height) {
  GdkGeometry hints{};
  int mask = 0;
  if (!s.resizable) {
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
  } else {
    if (s.min_width || s.min_height) {
      hints.min_width = s.min_width.value_or(0);
      hints.min_height = s.min_height.value_or(0);
      mask |= GDK_HINT_MIN_SIZE;
    }
    if (s.max_width || s.max_height) {
      hints.max_width = s.max_width.value_or(G_MAXINT16);
      hints.max_height = s.max_height.value_or(G_MAXINT16);
      mask |= GDK_HINT_MAX_SIZE;
    }
  }
  gtk_window_set_geometry_hints(gw, nullptr, &hints, static_cast<GdkWindowHints>(mask));
}

} // namespace

GtkShell::GtkShell(ShellBuilder builder, config::ShellContext context)
    : core_(std::move(builder), std::move(context)), loop_thread_(std::this_thread::get_id()),
      queue_(std::make_shared<LoopQueue>()), g_(std::make_unique<Gobjects>()) {
  core_.on_page_listens([this](std::string_view label, std::string_view event) {
    on_loop([this, label = std::string(label), event = std::string(event)] {
      if (Window *w = find(label)) page_listens(*w, event);
    });
  });
}

GtkShell::~GtkShell() {
  queue_->close();
  g_signal_handlers_disconnect_by_data(gtk_settings_get_default(), this);
  g_->portal.reset();
  if (GdkScreen *screen = gdk_screen_get_default())
    g_signal_handlers_disconnect_by_data(screen, this);
  while (!windows_.empty()) {
    Window *w = windows_.begin()->second.get();
    g_signal_handlers_disconnect_by_data(w->window, w);
    gtk_widget_destroy(w->window);
    std::lock_guard lock(windows_mutex_);
    windows_.erase(windows_.begin());
  }
}

bool GtkShell::on_loop_thread() const {
  return std::this_thread::get_id() == loop_thread_;
}

void GtkShell::on_loop(UniqueFunction<void()> task) {
  if (on_loop_thread())
    task();
  else
    LoopQueue::push(queue_, std::move(task));
}

Result<std::unique_ptr<GtkShell>> GtkShell::build(ShellBuilder builder,
                                                  config::ShellContext context) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("the display could not be opened");
  std::unique_ptr<GtkShell> shell(new GtkShell(std::move(builder), std::move(context)));
  GtkSettings *settings = gtk_settings_get_default();
  gboolean prefers_dark = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefers_dark, nullptr);
  shell->g_->desktop_prefers_dark = prefers_dark != FALSE;
  // The desktop's settings manager changes the theme's name; the dark preference changes only
  // by a write in this process (a theme's own settings, or ours, which is told apart).
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_gtk_setting), shell.get());
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme",
                   G_CALLBACK(on_gtk_setting), shell.get());
  shell->watch_color_scheme([](platform::ColorSchemeHeard heard) {
    return platform::linux_backend::watch_portal_color_scheme({}, std::move(heard));
  });
  shell->g_->web_context.ptr = webkit_web_context_new();
  WebKitWebContext *web = shell->g_->web_context.ptr;
  // The pages are our own files, served from memory by the scheme, and a page never goes back
  // to an earlier document: a browser's caches of resources and of pages left would only hold
  // memory for as long as the program runs.
  webkit_web_context_set_cache_model(web, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // Without a graphics processor WebKit's GL is Mesa's software rasteriser: a pool of drawing
  // threads and a hundred MiB in the web process to do on the processor, more slowly, what
  // WebKit's own drawing does there directly. Drawing directly keeps every page as it is.
  shell->g_->draw_on_processor = !platform::linux_backend::has_render_node();
  webkit_web_context_register_uri_scheme(web, std::string(config::kFrontEndScheme).c_str(),
                                         on_scheme_request, shell.get(), nullptr);
  // The front end's scripts are modules, which WebKit fetches only from a scheme that is secure
  // and answers cross-origin requests; ours is both (it serves only the embedded files).
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(web);
  webkit_security_manager_register_uri_scheme_as_secure(
      security, std::string(config::kFrontEndScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(
      security, std::string(config::kFrontEndScheme).c_str());
  if (GdkDisplay *display = gdk_display_get_default(); display && GDK_IS_X11_DISPLAY(display)) {
    shell->shapes_ =
        platform::linux_backend::make_x11_window_shapes(gdk_x11_display_get_xdisplay(display));
    g_signal_connect(gdk_display_get_default_screen(display), "composited-changed",
                     G_CALLBACK(on_composited_changed), shell.get());
  }
  for (const config::WindowSettings &w : shell->context().configuration.windows) {
    if (!w.create) continue;
    TRY_VOID(shell->create_window(w));
  }
  return shell;
}

Status GtkShell::create_window(const config::WindowSettings &s) {
  if (!on_loop_thread())
    return fail("window {}: windows are made on the event-loop thread", s.label);
  if (has_window(s.label)) return fail("a window labelled {} already exists", s.label);
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = s.label;
  w->settings = s;

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  w->window = window;
  GtkWindow *gw = GTK_WINDOW(window);
  gtk_window_set_title(gw, s.title.c_str());
  gtk_window_set_default_size(gw, s.width, s.height);
  set_size_hints(gw, s, s.width, s.height);
  gtk_window_set_decorated(gw, s.decorations);
  gtk_window_set_deletable(gw, s.closable);
  gtk_window_set_keep_above(gw, s.always_on_top);
  gtk_window_set_keep_below(gw, s.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(gw, s.skip_taskbar);
  // A window kept out of the taskbar (the overlays) stays out of the workspace switcher too.
  gtk_window_set_skip_pager_hint(gw, s.skip_taskbar);
  gtk_window_set_accept_focus(gw, s.focusable);
  gtk_window_set_focus_on_map(gw, s.focus);
  if (s.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  if (s.x && s.y) gtk_window_move(gw, *s.x, *s.y);
  if (s.visible_on_all_workspaces) gtk_window_stick(gw);
  if (s.maximized) gtk_window_maximize(gw);
  if (s.fullscreen) gtk_window_fullscreen(gw);
  // Not available per window in GTK 3 on X11, left to the window manager: separate maximize and
  // minimize buttons, the shadow, and protection from screen capture. WebKitGTK binds no zoom
  // shortcuts itself, so zoom by keys stays off without more.
  if (s.transparent) {
    GdkScreen *screen = gtk_widget_get_screen(window);
    if (GdkVisual *rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, rgba);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  Window *raw = w.get();
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
  g_signal_connect_after(window, "realize", G_CALLBACK(on_realize), raw);
  {
    std::lock_guard lock(windows_mutex_);
    windows_.emplace(s.label, std::move(w));
  }
  if (s.visible) {
    make_page(*raw);
    gtk_widget_show(window);
  }
  return {};
}

void GtkShell::make_page(Window &w) {
  if (w.view) return;
  const config::WindowSettings &s = w.settings;
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  WebKitUserScript *bridge = webkit_user_script_new(
      std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, bridge);
  webkit_user_script_unref(bridge);
  // Every window loads the same page; the label tells it which view to draw.
  const std::string label_script =
      "window.__TESSALY_WINDOW__ = Object.freeze({ label: " + Json(s.label).dump() + " });";
  WebKitUserScript *label =
      webkit_user_script_new(label_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, label);
  webkit_user_script_unref(label);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kMessageHandlerName).c_str(), nullptr);

  WebKitSettings *settings = webkit_settings_new();
  // The inspector only in a development build.
  webkit_settings_set_enable_developer_extras(settings, context().authority.developer_tools);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  // A see-through overlay keeps WebKit's own way: drawn on the processor its page would not show
  // on a desktop without a compositor until long after the window did.
  if (g_->draw_on_processor && !see_through(s))
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  // All the windows' pages run in one web process: WebKit would give each new view a process of
  // its own (some 200 MiB each) unless it is related to a view already there. A related view still
  // has its own content manager (bridge, label, message handler) and settings, so what a page may
  // call stays decided by its own window's label.
  WebKitWebView *related = nullptr;
  for (const auto &[other, window] : windows_)
    if (window->view && !related) related = window->view;
  // A related view takes its web context from the view it is related to (WebKit refuses both).
  auto *view = WEBKIT_WEB_VIEW(
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                             content, "settings", settings, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_->web_context.ptr,
                             "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content); // the view holds it
  w.view = view;
  w.content = content;
  paint_view_background(view, s, g_->dark());

  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(view));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &w);
  if (s.label == "main") {
    // Before the web view's own handlers, which these stop for a drop of files.
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), &w);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &w);
  }
  g_signal_connect(content, "script-message-with-reply-received::tessaly",
                   G_CALLBACK(on_script_message), &w);
  load_page(context(), view, page_uri(s.page));
  gtk_widget_show(GTK_WIDGET(view));
}

GtkShell::Window *GtkShell::with_page(std::string_view label) {
  Window *w = find(label);
  if (w) make_page(*w);
  return w;
}

bool GtkShell::has_page(std::string_view label) const {
  const Window *w = find(label);
  return w && w->view;
}

GtkShell::Window *GtkShell::find(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool GtkShell::has_window(std::string_view label) const {
  std::lock_guard lock(windows_mutex_);
  return windows_.contains(label);
}

Status GtkShell::show_window(std::string_view label) {
  if (!has_window(label)) return fail("window {} not found", label);
  on_loop([this, label = std::string(label)] {
    Window *w = with_page(label);
    if (!w) return; // closed meanwhile
    gtk_widget_show(w->window);
    if (w->settings.focus) gtk_window_present(GTK_WINDOW(w->window));
  });
  return {};
}

Status GtkShell::hide_window(std::string_view label) {
  if (!has_window(label)) return fail("window {} not found", label);
  on_loop([this, label = std::string(label)] {
    if (Window *w = find(label)) gtk_widget_hide(w->window);
  });
  return {};
}

Result<bool> GtkShell::is_visible(std::string_view label) const {
  if (!on_loop_thread()) return fail("window {}: asked off the event-loop thread", label);
  Window *w = find(label);
  if (!w) return fail("window {} not found", label);
  return gtk_widget_get_visible(w->window) != FALSE;
}

Result<bool> GtkShell::is_minimized(std::string_view label) const {
  if (!on_loop_thread()) return fail("window {}: asked off the event-loop thread", label);
  Window *w = find(label);
  if (!w) return fail("window {} not found", label);
  // The window manager's word, as GDK keeps it from WM_STATE and _NET_WM_STATE_HIDDEN.
  GdkWindow *g = gtk_widget_get_window(w->window);
  return g != nullptr && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Status GtkShell::focus_window(std::string_view label) {
  if (!has_window(label)) return fail("window {} not found", label);
  on_loop([this, label = std::string(label)] {
    Window *w = find(label);
    // Presenting a hidden window would show it too.
    if (w && gtk_widget_get_visible(w->window)) gtk_window_present(GTK_WINDOW(w->window));
  });
  return {};
}

namespace {
// The page's dispatch call. Text that is not UTF-8 is replaced rather than refused, so an odd
// byte in a transcript never costs the whole event.
std::string dispatch_script(std::string_view event, const Json &payload) {
  return fmt::format("window.__TESSALY__ && window.__TESSALY__.dispatch({}, {});",
                     Json(std::string(event)).dump(-1, ' ', false, Json::error_handler_t::replace),
                     payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}
} // namespace

void GtkShell::run_script(std::string_view label, const std::string &script) {
  if (Window *w = find(label)) run_script(*w, script);
}

void GtkShell::run_script(Window &w, const std::string &script) {
  if (!w.view) return;
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::hold(Window &w, std::string_view event, std::string script) {
  std::erase_if(w.held, [&](const Window::Held &h) { return h.event == event; });
  if (w.held.size() >= kMostHeldEvents) {
    logger.debug("shell: window {} drops the held event {} for a newer one", w.label,
                 w.held.front().event);
    w.held.erase(w.held.begin());
  }
  w.held.push_back({std::string(event), std::move(script)});
}

void GtkShell::page_listens(Window &w, std::string_view event) {
  // The page's bridge puts every handler of a render in place before the first of their
  // subscriptions comes here, so from now on what is sent to it is heard without holding.
  w.page_listening = true;
  const auto it = std::find_if(w.held.begin(), w.held.end(),
                               [&](const Window::Held &h) { return h.event == event; });
  if (it == w.held.end()) return;
  const std::string script = std::move(it->script);
  w.held.erase(it);
  run_script(w, script);
}

Status GtkShell::change_window(std::string_view label, UniqueFunction<void(Window &)> change) {
  if (!has_window(label)) return fail("window {} not found", label);
  on_loop([this, label = std::string(label), change = std::move(change)]() mutable {
    if (Window *w = find(label)) change(*w);
  });
  return {};
}

Status GtkShell::set_taskbar_entry(std::string_view label, bool shown) {
  return change_window(label, [shown](Window &w) {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w.window), !shown);
  });
}

Status GtkShell::set_window_rect(std::string_view label, Rect rect) {
  if (rect.width <= 0 || rect.height <= 0)
    return fail("window {}: a size of {}x{} cannot be shown", label, rect.width, rect.height);
  return change_window(label, [rect](Window &win) {
    GtkWindow *w = GTK_WINDOW(win.window);
    set_size_hints(w, win.settings, rect.width, rect.height);
    gtk_window_move(w, rect.x, rect.y);
    gtk_window_resize(w, rect.width, rect.height);
  });
}

Result<Rect> GtkShell::window_rect(std::string_view label) const {
  if (!on_loop_thread()) return fail("window {}: asked off the event-loop thread", label);
  Window *w = find(label);
  if (!w) return fail("window {} not found", label);
  Rect r;
  gtk_window_get_position(GTK_WINDOW(w->window), &r.x, &r.y);
  gtk_window_get_size(GTK_WINDOW(w->window), &r.width, &r.height);
  return r;
}

Status GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  return change_window(label, [on_top](Window &w) {
    w.settings.always_on_top = on_top; // GTK keeps no record of it to read back
    gtk_window_set_keep_above(GTK_WINDOW(w.window), on_top);
  });
}

Status GtkShell::set_input_region(std::string_view label, std::optional<Rect> rect) {
  return change_window(label, [rect](Window &win) {
    GtkWidget *w = win.window;
    // GTK keeps the shape and applies it again whenever the window is realized, so a hidden or
    // not yet shown overlay keeps it. The X server clips the web view's own windows to it.
    if (!rect) {
      gtk_widget_input_shape_combine_region(w, nullptr);
      return;
    }
    const cairo_rectangle_int_t area{rect->x, rect->y, std::max(rect->width, 0),
                                     std::max(rect->height, 0)};
    cairo_region_t *region = area.width > 0 && area.height > 0
                                 ? cairo_region_create_rectangle(&area)
                                 : cairo_region_create();
    gtk_widget_input_shape_combine_region(w, region);
    cairo_region_destroy(region);
  });
}

Status GtkShell::set_window_shape(std::string_view label, std::optional<std::vector<Rect>> parts) {
  return change_window(label, [this, parts = std::move(parts)](Window &win) mutable {
    win.shape = std::move(parts);
    apply_shape(win);
  });
}

void GtkShell::apply_shape(Window &w) {
  if (!shapes_ || !gtk_widget_get_realized(w.window)) return; // given on realize
  GdkWindow *g = gtk_widget_get_window(w.window);
  if (!g || !GDK_IS_X11_WINDOW(g)) return;
  const platform::WindowId id = gdk_x11_window_get_xid(g);
  GdkDisplay *display = gdk_window_get_display(g);
  gdk_x11_display_error_trap_push(display);
  std::optional<std::vector<platform::ShapeRect>> parts;
  if (w.shape && !shapes_->blends(id)) {
    // GDK's logical pixels to the X server's.
    const int scale = gtk_widget_get_scale_factor(w.window);
    parts.emplace();
    for (const Rect &r : *w.shape)
      parts->push_back({r.x * scale, r.y * scale, r.width * scale, r.height * scale});
  }
  const Status done = shapes_->set_bounding_shape(id, parts);
  const int x_error = gdk_x11_display_error_trap_pop(display);
  if (!done)
    logger.warn("shell: window {} keeps its old shape: {}", w.label, done.error().message);
  else if (x_error != 0)
    logger.warn("shell: window {} keeps its old shape: X error {}", w.label, x_error);
}

void GtkShell::on_composited_changed(void *, void *self) {
  auto *shell = static_cast<GtkShell *>(self);
  for (const auto &[label, w] : shell->windows_)
    if (w->shape) shell->apply_shape(*w);
}

void GtkShell::use_window_shapes(std::unique_ptr<platform::WindowShapes> shapes) {
  shapes_ = std::move(shapes);
}

Status GtkShell::center_window(std::string_view label) {
  return change_window(label, [](Window &win) {
    GtkWindow *w = GTK_WINDOW(win.window);
    GdkDisplay *display = gtk_widget_get_display(win.window);
    GdkWindow *g = gtk_widget_get_window(win.window);
    GdkMonitor *monitor = nullptr;
    if (g && gtk_widget_get_mapped(win.window)) {
      monitor = gdk_display_get_monitor_at_window(display, g);
    } else if (GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display))) {
      int px = 0, py = 0;
      gdk_device_get_position(pointer, nullptr, &px, &py);
      monitor = gdk_display_get_monitor_at_point(display, px, py);
    }
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    int width = 0, height = 0;
    gtk_window_get_size(w, &width, &height);
    gtk_window_move(w, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  });
}

std::vector<std::string> GtkShell::window_labels() const {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> out;
  for (const auto &[label, window] : windows_)
    out.push_back(label);
  return out;
}

Status GtkShell::set_content_protected(std::string_view label, bool) {
  if (!has_window(label)) return fail("window {} not found", label);
  return fail("{}", kNoCaptureProtection);
}

Result<Point> GtkShell::pointer_position() const {
  if (!on_loop_thread()) return fail("the pointer is read on the event-loop thread");
  GdkDisplay *display = gdk_display_get_default();
  GdkSeat *seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice *pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("the display has no pointer");
  Point p;
  gdk_device_get_position(pointer, nullptr, &p.x, &p.y);
  return p;
}

namespace {
Rect to_rect(const GdkRectangle &r) {
  return {r.x, r.y, r.width, r.height};
}
} // namespace

Result<std::vector<Monitor>> GtkShell::monitors() const {
  if (!on_loop_thread()) return fail("the monitors are read on the event-loop thread");
  GdkDisplay *display = gdk_display_get_default();
  if (!display) return fail("no display");
  std::vector<Monitor> out;
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor *m = gdk_display_get_monitor(display, i);
    if (!m) continue;
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(m, &geometry);
    gdk_monitor_get_workarea(m, &work);
    const char *model = gdk_monitor_get_model(m);
    out.push_back({.name = model ? model : "",
                   .bounds = to_rect(geometry),
                   .work_area = to_rect(work),
                   .scale = gdk_monitor_get_scale_factor(m),
                   .primary = gdk_monitor_is_primary(m) != FALSE});
  }
  return out;
}

void GtkShell::set_theme(Theme theme) {
  // One setting of the application serves every window, present and later.
  on_loop([this, theme] {
    g_->theme = theme;
    apply_theme();
  });
}

void GtkShell::apply_theme() {
  const bool dark = g_->dark();
  // GTK reloads its theme on every set, a change or not; at start-up that costs the loop tens
  // of milliseconds while the main window's page is being served.
  if (dark != prefers_dark()) {
    g_->writing_prefer_dark = true;
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 dark ? TRUE : FALSE, nullptr);
    g_->writing_prefer_dark = false;
  }
  for (const auto &[label, w] : windows_)
    if (w->view) paint_view_background(w->view, w->settings, dark);
}

platform::ColorScheme GtkShell::desktop_color_scheme() const {
  return g_->desktop;
}

void GtkShell::watch_color_scheme(const platform::ColorSchemeSource &source) {
  g_->portal.reset();
  g_->portal = source([this](platform::ColorScheme) { desktop_look_changed(); });
  desktop_look_changed();
}

void GtkShell::on_gtk_setting(void *, void *pspec, void *self) {
  auto *shell = static_cast<GtkShell *>(self);
  if (std::string_view(static_cast<GParamSpec *>(pspec)->name) ==
      "gtk-application-prefer-dark-theme") {
    if (shell->g_->writing_prefer_dark) return;
    shell->g_->desktop_prefers_dark = shell->prefers_dark();
  }
  shell->desktop_look_changed();
}

void GtkShell::desktop_look_changed() {
  const ColorScheme scheme =
      desktop_scheme(g_->portal ? g_->portal->current() : ColorScheme::NoPreference,
                     gtk_color_scheme(g_->desktop_prefers_dark));
  if (scheme == g_->desktop) return;
  g_->desktop = scheme;
  logger.info("theme: the desktop prefers {} now", scheme_name(scheme));
  apply_theme();
  for (const std::string &label : window_labels())
    core_.window_event(*this, {label, WindowEventKind::ThemeChanged});
}

bool GtkShell::prefers_dark() const {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark != FALSE;
}

void GtkShell::emit(std::string_view event, const Json &payload) {
  // The listening windows are those of the moment the event is delivered.
  on_loop([this, event = std::string(event), script = dispatch_script(event, payload)] {
    for (const std::string &label : core_.subscribers(event))
      run_script(label, script);
    for (const auto &[label, w] : windows_)
      if (!w->page_listening) hold(*w, event, script);
  });
}

Status GtkShell::emit_to(std::string_view label, std::string_view event, const Json &payload) {
  if (!has_window(label)) return fail("window {} not found", label);
  on_loop([this, label = std::string(label), event = std::string(event),
           script = dispatch_script(event, payload)]() mutable {
    Window *w = find(label);
    if (!w) return;
    if (w->page_listening)
      run_script(*w, script);
    else
      hold(*w, event, std::move(script));
  });
  return {};
}

std::uint64_t GtkShell::listen(std::string event, EventHandler handler) {
  return core_.listen(std::move(event), std::move(handler));
}

void GtkShell::unlisten(std::uint64_t id) {
  core_.unlisten(id);
}

void GtkShell::post(UniqueFunction<void()> task) {
  LoopQueue::push(queue_, std::move(task));
}

void GtkShell::second_instance(std::vector<std::string> arguments, std::string working_folder) {
  post([this, arguments = std::move(arguments), working_folder = std::move(working_folder)] {
    core_.second_instance(*this, arguments, working_folder);
  });
}

void GtkShell::request_exit(int code) {
  ask_to_exit(code, false);
}

void GtkShell::end_session() {
  ask_to_exit(0, true);
}

void GtkShell::ask_to_exit(int code, bool session_end) {
  on_loop([this, code, session_end] {
    RunEvent event{RunEventKind::ExitRequested, code};
    event.session_end = session_end;
    if (run_handler_) run_handler_(*this, event);
    if (event.prevent_exit) return;
    exit_code_ = code;
    if (in_loop_) gtk_main_quit();
  });
}

Status GtkShell::start(RunEventHandler handler) {
  run_handler_ = std::move(handler);
  if (auto ok = core_.setup(*this); !ok) return ok;
  RunEvent ready{RunEventKind::Ready};
  if (run_handler_) run_handler_(*this, ready);
  return {};
}

int GtkShell::run(RunEventHandler handler) {
  // Setup runs once the loop is going, before the run-event handler hears Ready.
  post([this, handler = std::move(handler)]() mutable {
    if (auto ok = start(std::move(handler)); !ok) {
      std::fputs(fmt::format("Failed to setup app: {}\n", ok.error().message).c_str(), stderr);
      exit_code_ = 101;
      gtk_main_quit();
    }
  });
  // The session's end (and `kill`) asks to exit as a user's quit does, marked as the session's
  // end, so the exit work (sound put back, words reported, the running marker removed) is done
  // and the next start is no crash.
  std::vector<guint> stop_signals;
  for (const int signal : {SIGTERM, SIGHUP, SIGINT})
    stop_signals.push_back(g_unix_signal_add(signal, &GtkShell::on_stop_signal, this));
  in_loop_ = true;
  gtk_main();
  in_loop_ = false;
  for (const guint source : stop_signals)
    g_source_remove(source);
  RunEvent exit{RunEventKind::Exit, exit_code_.value_or(0)};
  if (run_handler_) run_handler_(*this, exit);
  return exit_code_.value_or(0);
}

int GtkShell::on_stop_signal(void *self) {
  static_cast<GtkShell *>(self)->end_session();
  return G_SOURCE_CONTINUE;
}

namespace {
gboolean wake_loop(gpointer flag) {
  *static_cast<bool *>(flag) = true;
  return G_SOURCE_REMOVE;
}
} // namespace

bool GtkShell::pump_until(const std::function<bool()> &done, std::chrono::milliseconds timeout) {
  bool timed_out = false;
  const guint timer = g_timeout_add(static_cast<guint>(timeout.count()), wake_loop, &timed_out);
  while (!done() && !timed_out)
    g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  return done();
}

namespace {
struct EvalCall {
  std::function<void(Result<Json>)> done;
};

void on_evaluated(GObject *source, GAsyncResult *result, gpointer data) {
  std::unique_ptr<EvalCall> call(static_cast<EvalCall *>(data));
  GError *error = nullptr;
  JSCValue *value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  if (!value) {
    call->done(fail("{}", error ? error->message : "script failed"));
    if (error) g_error_free(error);
    return;
  }
  char *text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  g_object_unref(value);
  auto parsed = text ? parse_json_strict(text) : Result<Json>(Json());
  g_free(text);
  call->done(std::move(parsed));
}

struct SnapshotCall {
  std::filesystem::path png;
  std::function<void(Status)> done;
};

void on_snapshot(GObject *source, GAsyncResult *result, gpointer data) {
  std::unique_ptr<SnapshotCall> call(static_cast<SnapshotCall *>(data));
  GError *error = nullptr;
  cairo_surface_t *surface =
      webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!surface) {
    call->done(fail("{}", error ? error->message : "no snapshot"));
    if (error) g_error_free(error);
    return;
  }
  const cairo_status_t written = cairo_surface_write_to_png(surface, call->png.c_str());
  cairo_surface_destroy(surface);
  if (written != CAIRO_STATUS_SUCCESS)
    call->done(fail("{}", cairo_status_to_string(written)));
  else
    call->done({});
}
} // namespace

void GtkShell::evaluate(std::string_view label, std::string_view body,
                        std::function<void(Result<Json>)> done) {
  on_loop([this, label = std::string(label), text = std::string(body),
           done = std::move(done)]() mutable {
    Window *w = with_page(label);
    if (!w) {
      done(fail("window {} not found", label));
      return;
    }
    webkit_web_view_call_async_javascript_function(
        w->view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr, nullptr, nullptr,
        on_evaluated, new EvalCall{std::move(done)});
  });
}

void GtkShell::snapshot(std::string_view label, std::filesystem::path png,
                        std::function<void(Status)> done) {
  Window *w = with_page(label);
  if (!w) {
    done(fail("window {} not found", label));
    return;
  }
  webkit_web_view_get_snapshot(w->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, on_snapshot,
                               new SnapshotCall{std::move(png), std::move(done)});
}

Status GtkShell::resize(std::string_view label, int width, int height) {
  Window *w = find(label);
  if (!w) return fail("window {} not found", label);
  gtk_window_resize(GTK_WINDOW(w->window), width, height);
  return {};
}

Status GtkShell::load_uri(std::string_view label, std::string_view uri) {
  Window *w = with_page(label);
  if (!w) return fail("window {} not found", label);
  load_page(context(), w->view, std::string(uri));
  return {};
}

std::optional<WindowState> GtkShell::window_state(std::string_view label) const {
  Window *w = find(label);
  if (!w) return std::nullopt;
  WindowState state;
  gtk_window_get_size(GTK_WINDOW(w->window), &state.width, &state.height);
  state.title = gtk_window_get_title(GTK_WINDOW(w->window));
  const char *uri = w->view ? webkit_web_view_get_uri(w->view) : nullptr;
  state.uri = uri ? uri : "";
  state.visible = gtk_widget_get_visible(w->window);
  state.in_taskbar = !gtk_window_get_skip_taskbar_hint(GTK_WINDOW(w->window));
  state.in_pager = !gtk_window_get_skip_pager_hint(GTK_WINDOW(w->window));
  state.on_top = w->settings.always_on_top;
  state.focusable = gtk_window_get_accept_focus(GTK_WINDOW(w->window));
  gtk_window_get_position(GTK_WINDOW(w->window), &state.x, &state.y);
  GdkRGBA bg = view_background(w->settings, g_->dark());
  if (w->view) webkit_web_view_get_background_color(w->view, &bg);
  const auto byte = [](double v) { return static_cast<int>(v * 255.0 + 0.5); };
  state.background = fmt::format("#{:02x}{:02x}{:02x}{:02x}", byte(bg.red), byte(bg.green),
                                 byte(bg.blue), byte(bg.alpha));
  if (w->view) {
    state.gl_drawing =
        webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(w->view)) !=
        WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    state.keeps_caches = webkit_web_context_get_cache_model(webkit_web_view_get_context(w->view)) !=
                         WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER;
  }
  return state;
}

} // namespace tessaly::shell
