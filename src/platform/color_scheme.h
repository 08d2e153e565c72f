// The desktop's own light or dark preference, as its settings service states it while the
// program runs. A watch reports every preference the service states, its first answer and
// each change, on the thread whose main loop it was made on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace tessaly::platform {

enum class ColorScheme { NoPreference, Dark, Light };

// The settings portal's "color-scheme" number: 1 dark, 2 light, anything else no preference.
constexpr ColorScheme color_scheme_of(std::uint32_t value) {
  if (value == 1) return ColorScheme::Dark;
  if (value == 2) return ColorScheme::Light;
  return ColorScheme::NoPreference;
}

using ColorSchemeHeard = std::function<void(ColorScheme)>;

class ColorSchemeWatch {
public:
  virtual ~ColorSchemeWatch() = default;
  // The preference last heard: none until the service answered, and where none runs.
  virtual ColorScheme current() const = 0;
};

// Makes a watch that reports to `heard`.
using ColorSchemeSource = std::function<std::unique_ptr<ColorSchemeWatch>(ColorSchemeHeard)>;

} // namespace tessaly::platform
