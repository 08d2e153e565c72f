// GTK clipboard: see gtk_clipboard.h.
#include "src/platform/linux/gtk_clipboard.h"

#include <gtk/gtk.h>

namespace tessaly::platform::linux_backend {

Result<std::optional<std::string>> GtkClipboardReader::read_text() {
  ::GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) return fail("no clipboard");
  gchar *text = gtk_clipboard_wait_for_text(clipboard);
  if (text == nullptr) return std::optional<std::string>();
  std::string out(text);
  g_free(text);
  return std::optional<std::string>(std::move(out));
}

} // namespace tessaly::platform::linux_backend
