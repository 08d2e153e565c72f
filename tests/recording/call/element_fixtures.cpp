// Reads the recorded element trees: see element_fixtures.h.
#include "tests/recording/call/element_fixtures.h"

#include "tests/support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <stdexcept>
#include <string>

namespace tessaly::recording::call::testing {

// Turns a recorded JSON tree into UI elements in the order of the file, and builds single elements
// by hand for tests that need no recording. Keys left out of an element fall back to defaults, but
// a file that is absent, malformed or without an "elements" list throws.
std::vector<platform::UiElement> load_elements(std::string_view fixture) {
  const auto path =
      tessaly::testing::source_dir() / "tests/recording/call/fixtures" / std::string(fixture);
  std::ifstream in(path);
  if (!in) throw std::runtime_error("no fixture " + path.string());
  const auto json = nlohmann::json::parse(in);
  std::vector<platform::UiElement> out;
  // Defaults apply only to absent keys; a key holding another type, such as a null name, throws.
  for (const auto &e : json.at("elements"))
    out.push_back({.role = e.value("role", ""),
                   .name = e.value("name", ""),
                   .description = e.value("description", ""),
                   .help = e.value("help", ""),
                   .value = e.value("value", ""),
                   .enabled = e.value("enabled", false)});
  return out;
}

platform::UiElement element(std::string role, std::string name) {
  platform::UiElement out;
  out.role = std::move(role);
  out.name = std::move(name);
  out.enabled = true;
  return out;
}

} // namespace tessaly::recording::call::testing
