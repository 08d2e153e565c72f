/*
 * Checks which environment variable decides each of the user's folders, and that a folder nobody
 * names is an error and not a guess. Each test sets the variables through scoped guards and then
 * asks the path functions, which must read the environment anew on each call.
 */
#include "src/common/paths.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

using testing::ScopedEnv;

// The application's own folder name is added to the local and roaming folders but not to the
// profile.
TEST(Paths, WindowsVariablesFirstThenXdgThenHome) {
  struct Case {
    std::optional<std::string> localappdata, xdg_data, appdata, xdg_config, userprofile, home;
    std::string local, roaming, profile;
  } cases[] = {
      {"/w/local", "/x/data", "/w/roam", "/x/conf", "/w/prof", "/h", "/w/local/com.tessaly.desktop",
       "/w/roam/com.tessaly.desktop", "/w/prof"},
      {std::nullopt, "/x/data", std::nullopt, "/x/conf", std::nullopt, "/h",
       "/x/data/com.tessaly.desktop", "/x/conf/com.tessaly.desktop", "/h"},
      {"", "", "", "", "", "/h", "/h/.local/share/com.tessaly.desktop",
       "/h/.config/com.tessaly.desktop", "/h"},
      // A relative folder counts as unset: it would move with the working directory.
      {"w/local", "x/data", "w/roam", "./conf", "prof", "/h", "/h/.local/share/com.tessaly.desktop",
       "/h/.config/com.tessaly.desktop", "/h"},
  };
  for (const Case &c : cases) {
    // The guards live for one pass of the loop, so no case sees the variables of the one before.
    ScopedEnv a("LOCALAPPDATA", c.localappdata), b("XDG_DATA_HOME", c.xdg_data),
        d("APPDATA", c.appdata), e("XDG_CONFIG_HOME", c.xdg_config),
        f("USERPROFILE", c.userprofile), g("HOME", c.home);
    EXPECT_EQ(local_data_dir().value(), c.local);
    EXPECT_EQ(roaming_data_dir().value(), c.roaming);
    EXPECT_EQ(user_profile_dir().value(), c.profile);
  }
}

TEST(Paths, NoHomeIsAnError) {
  ScopedEnv a("LOCALAPPDATA", std::nullopt), b("XDG_DATA_HOME", std::nullopt),
      c("HOME", std::nullopt), d("USERPROFILE", std::nullopt), e("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_FALSE(local_data_dir().has_value());
  EXPECT_FALSE(user_profile_dir().has_value());
  // Nor is a relative HOME a home.
  ScopedEnv relative("HOME", "home/me");
  // Only HOME has changed since the checks above, so these calls fail because its value is
  // relative.
  EXPECT_FALSE(local_data_dir().has_value());
  EXPECT_FALSE(xdg_config_home().has_value());
  EXPECT_FALSE(user_profile_dir().has_value());
}

} // namespace
} // namespace tessaly
