// Our clipboard in a process of its own, which ends the way the application does: its GTK main
// loop returns and the process exits. On its standard input, "user TEXT" puts TEXT on the
// clipboard as the user's own content (as a restore after a paste writes it back) and
// "dictated TEXT" as our own dictated text; each answers "owned". "quit" ends the main loop.
#include "src/platform/linux/gtk_clipboard.h"
#include "tests/helpers/stdin_lines.h"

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

bool on_line(const std::string &command) {
  if (command == "quit") return false;
  tessaly::Status written = tessaly::fail("unknown command");
  if (command.starts_with("user "))
    written = g_clipboard->write_saved(command.substr(5));
  else if (command.starts_with("dictated "))
    written = g_clipboard->write_marked_text(command.substr(9));
  say(written ? "owned" : "refused");
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "clipboard owner: no display\n");
    return 1;
  }
  g_clipboard = tessaly::platform::linux_backend::make_gtk_clipboard();
  tessaly::helpers::read_stdin_lines(on_line);
  say("ready");
  gtk_main();
  g_clipboard.reset();
  return 0;
}
