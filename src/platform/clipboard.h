// The desktop clipboard. `ClipboardReader` reads its plain text; `Clipboard` is what dictation
// needs to borrow it around a paste: a bounded save of text or a picture, writes of our own
// text (marked to stay out of clipboard managers' history) and of saved content, and a change
// counter that moves on every write, ours or another program's, so a restore can tell whether
// the user copied something in the meantime. Backends may need the main loop's thread; they
// hop there themselves.
#pragma once

#include "src/common/result.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly::platform {

class ClipboardReader {
public:
  virtual ~ClipboardReader() = default;
  // None when the clipboard holds no text (a picture, or nothing).
  virtual Result<std::optional<std::string>> read_text() = 0;
};

// A picture as 8-bit RGBA rows without padding (width * 4 bytes per row).
struct ClipboardImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  bool operator==(const ClipboardImage &) const = default;
};

// What a save keeps: the text, else the picture. Empty stands for a clipboard that held neither
// (a restore then empties it).
struct ClipboardEmpty {
  bool operator==(const ClipboardEmpty &) const = default;
};
using SavedClipboard = std::variant<std::string, ClipboardImage, ClipboardEmpty>;

class Clipboard : public ClipboardReader {
public:
  // Text, else a picture; none when the clipboard holds neither or gives no answer by `limit`.
  virtual std::optional<SavedClipboard> read_saved(std::chrono::milliseconds limit) = 0;
  // Our own text, marked as a secret for clipboard managers so they keep it out of history.
  virtual Status write_marked_text(std::string_view text) = 0;
  // The user's content back as an ordinary entry (Empty clears the clipboard).
  virtual Status write_saved(const SavedClipboard &saved) = 0;
  // Formatted text as an ordinary entry: programs that take HTML paste `html`, others `text`.
  virtual Status write_rich(std::string_view html, std::string_view text) = 0;
  // Moves on every change of the clipboard's content.
  virtual std::uint32_t change_count() = 0;
};

} // namespace tessaly::platform
