// The clipboard through GTK (X11's CLIPBOARD selection, or on a Wayland display the
// compositor's, where a write while none of our windows has the focus is refused, since the
// compositor would drop it). `GtkClipboardReader` reads the text
// on the calling thread, which must be GTK's. `GtkDesktopClipboard` may be called from any
// thread: it hops to GTK's main loop and waits (a read at most its limit, a write at most 1 s;
// a write the loop has not begun by then is dropped, never made late), and answers at once
// when called on that loop. Our own dictated text is offered with the
// "x-kde-passwordManagerHint" target saying "secret", which clipboard managers read as "keep
// out of the history". A save reads the text, the HTML and the picture the owner offers, and a
// restore offers each of them again. The user's own content written back (`write_saved`,
// `write_rich`) is marked for GTK to hand to the clipboard manager when the main loop ends, so
// it survives our exit; on an X11 display without a manager `keep_after_exit` hands it to a
// keeper process instead (x11_clipboard_keeper.h): `keeper` run with "--keep-clipboard", our own
// executable unless told otherwise. Our own text is never kept. The change count moves with
// each of our writes and each time another program takes the clipboard. Construct it on GTK's
// thread.
#pragma once

#include "src/platform/clipboard.h"

#include <filesystem>
#include <memory>

namespace tessaly::platform::linux_backend {

class GtkClipboardReader final : public ClipboardReader {
public:
  Result<std::optional<std::string>> read_text() override;
};

std::shared_ptr<Clipboard> make_gtk_clipboard(std::filesystem::path keeper = "/proc/self/exe");

} // namespace tessaly::platform::linux_backend
