// A stand-in for the desktop's Settings portal on a bus of the test's own: it owns the portal's
// name, answers ReadOne (and the older Read, whose value comes wrapped once more) for
// "org.freedesktop.appearance" "color-scheme" with the number it holds, and emits SettingChanged
// when the test changes that number. Another connection on the same bus can send the same
// signal, which is what a program that is not the portal could do.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tessaly::testing {

class SettingsPortalDouble {
public:
  // `read_one`: whether the portal offers ReadOne (older ones have Read alone).
  SettingsPortalDouble(const std::string &address, std::uint32_t color_scheme,
                       bool read_one = true);
  ~SettingsPortalDouble();
  bool ok() const;

  // The portal's value changes, and it says so in SettingChanged.
  void set_color_scheme(std::uint32_t color_scheme);
  // SettingChanged with this value from a connection that is not the portal; it returns once the
  // bus has passed the signal on to every listener, so a signal sent after it comes after it.
  void send_as_another_program(std::uint32_t color_scheme);
  // The reads the portal answered (ReadOne and Read).
  int reads() const;

  struct Impl; // the served object, on the bus service's thread

private:
  std::unique_ptr<Impl> impl_;
};

} // namespace tessaly::testing
