// Reading the clipboard's plain text (the desktop's Unicode text; no other format). Backends
// may need the main loop's thread: the caller chooses where to call.
#pragma once

#include "src/common/result.h"

#include <optional>
#include <string>

namespace tessaly::platform {

class ClipboardReader {
public:
  virtual ~ClipboardReader() = default;
  // None when the clipboard holds no text (a picture, or nothing).
  virtual Result<std::optional<std::string>> read_text() = 0;
};

} // namespace tessaly::platform
