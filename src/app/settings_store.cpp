// The settings store's file handling and its writer thread.
#include "src/app/settings_store.h"

#include "src/common/files.h"
#include "src/common/log.h"

#include <fstream>
#include <sstream>
#include <system_error>
#include <type_traits>

namespace tessaly::app {
namespace {

// Each public call works on one in-memory JSON object under `mutex_`, and a single writer thread
// carries the changes to disk. An edit goes through `change`, which sets `due_` and wakes the
// thread; the thread sleeps until that moment and then calls `save_locked`. `save` takes the same
// path at once, and `reload` drops the pending write. One condition variable, `changed_`, serves
// both the writer and those waiting in `wait_for_save_after`, so each waiter checks its own
// condition again after waking.
constexpr Logger logger{"brevant_desktop::settings"};

Result<Json> read_object(const std::filesystem::path &file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return Json::object();
  auto text = read_file_bytes(file);
  if (!text) return fail("could not read {}: {}", file.string(), text.error().message);
  auto parsed = parse_json_strict(*text);
  if (!parsed) return fail("{} is not valid: {}", file.string(), parsed.error().message);
  if (!parsed->is_object()) return fail("{} does not hold a JSON object", file.string());
  return parsed;
}

} // namespace

Result<std::shared_ptr<SettingsStore>> SettingsStore::open(std::filesystem::path file,
                                                           std::chrono::milliseconds autosave) {
  TRY(values, read_object(file));
  remove_unfinished_replacement(file);
  return std::make_shared<SettingsStore>(std::move(file), std::move(values), autosave);
}

// `writer_` is the last member declared, so the thread starts only after the mutex, the copy and
// the flags it uses exist.
SettingsStore::SettingsStore(std::filesystem::path file, Json values,
                             std::chrono::milliseconds autosave)
    : file_(std::move(file)), autosave_(autosave), values_(std::move(values)),
      writer_([this] { write_loop(); }) {}

SettingsStore::~SettingsStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  writer_.join();
}

std::optional<Json> SettingsStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it;
}

std::size_t SettingsStore::size() const {
  std::lock_guard lock(mutex_);
  return values_.size();
}

Json SettingsStore::values() const {
  std::lock_guard lock(mutex_);
  return values_;
}

template <class Edit> void SettingsStore::change(Edit &&edit) {
  {
    std::lock_guard lock(mutex_);
    if constexpr (std::is_void_v<decltype(edit())>)
      edit();
    else if (!edit())
      return; // nothing changed, nothing to save
    // Each edit moves the deadline: with 100 ms, edits at 0 ms and 60 ms give one save at 160 ms.
    due_ = std::chrono::steady_clock::now() + autosave_;
  }
  changed_.notify_all();
}

void SettingsStore::set(std::string key, Json value) {
  change([&] { values_[std::move(key)] = std::move(value); });
}

bool SettingsStore::erase(std::string_view key) {
  bool erased = false;
  change([&] {
    const auto it = values_.find(key);
    if (it == values_.end()) return false;
    values_.erase(it);
    return erased = true;
  });
  return erased;
}

void SettingsStore::clear() {
  change([&] {
    if (values_.empty()) return false;
    values_ = Json::object();
    return true;
  });
}

Status SettingsStore::reload() {
  // Read before the lock is taken, so a failure returns with the copy and its pending save
  // untouched.
  TRY(values, read_object(file_));
  {
    std::lock_guard lock(mutex_);
    values_ = std::move(values);
    due_.reset();
  }
  changed_.notify_all();
  return {};
}

Status SettingsStore::save() {
  std::unique_lock lock(mutex_);
  return save_locked(lock);
}

std::uint64_t SettingsStore::wait_for_save_after(std::uint64_t seen,
                                                 std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return saves_ > seen; });
  return saves_;
}

// The caller must hold `mutex_`, which stays held during the disk write, so readers wait for it.
Status SettingsStore::save_locked(std::unique_lock<std::mutex> &) {
  // Cleared before writing: left in place after a failed write, the past deadline would make the
  // writer thread try again without pause.
  due_.reset();
  // The settings say what the user does and where (the apps kept out of history, the
  // microphone): the user's alone, as the folder they are in.
  TRY_VOID(make_private_folder(file_.parent_path()));
  TRY_VOID(replace_private_file(file_, values_.dump(2)));
  ++saves_;
  changed_.notify_all();
  return {};
}

void SettingsStore::write_loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    if (stopping_) {
      if (due_) (void)save_locked(lock);
      return;
    }
    if (!due_) {
      changed_.wait(lock);
      continue;
    }
    const auto due = *due_;
    // True means a stop, a save, a reload or a newer edit came first, so the loop looks at the
    // state afresh; false means the deadline passed unchanged.
    if (changed_.wait_until(lock, due, [&] { return stopping_ || !due_ || *due_ != due; }))
      continue;
    if (auto saved = save_locked(lock); !saved)
      logger.warn("settings: automatic save failed: {}", saved.error().message);
  }
}

} // namespace tessaly::app
