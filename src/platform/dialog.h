// Questions to the user in the desktop's own message box, and the desktop's open-file dialog.
// ask() and open_files() block their thread until the user answers while the dialog itself
// lives on the event loop, so they are never called there.
#pragma once

#include "src/common/result.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tessaly::platform {

struct Question {
  std::string title;
  std::string text;
  std::string accept;  // the button that says yes
  std::string decline; // the button that says no
};

// A named group of file extensions the open-file dialog offers ("Documents": pdf, docx, ...).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions; // without the dot
};

struct OpenFiles {
  std::vector<FileFilter> filters;
  bool several = false;
};

class Dialogs {
public:
  virtual ~Dialogs() = default;
  // True for the accepting button; false for the other one and for closing the box. An error
  // when no answer can come (the event loop has gone) or `stop` was asked for while waiting.
  virtual Result<bool> ask(const Question &question, std::stop_token stop = {}) = 0;
  // The chosen files' local paths in the dialog's order; nothing when the user cancels. A
  // chosen entry that is not a local file is left out. Errors as for ask().
  virtual Result<std::optional<std::vector<std::string>>> open_files(const OpenFiles &request,
                                                                     std::stop_token stop = {}) = 0;
  // Closes every question still open, as the application ends: each asker gets the error. On
  // the event loop's thread.
  virtual void close_open() = 0;
};

} // namespace tessaly::platform
