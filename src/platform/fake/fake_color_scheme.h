// A desktop settings service for tests: the test states a preference and the watch reports it.
#pragma once

#include "src/platform/color_scheme.h"

#include <memory>

namespace tessaly::platform::fake {

class FakeColorScheme {
public:
  // The source to hand the code under test; its watch reports what `state` says.
  ColorSchemeSource source() {
    return [this](ColorSchemeHeard heard) {
      heard_ = std::move(heard);
      return std::make_unique<Watch>(*this);
    };
  }
  void state(ColorScheme scheme) {
    current_ = scheme;
    if (heard_) heard_(scheme);
  }

private:
  struct Watch final : ColorSchemeWatch {
    explicit Watch(const FakeColorScheme &owner) : owner(owner) {}
    ColorScheme current() const override { return owner.current_; }
    const FakeColorScheme &owner;
  };
  ColorScheme current_ = ColorScheme::NoPreference;
  ColorSchemeHeard heard_;
};

} // namespace tessaly::platform::fake
