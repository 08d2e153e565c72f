// What every wiring function of the setup routine reaches: the shell, the application handle
// with its state registry, the options, the sound system and the two data folders once they
// are resolved. Each wiring function records the name of each of its steps on the handle just
// before the work that name says.
#pragma once

#include "src/app/app_host.h"
#include "src/app/setup/setup.h"
#include "src/common/result.h"
#include "src/platform/audio.h"
#include "src/shell/shell.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tessaly::app {

struct SetupContext {
  shell::Shell &shell;
  AppHost &host;
  const SetupOptions &options;
  std::shared_ptr<platform::AudioSystem> sound;
  // Set by the settings check and by the data folders' step, in that order.
  std::filesystem::path roaming{}, local{};

  void step(std::string_view name) const { host.record_step(std::string(name)); }
  template <class T> void manage(std::shared_ptr<T> state) const { host.states().manage(state); }
  // Data file `name` in the folder it is opened from.
  std::filesystem::path data_file(std::string_view name) const;
  std::filesystem::path audio_folder() const { return local / "audio"; }
};

// The folder, or the panic `message` when it cannot be resolved.
std::filesystem::path resolve_folder(Result<std::filesystem::path> folder, const char *message);

} // namespace tessaly::app
