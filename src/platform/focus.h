// The application the user is typing in: the foreground window and its program, and the
// element with the keyboard focus (its text, caret, selection and whether it is a password
// field). Every failure is an answer (none, false, Unknown), never an error for the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::platform {

using WindowId = std::uint64_t;

class Foreground {
public:
  virtual ~Foreground() = default;
  virtual std::optional<WindowId> window() = 0;
  // The lower-case file name of the foreground window's program ("xterm"), when known.
  virtual std::optional<std::string> exe_name() = 0;
  // Brings the window to the front; false when it is gone or would not come.
  virtual bool activate(WindowId window) = 0;
};

enum class PasswordState { No, Yes, Unknown }; // Unknown: no element, or it cannot be read

// The focused element's whole text and its caret as a byte offset (caret_known false when the
// selection is not a bare caret or its place could not be matched).
struct FocusedText {
  std::string text;
  bool caret_known = false;
  std::size_t caret = 0;
};

enum class SelectionKind { Text, Empty, Unreadable };
struct Selection {
  SelectionKind kind = SelectionKind::Unreadable;
  std::string text; // for Text
};

class Focus {
public:
  virtual ~Focus() = default;
  virtual bool has_element() = 0;
  virtual PasswordState password_state() = 0;
  virtual std::optional<FocusedText> read_text() = 0;
  // Selects `text` when it stands right before a bare caret; false otherwise.
  virtual bool select_before_caret(std::string_view text) = 0;
  virtual Selection selection() = 0;
};

} // namespace tessaly::platform
