// Our clipboard in a process of its own, which ends the way the application does: its GTK main
// loop returns, the exit work keeps what it holds for the user (`keep_after_exit`), and the
// process exits. On its standard input, "user TEXT" puts TEXT on the clipboard as the user's
// own content (as a restore after a paste writes it back) and "dictated TEXT" as our own
// dictated text; each answers "owned". "borrow TEXT" does what a paste does to the clipboard:
// saves the user's content, puts TEXT there marked as ours and writes the saved content back;
// it answers "restored". "other TEXT" plays another program instead: with plain GTK it offers
// TEXT and the test picture of 400 x 300 (test_picture.h), and answers "owned". "quit" ends the
// main loop. "--keeper PROGRAM" names the program started to keep the clipboard after the exit
// (this one by default, which then runs the keeper as the application's executable does).
#include "src/platform/linux/gtk_clipboard.h"
#include "src/platform/linux/x11_clipboard_keeper.h"
#include "tests/helpers/stdin_lines.h"
#include "tests/support/test_picture.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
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

struct OtherProgram {
  std::string text;
  GdkPixbuf *picture = nullptr;
};
OtherProgram g_other;

void give_other(GtkClipboard *, GtkSelectionData *data, guint info, gpointer) {
  if (info == 1)
    gtk_selection_data_set_pixbuf(data, g_other.picture);
  else
    gtk_selection_data_set_text(data, g_other.text.c_str(), static_cast<gint>(g_other.text.size()));
}

bool own_as_other_program(const std::string &text) {
  static const tessaly::platform::ClipboardImage picture = tessaly::testing::test_picture(400, 300);
  if (g_other.picture == nullptr)
    g_other.picture =
        gdk_pixbuf_new_from_data(picture.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, picture.width,
                                 picture.height, picture.width * 4, nullptr, nullptr);
  g_other.text = text;
  GtkTargetList *list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gtk_target_list_add_image_targets(list, 1, TRUE);
  gint n = 0;
  GtkTargetEntry *targets = gtk_target_table_new_from_list(list, &n);
  gtk_target_list_unref(list);
  const bool owned =
      gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets,
                                  static_cast<guint>(n), &give_other, nullptr, nullptr) != FALSE;
  gtk_target_table_free(targets, n);
  return owned;
}

bool on_line(const std::string &command) {
  if (command == "quit") return false;
  if (command.starts_with("other ")) {
    say(own_as_other_program(command.substr(6)) ? "owned" : "refused");
    return true;
  }
  if (command.starts_with("borrow ")) {
    const auto saved = g_clipboard->read_saved(std::chrono::seconds(10));
    const bool done = saved && g_clipboard->write_marked_text(command.substr(7)) &&
                      g_clipboard->write_saved(*saved);
    say(done ? "restored" : "refused");
    return true;
  }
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
  namespace backend = tessaly::platform::linux_backend;
  if (argc == 3 && std::strcmp(argv[1], backend::kKeepClipboardArgument) == 0)
    return backend::run_clipboard_keeper(STDIN_FILENO, argv[2]);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "clipboard owner: no display\n");
    return 1;
  }
  const bool keeper_named = argc == 3 && std::strcmp(argv[1], "--keeper") == 0;
  g_clipboard = backend::make_gtk_clipboard(keeper_named ? argv[2] : "/proc/self/exe");
  tessaly::helpers::read_stdin_lines(on_line);
  say("ready");
  gtk_main();
  const tessaly::Status kept = g_clipboard->keep_after_exit();
  if (!kept) std::fprintf(stderr, "clipboard owner: %s\n", kept.error().message.c_str());
  g_clipboard.reset();
  return kept ? 0 : 2;
}
