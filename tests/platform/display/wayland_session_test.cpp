// The headless Wayland session of tests/support/with_weston.sh, as the Wayland tests stand on
// it: the session reads as a Wayland desktop does, and a GTK text field opened in it is a
// native Wayland client that the compositor draws, with no X server to fall back to.
#include "tests/support/wayland_session.h"

#include <gtest/gtest.h>

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace tessaly {
namespace {

TEST(WaylandSession, AGtkTextFieldIsANativeWaylandClient) {
  if (const auto why = testing::no_wayland_session()) GTEST_SKIP() << *why;
  EXPECT_EQ(testing::session_type(), "wayland");
  EXPECT_EQ(std::getenv("DISPLAY"), nullptr) << "an X display would hide a missing Wayland one";

  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK could not reach the compositor";
  GdkDisplay *display = gdk_display_get_default();
  ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(display)) << G_OBJECT_TYPE_NAME(display);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget *field = gtk_entry_new();
  gtk_container_add(GTK_CONTAINER(window), field);
  struct Wait {
    GMainLoop *loop = g_main_loop_new(nullptr, FALSE);
    bool drawn = false;
  } wait;
  // Drawn only once the compositor has configured the surface: the window is really there.
  g_signal_connect(field, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *, gpointer data) {
                     auto *w = static_cast<Wait *>(data);
                     w->drawn = true;
                     g_main_loop_quit(w->loop);
                     return FALSE;
                   }),
                   &wait);
  // A bound on a compositor that never answers, not a pause: the loop ends at the first draw.
  const guint bound = g_timeout_add_seconds(
      30,
      +[](gpointer loop) {
        g_main_loop_quit(static_cast<GMainLoop *>(loop));
        return G_SOURCE_REMOVE;
      },
      wait.loop);
  gtk_widget_show_all(window);
  g_main_loop_run(wait.loop);
  if (wait.drawn) g_source_remove(bound);

  EXPECT_TRUE(wait.drawn) << "the compositor never showed the window";
  EXPECT_TRUE(GDK_IS_WAYLAND_WINDOW(gtk_widget_get_window(window)));
  gtk_entry_set_text(GTK_ENTRY(field), "dictated");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(field)), "dictated");
  gtk_widget_destroy(window);
  g_main_loop_unref(wait.loop);
}

} // namespace
} // namespace tessaly
