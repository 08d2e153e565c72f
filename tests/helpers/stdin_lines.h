// The lines a test helper program reads on its standard input, handed one at a time to a
// function on GTK's loop, without the line feed. The end of the input, or a handler that
// answers false, quits the loop.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tessaly::helpers {

using LineHandler = bool (*)(const std::string &line);

inline void read_stdin_lines(LineHandler handler) {
  GIOChannel *input = g_io_channel_unix_new(0);
  g_io_add_watch_full(
      input, G_PRIORITY_DEFAULT, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
      [](GIOChannel *channel, GIOCondition, gpointer data) -> gboolean {
        gchar *read = nullptr;
        if (g_io_channel_read_line(channel, &read, nullptr, nullptr, nullptr) !=
            G_IO_STATUS_NORMAL) {
          gtk_main_quit();
          return FALSE;
        }
        g_strchomp(read);
        const std::string line(read);
        g_free(read);
        if ((*static_cast<LineHandler *>(data))(line)) return TRUE;
        gtk_main_quit();
        return FALSE;
      },
      new LineHandler(handler), [](gpointer data) { delete static_cast<LineHandler *>(data); });
  g_io_channel_unref(input); // the watch holds it
}

} // namespace tessaly::helpers
