// The clipboard through GTK (X11's CLIPBOARD selection). GTK must be used on its main loop's
// thread: call read_text there.
#pragma once

#include "src/platform/clipboard.h"

namespace tessaly::platform::linux_backend {

class GtkClipboardReader final : public ClipboardReader {
public:
  Result<std::optional<std::string>> read_text() override;
};

} // namespace tessaly::platform::linux_backend
