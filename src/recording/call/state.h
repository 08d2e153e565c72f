// The call in progress as the rest of the program sees it, and the desktop it is read from.
// `CallState` is written only by the call watcher: `active` while a call is detected, `app`
// the display name of its application. Readers are the recording start (which application
// to read participants from), the recording's status (a silent other side during a call), the
// dictation controller and the notepad placement. `CallDesktop` holds the desktop services
// the watcher, the participants watcher and the placement share; the application registers
// both at setup.
#pragma once

#include "src/platform/audio.h"
#include "src/platform/desktop_windows.h"
#include "src/platform/processes.h"
#include "src/platform/ui_tree.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tessaly::recording::call {

struct CallState {
  std::atomic<bool> active{false};
  mutable std::mutex lock; // held only to read or assign `app`
  std::optional<std::string> app;

  std::optional<std::string> current_app() const {
    std::lock_guard guard(lock);
    return app;
  }
  void set_app(std::optional<std::string> name) {
    std::lock_guard guard(lock);
    app = std::move(name);
  }
};

struct CallDesktop {
  std::shared_ptr<platform::DesktopWindows> windows;
  std::shared_ptr<platform::ProcessTable> processes;
  std::shared_ptr<platform::UiTree> ui_tree;
  std::shared_ptr<platform::AudioSystem> audio; // which programs record from a microphone
};

} // namespace tessaly::recording::call
