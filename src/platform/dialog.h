// Questions to the user in the desktop's own message box. ask() blocks its thread until the
// user answers while the box itself lives on the event loop, so it is never called there.
#pragma once

#include "src/common/result.h"

#include <stop_token>
#include <string>

namespace tessaly::platform {

struct Question {
  std::string title;
  std::string text;
  std::string accept;  // the button that says yes
  std::string decline; // the button that says no
};

class Dialogs {
public:
  virtual ~Dialogs() = default;
  // True for the accepting button; false for the other one and for closing the box. An error
  // when no answer can come (the event loop has gone) or `stop` was asked for while waiting.
  virtual Result<bool> ask(const Question &question, std::stop_token stop = {}) = 0;
  // Closes every question still open, as the application ends: each asker gets the error. On
  // the event loop's thread.
  virtual void close_open() = 0;
};

} // namespace tessaly::platform
