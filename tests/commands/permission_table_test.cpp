// The window permission table and the dispatcher must know the same application commands: a
// name only in the table would be allowed and then refused as unknown; a name only in the
// catalogue could never be called.
#include "src/commands/catalogue.h"
#include "src/config/permissions.h"

#include <gtest/gtest.h>

namespace tessaly::commands {
namespace {

TEST(PermissionTable, ListsExactlyTheCatalogue) {
  const CatalogueDifference difference = compare_with_catalogue(config::kAppCommands);
  EXPECT_TRUE(difference.missing.empty()) << "first missing: " << difference.missing.front();
  EXPECT_TRUE(difference.extra.empty()) << "first extra: " << difference.extra.front();
}

} // namespace
} // namespace tessaly::commands
