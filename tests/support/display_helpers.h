// What the display tests share: evaluating in a page and waiting on it through the shell's
// own loop, clicking a page's buttons, moving the pointer and asking where a click would go, and
// building the shell from the configuration.
#pragma once

#include "src/app/app_host.h"
#include "src/app/startup.h"
#include "src/shell/front_end.h"
#include "src/shell/gtk_shell.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::display_test {

using namespace std::chrono_literals;
using shell::GtkShell;
using shell::Json;

// Generous: the machine may be busy, and the first page load starts WebKit's processes.
inline constexpr auto kWait = 60s;

inline Result<Json> evaluate(GtkShell &shell, std::string_view label, std::string_view body) {
  std::optional<Result<Json>> out;
  shell.evaluate(label, body, [&](Result<Json> r) { out = std::move(r); });
  if (!shell.pump_until([&] { return out.has_value(); }, kWait)) return fail("script timed out");
  return std::move(*out);
}

// Waits until the page's script value is true (it is re-read after each evaluation).
inline bool wait_for_page(GtkShell &shell, std::string_view label, std::string_view condition) {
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

// A page condition for wait_for_page that clicks the first button of `buttons` (a page
// expression for a list of buttons) whose text is `label`: true once it clicked, false while
// there is no such button or it is disabled, so a missing button fails the wait that clicks it.
inline std::string click_button_among(std::string_view buttons, std::string_view label) {
  return fmt::format(R"((() => {{
      const button = [...({})].find((b) => b.textContent === {});
      if (!button || button.disabled) return false;
      button.click();
      return true;
    }})())",
                     buttons, Json(label).dump());
}

// click_button_among for the button labelled `label` inside the elements `scope` selects.
inline std::string click_button(std::string_view scope, std::string_view label) {
  return click_button_among(
      fmt::format("document.querySelectorAll({})", Json(std::string(scope) + " button").dump()),
      label);
}

// click_button_among for the button labelled `label` anywhere on the page.
inline std::string click_button(std::string_view label) {
  return click_button_among("document.querySelectorAll('button')", label);
}

// click_button_among for the button labelled `label` inside the element the page expression
// `element` gives (false too while that is null or undefined).
inline std::string click_button_in(std::string_view element, std::string_view label) {
  return click_button_among(fmt::format("({})?.querySelectorAll('button') ?? []", element), label);
}

// The first visible toplevel window that `wanted` takes.
template <class Wanted> GtkWidget *visible_toplevel(Wanted wanted) {
  GList *all = gtk_window_list_toplevels();
  GtkWidget *found = nullptr;
  for (GList *it = all; it != nullptr && found == nullptr; it = it->next)
    if (gtk_widget_get_visible(GTK_WIDGET(it->data)) && wanted(GTK_WINDOW(it->data)))
      found = GTK_WIDGET(it->data);
  g_list_free(all);
  return found;
}

// The open-file dialog, when one is shown.
inline GtkWidget *file_chooser() {
  return visible_toplevel([](GtkWindow *window) { return GTK_IS_FILE_CHOOSER_DIALOG(window); });
}

// How many files the user has chosen in `dialog` so far.
inline std::size_t chosen_count(GtkWidget *dialog) {
  GSList *names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
  const std::size_t n = g_slist_length(names);
  g_slist_free_full(names, g_free);
  return n;
}

// The toplevel whose input area is under the pointer: where a click would go.
inline GtkWidget *toplevel_under_pointer() {
  GdkDevice *pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  gdk_display_sync(gdk_display_get_default());
  GdkWindow *under = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
  if (!under) return nullptr;
  gpointer widget = nullptr;
  gdk_window_get_user_data(gdk_window_get_toplevel(under), &widget);
  return widget ? gtk_widget_get_toplevel(GTK_WIDGET(widget)) : nullptr;
}

inline void warp_pointer(int x, int y) {
  GdkDevice *pointer =
      gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
  gdk_device_warp(pointer, gdk_screen_get_default(), x, y);
  gdk_display_sync(gdk_display_get_default());
}

// Builds the shell from the configuration, changed by `adjust` when given; the error says why
// the test cannot run.
inline Result<std::unique_ptr<GtkShell>>
build_shell(shell::ShellBuilder builder,
            const std::function<void(config::ShellContext &)> &adjust = {}) {
  // WebKit's sandbox cannot start as root (CI containers); never set outside tests.
  if (::geteuid() == 0) ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
  auto context = app::build_context_on_big_stack(shell::embedded_front_end());
  if (!context) {
    ADD_FAILURE() << context.error().message;
    return tl::unexpected(context.error());
  }
  if (adjust) adjust(*context);
  auto built = GtkShell::build(std::move(builder), std::move(*context));
  if (!built)
    return fail("no X display for the shell ({}); run the suite with xvfb-run",
                built.error().message);
  return built;
}

// Ends the shell as the program's end does: the handle lets go of it first, so the states'
// threads find no shell rather than a shell that is gone.
struct UnbindFirst {
  std::shared_ptr<app::AppHost> host;
  void operator()(GtkShell *shell) const {
    host->unbind();
    delete shell;
  }
};
using RunningApp = std::unique_ptr<GtkShell, UnbindFirst>;

// The shell with the application's command handler over a handle of its own, started; the
// handle is bound until it goes.
struct HostedShell {
  std::shared_ptr<app::AppHost> host = std::make_shared<app::AppHost>();
  RunningApp shell;
};

// The error says why the test cannot run.
inline Result<HostedShell> start_hosted_shell() {
  HostedShell hosted;
  auto built = build_shell(app::make_shell_builder(app::make_command_handler(hosted.host)));
  if (!built) return tl::unexpected(built.error());
  hosted.shell = RunningApp(built->release(), UnbindFirst{hosted.host});
  hosted.host->bind(*hosted.shell);
  if (auto started = hosted.shell->start(); !started) {
    ADD_FAILURE() << started.error().message;
    return tl::unexpected(started.error());
  }
  return hosted;
}

} // namespace tessaly::display_test
