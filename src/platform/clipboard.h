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

// What a save keeps: the text alone, the picture alone, or several kinds at once as a browser's
// copy offers them (a text with its HTML, a picture beside a text), each of which a restore
// gives back. Empty stands for a clipboard that held none of them (a restore then empties it).
struct ClipboardEmpty {
  bool operator==(const ClipboardEmpty &) const = default;
};
struct ClipboardBundle {
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::optional<ClipboardImage> image;
  bool operator==(const ClipboardBundle &) const = default;
};
using SavedClipboard = std::variant<std::string, ClipboardImage, ClipboardEmpty, ClipboardBundle>;

// The simplest form of what was read: a text or a picture alone as itself, none as Empty.
inline SavedClipboard saved_form(ClipboardBundle bundle) {
  const int kinds =
      int(bundle.text.has_value()) + int(bundle.html.has_value()) + int(bundle.image.has_value());
  if (kinds == 0) return ClipboardEmpty{};
  if (kinds == 1 && bundle.text) return std::move(*bundle.text);
  if (kinds == 1 && bundle.image) return std::move(*bundle.image);
  return bundle;
}

// The text a saved content holds, alone or beside other kinds.
inline std::optional<std::string> saved_text(const SavedClipboard &saved) {
  if (const auto *text = std::get_if<std::string>(&saved)) return *text;
  if (const auto *bundle = std::get_if<ClipboardBundle>(&saved)) return bundle->text;
  return std::nullopt;
}

class Clipboard : public ClipboardReader {
public:
  // Its text, HTML and picture; none when it gives no answer by `limit`.
  virtual std::optional<SavedClipboard> read_saved(std::chrono::milliseconds limit) = 0;
  // Our own text, marked as a secret for clipboard managers so they keep it out of history.
  virtual Status write_marked_text(std::string_view text) = 0;
  // The user's content back as an ordinary entry (Empty clears the clipboard).
  virtual Status write_saved(const SavedClipboard &saved) = 0;
  // Formatted text as an ordinary entry: programs that take HTML paste `html`, others `text`.
  virtual Status write_rich(std::string_view html, std::string_view text) = 0;
  // Moves on every change of the clipboard's content.
  virtual std::uint32_t change_count() = 0;
  // At the end of the process: the user's own content that we still hold (written back by
  // `write_saved` or `write_rich`) stays on the clipboard once we are gone, handed to the
  // desktop's clipboard manager or, where none runs, to a keeper process of ours. Our own
  // dictated text is never kept. Called once the event loop has stopped.
  virtual Status keep_after_exit() = 0;
};

} // namespace tessaly::platform
