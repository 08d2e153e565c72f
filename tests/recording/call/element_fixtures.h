// Recorded element trees of meeting clients' windows, kept as JSON under fixtures/: a list of
// elements with their role, name, description, help, value and enabled state (absent texts
// are empty, absent enabled is false), the window's own element first.
#pragma once

#include "src/platform/ui_tree.h"

#include <string_view>
#include <vector>

namespace tessaly::recording::call::testing {

std::vector<platform::UiElement> load_elements(std::string_view fixture);

// An element with a role and a name, enabled.
platform::UiElement element(std::string role, std::string name);

} // namespace tessaly::recording::call::testing
