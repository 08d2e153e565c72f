// Our clipboard in a process of its own, which ends the way the application does: its GTK main
// loop returns and the process exits. On its standard input, "user TEXT" puts TEXT on the
// clipboard as the user's own content (as a restore after a paste writes it back) and
// "dictated TEXT" as our own dictated text; each answers "owned". "quit" ends the main loop.
#include "src/platform/linux/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::shared_ptr<tessaly::platform::Clipboard> g_clipboard;

void say(const char *line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

gboolean on_input(GIOChannel *channel, GIOCondition, gpointer) {
  gchar *line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    gtk_main_quit();
    return FALSE;
  }
  g_strchomp(line);
  const std::string command(line);
  g_free(line);
  if (command == "quit") {
    gtk_main_quit();
    return FALSE;
  }
  tessaly::Status written = tessaly::fail("unknown command");
  if (command.starts_with("user "))
    written = g_clipboard->write_saved(command.substr(5));
  else if (command.starts_with("dictated "))
    written = g_clipboard->write_marked_text(command.substr(9));
  say(written ? "owned" : "refused");
  return TRUE;
}

} // namespace

int main(int argc, char **argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "clipboard owner: no display\n");
    return 1;
  }
  g_clipboard = tessaly::platform::linux_backend::make_gtk_clipboard();
  GIOChannel *input = g_io_channel_unix_new(0);
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), &on_input, nullptr);
  say("ready");
  gtk_main();
  g_io_channel_unref(input);
  g_clipboard.reset();
  return 0;
}
