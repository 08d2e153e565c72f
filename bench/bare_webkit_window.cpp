// The anchor of the cold-start benchmark: a bare WebKitGTK window (nothing of ours: no scheme,
// scripts or bridge) of the main window's size, showing the one file named on its command line.
//   tessaly_bare_webkit_window PAGE.html
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fputs("usage: tessaly_bare_webkit_window PAGE.html\n", stderr);
    return 2;
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs("bare window: the display could not be opened\n", stderr);
    return 1;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 960, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget *view = webkit_web_view_new();
  // The page's style sheet and fonts are fetched as a web page fetches them (in CORS mode, as the
  // built page asks), which WebKit refuses to a file's page unless files may be read from it.
  webkit_settings_set_allow_file_access_from_file_urls(
      webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)), TRUE);
  gtk_container_add(GTK_CONTAINER(window), view);
  gchar *uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
