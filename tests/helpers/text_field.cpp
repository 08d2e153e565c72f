// A GTK window with one text field, the application that dictation pastes into in the desktop
// tests. It prints "ready" once its window is active with the field focused, then "text:" and
// the field's text after every change. "--password" makes the field a password field. A line
// "copy TEXT" on its standard input puts TEXT on the clipboard as another program would, and
// it answers "copied"; "select START END" selects those characters of the field as a user's
// drag would, and answers "selected"; "clipboard" reads the clipboard as a paste would and
// answers "clipboard:" and its text (empty when it holds none). Each Control+Z that reaches the
// field prints "undo-key" (a GTK 3 field has no undo of its own).
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

namespace {

void print_text(GtkEditable *editable, gpointer) {
  gchar *text = gtk_editable_get_chars(editable, 0, -1);
  std::printf("text:%s\n", text);
  std::fflush(stdout);
  g_free(text);
}

// Only the first time: grabbing the focus again would select the whole text, as a user's
// field does not when its window comes back to the front (a key grab takes it away briefly).
void on_active(GObject *window, GParamSpec *, gpointer entry) {
  static bool focused = false;
  if (focused || !gtk_window_is_active(GTK_WINDOW(window))) return;
  focused = true;
  gtk_widget_grab_focus(GTK_WIDGET(entry));
  std::printf("ready\n");
  std::fflush(stdout);
}

gboolean print_undo_key(GtkWidget *, GdkEventKey *event, gpointer) {
  if ((event->state & GDK_CONTROL_MASK) != 0 && gdk_keyval_to_lower(event->keyval) == GDK_KEY_z) {
    std::printf("undo-key\n");
    std::fflush(stdout);
  }
  return FALSE;
}

void print_clipboard(GtkClipboard *, const gchar *text, gpointer) {
  std::printf("clipboard:%s\n", text != nullptr ? text : "");
  std::fflush(stdout);
}

gboolean on_input(GIOChannel *channel, GIOCondition, gpointer entry) {
  gchar *line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  g_strchomp(line);
  if (std::strncmp(line, "copy ", 5) == 0) {
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), line + 5, -1);
    std::printf("copied\n");
    std::fflush(stdout);
  }
  if (std::strcmp(line, "clipboard") == 0)
    gtk_clipboard_request_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), print_clipboard,
                               nullptr);
  int start = 0;
  int end = 0;
  if (std::sscanf(line, "select %d %d", &start, &end) == 2) {
    gtk_editable_select_region(GTK_EDITABLE(entry), start, end);
    std::printf("selected\n");
    std::fflush(stdout);
  }
  g_free(line);
  return TRUE;
}

} // namespace

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  const bool password = argc > 1 && std::strcmp(argv[1], "--password") == 0;
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "text field");
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 80);
  GtkWidget *entry = gtk_entry_new();
  if (password) gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
  gtk_container_add(GTK_CONTAINER(window), entry);
  g_signal_connect(entry, "changed", G_CALLBACK(print_text), nullptr);
  g_signal_connect(entry, "key-press-event", G_CALLBACK(print_undo_key), nullptr);
  g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), entry);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GIOChannel *input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, entry);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  gtk_main();
  return 0;
}
