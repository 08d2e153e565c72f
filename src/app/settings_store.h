// The key-value store file behind "settings.json": the in-memory copy of one JSON object, read
// once when opened and written back 100 ms after the last change (or at once on save()). A file
// that is not one JSON object, or that names a member twice, is refused when opened and is
// never written over. The writer thread belongs to the store and is joined when it goes; a
// change still waiting is written first.
#pragma once

#include "src/common/result.h"
#include "src/common/strict_json.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace tessaly::app {

inline constexpr std::chrono::milliseconds kSettingsAutosave{100};

class SettingsStore {
public:
  // A missing file opens as an empty store. The error names the file and what is wrong.
  static Result<std::shared_ptr<SettingsStore>>
  open(std::filesystem::path file, std::chrono::milliseconds autosave = kSettingsAutosave);

  SettingsStore(std::filesystem::path file, Json values, std::chrono::milliseconds autosave);
  ~SettingsStore();
  SettingsStore(const SettingsStore &) = delete;
  SettingsStore &operator=(const SettingsStore &) = delete;

  std::optional<Json> get(std::string_view key) const;
  std::size_t size() const;
  // The whole copy, one JSON object.
  Json values() const;
  // Change the copy and schedule the automatic save; `erase` answers whether the key was there.
  void set(std::string key, Json value);
  bool erase(std::string_view key);
  void clear();
  // Reads the file again in place of the copy, dropping changes not yet saved; a file that
  // cannot be read leaves the copy as it was.
  Status reload();
  // Writes the file now (through a temporary file beside it).
  Status save();

  const std::filesystem::path &file() const { return file_; }
  // Saves made so far, automatic or not; waits at most `limit` for more than `seen`.
  std::uint64_t wait_for_save_after(std::uint64_t seen, std::chrono::milliseconds limit) const;

private:
  // Runs `edit` on the copy under the lock and schedules the save; an edit that answers false
  // changed nothing.
  template <class Edit> void change(Edit &&edit);
  void write_loop();
  Status save_locked(std::unique_lock<std::mutex> &lock);

  const std::filesystem::path file_;
  const std::chrono::milliseconds autosave_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Json values_;
  std::optional<std::chrono::steady_clock::time_point> due_;
  std::uint64_t saves_ = 0;
  bool stopping_ = false;
  std::thread writer_;
};

} // namespace tessaly::app
