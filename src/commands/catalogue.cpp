// Lookups over the fixed catalogue; the table itself is in the header so that other code
// (and the dispatcher's build-time checks) can read it.
#include "src/commands/catalogue.h"

#include <algorithm>

namespace tessaly::commands {

std::string_view to_string(CommandKind kind) {
  switch (kind) {
  case CommandKind::AtOnce: return "at once";
  case CommandKind::Task: return "task";
  case CommandKind::AtOnceInDispatcher: return "at once, in the dispatcher";
  case CommandKind::TaskInDispatcher: return "task, in the dispatcher";
  }
  return "unknown";
}

std::span<const CatalogueEntry> command_catalogue() {
  return kCommandCatalogue;
}

std::optional<CatalogueEntry> find_command(std::string_view name) {
  for (const CatalogueEntry &entry : kCommandCatalogue) {
    if (entry.name == name) return entry;
  }
  return std::nullopt;
}

CatalogueDifference compare_with_catalogue(std::span<const std::string_view> names) {
  CatalogueDifference difference;
  for (const CatalogueEntry &entry : kCommandCatalogue) {
    if (std::find(names.begin(), names.end(), entry.name) == names.end()) {
      difference.missing.push_back(entry.name);
    }
  }
  for (std::string_view name : names) {
    if (!find_command(name)) difference.extra.push_back(name);
  }
  return difference;
}

} // namespace tessaly::commands
