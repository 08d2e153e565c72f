// Lookups over the fixed catalogue; the table itself is in the header so that other code
// (and the dispatcher's build-time checks) can read it.
#include "src/commands/catalogue.h"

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

} // namespace tessaly::commands
