// The data files an earlier version kept in the roaming folder ("notes.db", "history.db",
// "knowledge.db", "dictionary", "auth_tokens.json") move to the local folder at start, each with
// its companion files, and are never overwritten or mixed: a name found in both folders stays
// put (the local copy wins), and a move that fails half way is moved back so the group stays
// whole where it was. Whatever did not move is opened where it is (data_file_folder) and tried
// again at the next launch.
#pragma once

#include "src/common/result.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::app {

inline constexpr std::array<std::string_view, 5> kDataFiles = {
    "notes.db", "history.db", "knowledge.db", "dictionary", "auth_tokens.json"};

// The members of a data file's group, companions first and the main file last.
std::vector<std::string> data_file_group(std::string_view name);

struct DataFileMove {
  int moved = 0;
  std::vector<std::string> not_moved;
  std::vector<std::string> in_both;
};

// Does nothing (and logs nothing) when the two folders are the same path.
DataFileMove move_data_files(const std::filesystem::path &roaming,
                             const std::filesystem::path &local);

// Rename, else copy, flush and remove the original. A copy that fails is removed.
Status move_data_file(const std::filesystem::path &from, const std::filesystem::path &to);

// The folder from which data file `name` is opened: local when it is there, else roaming when
// any member of its group is there, else local.
std::filesystem::path data_file_folder(const std::filesystem::path &roaming,
                                       const std::filesystem::path &local, std::string_view name);

} // namespace tessaly::app
