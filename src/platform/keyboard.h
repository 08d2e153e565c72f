// Key chords sent into whatever window has the keyboard focus (the paste, copy and undo of
// dictation). The backend is opened on first need; opening can fail (no display, no key
// injection), and a later need tries again.
#pragma once

#include "src/common/result.h"

#include <functional>
#include <memory>
#include <string_view>

namespace tessaly::platform {

enum class ChordLetter { V, C, Z };

struct Chord {
  ChordLetter letter = ChordLetter::V;
  bool shift = false; // Control+Shift+letter (terminals paste with it)
};

class Keyboard {
public:
  virtual ~Keyboard() = default;
  // Whether Control, Shift, Alt or a Super key is held down now.
  virtual bool modifiers_down() = 0;
  // Whether any other key is held down now. While one is, a shortcut's key grab (ours, or
  // another program's) may hold the keyboard, and a chord would go to the grabbing program
  // instead of the focused window.
  virtual bool other_keys_down() = 0;
  // Control (and Shift) down, the letter pressed and released, then the modifiers up. An error
  // when any key event could not be sent.
  virtual Status send_chord(Chord chord) = 0;
  // Types `text` into the focused window as key presses of its characters, for desktops where
  // the clipboard cannot be set while another program has the focus. An error from keyboards
  // that cannot, or when any key event could not be sent.
  virtual Status type_text(std::string_view text) {
    (void)text;
    return fail("this keyboard cannot type text");
  }
};

using KeyboardOpener = std::function<Result<std::unique_ptr<Keyboard>>()>;

} // namespace tessaly::platform
