// The shell context the configuration gives when nothing overrides it, for tests that build a
// headless shell of their own.
#pragma once

#include "src/config/context.h"

#include <gtest/gtest.h>

#include <utility>

namespace tessaly::testing {

inline config::ShellContext default_shell_context() {
  auto built = config::build_app_context({});
  EXPECT_TRUE(built) << built.error().message;
  return std::move(*built);
}

} // namespace tessaly::testing
