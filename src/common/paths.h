// The user's folders, resolved the same way for the desktop application and the tool server:
// local application data ($LOCALAPPDATA, else $XDG_DATA_HOME, else ~/.local/share), roaming
// application data ($APPDATA, else $XDG_CONFIG_HOME, else ~/.config) and the user profile
// ($USERPROFILE, else $HOME). The application's own folders are these joined with its
// identifier. Environment variables set to an empty value or to a relative path count as unset.
#pragma once

#include "src/common/result.h"

#include <filesystem>

namespace tessaly {

// $XDG_DATA_HOME, else ~/.local/share; $XDG_CONFIG_HOME, else ~/.config.
Result<std::filesystem::path> xdg_data_home();
Result<std::filesystem::path> xdg_config_home();
Result<std::filesystem::path> local_app_data_root();
Result<std::filesystem::path> roaming_app_data_root();
Result<std::filesystem::path> user_profile_dir();
// The user's downloads folder: XDG_DOWNLOAD_DIR, else its line in "user-dirs.dirs" of the
// configuration folder ("$HOME/..." expanded), else ~/Downloads.
Result<std::filesystem::path> downloads_dir();
// Where exports are written: the downloads folder when it exists, else the user profile (a
// desktop set up without its user folders has no Downloads to write into).
Result<std::filesystem::path> export_dir();

// "{local}/{identifier}": databases, logs, models, audio.
Result<std::filesystem::path> local_data_dir();
// "{roaming}/{identifier}": settings.json and the small marker files.
Result<std::filesystem::path> roaming_data_dir();

} // namespace tessaly
