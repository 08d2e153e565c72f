// The verified-file record: strict reading (any flaw makes it the empty record), compact
// writing in a fixed member order, and the stamp comparisons behind the quick check.
#include "src/recognition/voice_model/verified.h"

#include "src/common/files.h"
#include "src/common/log.h"
#include "src/common/strict_json.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>

namespace tessaly::recognition::voice_model {
namespace {

constexpr Logger logger{"brevant_desktop::voice_model"};

// All three members must be there with the right type; a stamp with a gap is never filled with
// defaults, as it could then be compared as if it were real.
std::optional<Stamp> read_stamp(const Json &value) {
  if (!value.is_object()) return std::nullopt;
  auto sha = value.find("sha256");
  auto size = value.find("size");
  auto mtime = value.find("mtime_ns");
  if (sha == value.end() || !sha->is_string() || size == value.end() ||
      !size->is_number_unsigned() || mtime == value.end() || !mtime->is_number_unsigned())
    return std::nullopt;
  return Stamp{sha->get<std::string>(), size->get<std::uint64_t>(), mtime->get<std::uint64_t>()};
}

// One bad stamp discards the whole record. That costs only another check of the files, since a
// file without a stamp counts as unverified.
std::optional<Verified> read_record(std::string_view text) {
  auto document = parse_json_strict(text);
  if (!document || !document->is_object()) return std::nullopt;
  auto checked = document->find("checked_at");
  auto files = document->find("files");
  if (checked == document->end() || !checked->is_number_unsigned() || files == document->end() ||
      !files->is_object())
    return std::nullopt;
  Verified record{.checked_at = checked->get<std::uint64_t>(), .files = {}};
  for (const auto &[key, value] : files->items()) {
    auto stamp = read_stamp(value);
    if (!stamp) return std::nullopt;
    record.files.emplace(key, std::move(*stamp));
  }
  return record;
}

// Joins the two as "small/model.bin". A model name that passed check_manifest_paths holds no "/",
// so two different files cannot share a key.
std::string file_key(std::string_view model, const FileEntry &entry) {
  return std::string(model) + "/" + entry.path;
}

std::filesystem::path model_file(const std::filesystem::path &models_dir, std::string_view model,
                                 const FileEntry &entry) {
  return models_dir / model / entry.path;
}

} // namespace

// Writes beside the target and renames over it, so a reader finds either the old content or the
// new, not half of it. The temporary must be in the same folder, because a rename does not cross
// file systems. On failure the old file stays as it was.
Status write_file_replacing(const std::filesystem::path &file, std::string_view content) {
  // One generator per thread needs no lock, and the random suffix keeps two writers of the same
  // file off each other's temporary.
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::filesystem::path temporary = file;
  temporary += ".tmp-" + std::to_string(random() % 1'000'000'000);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return fail("{}: {}", temporary.string(), std::strerror(errno));
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Flushed here so that a full disk shows in the stream's state before the rename. The block
    // closes the file before it is renamed.
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      return fail("{}: write failed", temporary.string());
    }
  }
  std::error_code error;
  std::filesystem::rename(temporary, file, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return fail("{}: {}", file.string(), error.message());
  }
  return {};
}

// A missing, unreadable or flawed record all give the empty one, under which no file counts as
// verified.
Verified load_verified_record(const std::filesystem::path &models_dir) {
  auto text = read_file_bytes(models_dir / kVerifiedName);
  if (!text) return {};
  return read_record(*text).value_or(Verified{});
}

std::string verified_record_json(const Verified &record) {
  // ordered_json keeps members in the order they are added, where plain json would sort them by
  // name.
  nlohmann::ordered_json files = nlohmann::ordered_json::object();
  for (const auto &[key, stamp] : record.files) {
    nlohmann::ordered_json entry;
    entry["sha256"] = stamp.sha256;
    entry["size"] = stamp.size;
    entry["mtime_ns"] = stamp.mtime_ns;
    files[key] = std::move(entry);
  }
  nlohmann::ordered_json document;
  document["checked_at"] = record.checked_at;
  document["files"] = std::move(files);
  return document.dump();
}

Status save_verified_record(const Verified &record, const std::filesystem::path &models_dir) {
  return write_file_replacing(models_dir / kVerifiedName, verified_record_json(record));
}

// Pairs the hash the manifest expects with the size and time found on disk; the content is not
// read. Nothing comes back when the file cannot be examined or its time does not fit.
std::optional<Stamp> file_stamp(const std::filesystem::path &file, const FileEntry &entry) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  if (info.st_mtim.tv_sec < 0) return std::nullopt;
  const auto seconds = static_cast<std::uint64_t>(info.st_mtim.tv_sec);
  constexpr std::uint64_t kBillion = 1'000'000'000;
  // Keeps the sum below from overflowing: the largest accepted value is 18446744072 seconds, which
  // still leaves room for 999999999 nanoseconds. Times before 1970 were turned away above, before
  // the cast to unsigned.
  if (seconds > (std::numeric_limits<std::uint64_t>::max() - 999'999'999) / kBillion)
    return std::nullopt;
  return Stamp{entry.sha256, static_cast<std::uint64_t>(info.st_size),
               seconds * kBillion + static_cast<std::uint64_t>(info.st_mtim.tv_nsec)};
}

// Nothing is hashed here: the entry's hash is noted on the caller's word, so call this only after
// the content was found to match. The change is in memory until save_verified_record runs.
void record_verified_file(Verified &record, const std::filesystem::path &models_dir,
                          std::string_view model, const FileEntry &entry) {
  if (auto stamp = file_stamp(model_file(models_dir, model, entry), entry))
    record.files[file_key(model, entry)] = std::move(*stamp);
}

// The fresh stamp carries the manifest's hash, so the comparison fails when the file's size or
// time changed and also when a new manifest expects another hash for an untouched file.
bool is_file_verified(const Verified &record, const std::filesystem::path &models_dir,
                      std::string_view model, const FileEntry &entry) {
  auto stamp = file_stamp(model_file(models_dir, model, entry), entry);
  if (!stamp || stamp->size != entry.size) return false;
  auto recorded = record.files.find(file_key(model, entry));
  return recorded != record.files.end() && recorded->second == *stamp;
}

bool any_model_unverified(const Manifest &manifest, const Verified &record,
                          const std::filesystem::path &models_dir,
                          std::span<const std::string_view> models) {
  // This order decides the empty cases: asking about no models gives false even with an empty
  // manifest, while any model asked of an empty manifest is unverified.
  if (models.empty()) return false;
  if (manifest.models.empty()) return true;
  for (std::string_view name : models) {
    auto model = manifest.models.find(std::string(name));
    if (model == manifest.models.end()) return true;
    for (const FileEntry &entry : model->second.files)
      if (!is_file_verified(record, models_dir, name, entry)) return true;
  }
  return false;
}

// A clock set before 1970 gives 0 instead of wrapping round to a huge unsigned number.
std::uint64_t unix_seconds(VoiceClock &clock) {
  const auto since = clock.wall_now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// Decides from the signed manifest, the record and file stamps alone. Required models lead to
// NotTrusted when anything is off; missing or changed optional models only ask for a re-check, so
// they do not hold up the start.
QuickCheck quick_model_check(const std::filesystem::path &models_dir,
                             std::string_view public_key_text, std::string_view model_name,
                             VoiceClock &clock) {
  const SteadyTime started = clock.now();
  auto manifest = load_local_manifest(models_dir, public_key_text);
  if (!manifest) return QuickCheck::NotTrusted;
  const Verified record = load_verified_record(models_dir);
  const std::string_view required[] = {model_name, kVadModel};
  if (any_model_unverified(*manifest, record, models_dir, required)) return QuickCheck::NotTrusted;
  logger.info("voice: model files trusted in {} ms, no hashing",
              std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started).count());
  if (any_model_unverified(*manifest, record, models_dir, kOptionalModels))
    return QuickCheck::TrustedRecheck;
  // With the clock before 1970 the record's age means nothing, so no re-check is asked on its
  // account.
  if (clock.wall_now().time_since_epoch().count() < 0) return QuickCheck::Trusted;
  const std::uint64_t now = unix_seconds(clock);
  // A record dated in the future counts as age 0 rather than wrapping. The limit itself is still
  // fresh: only an age above kRecordFreshSeconds asks for a re-check.
  const std::uint64_t age = now > record.checked_at ? now - record.checked_at : 0;
  return age > kRecordFreshSeconds ? QuickCheck::TrustedRecheck : QuickCheck::Trusted;
}

// The first request passes; later ones pass only once kMinGap has gone by since the last accepted
// one. A refused request leaves last_ alone, so steady asking cannot put off the next re-check for
// ever.
bool RecheckRequest::ask(SteadyTime now) {
  {
    std::lock_guard lock(mutex_);
    if (last_ && now - *last_ < kMinGap) return false;
    last_ = now;
  }
  // Given after the lock is released, so a woken thread does not run into mutex_ still being held.
  signal_.notify();
  return true;
}

// There is a single slot, so a later failure replaces an earlier one, even that of another model.
void VerifiedModels::note_load_failure(std::string model, std::string reason) {
  std::lock_guard lock(mutex_);
  noted_.emplace(std::move(model), std::move(reason));
}

// Clears the note only if it belongs to this model, and wakes the waiter only then. The signal is
// given directly, not through ask, so the minimum gap does not apply.
void VerifiedModels::note_loaded(std::string_view model) {
  {
    std::lock_guard lock(mutex_);
    if (!noted_ || noted_->first != model) return;
    noted_.reset();
  }
  recheck_.signal().notify();
}

std::optional<std::string> VerifiedModels::load_failure(std::string_view model) const {
  std::lock_guard lock(mutex_);
  if (!noted_ || noted_->first != model) return std::nullopt;
  return noted_->second;
}

std::optional<std::string> VerifiedModels::last_load_failure() const {
  std::lock_guard lock(mutex_);
  if (!noted_) return std::nullopt;
  return noted_->second;
}

// Removing the record makes the next quick check fail for any model with files, which forces a
// real check. The removal happens even when the request is refused for coming too soon, and a
// record that is already gone is no error.
void forget_verified_files(const std::filesystem::path &models_dir, RecheckRequest &request,
                           VoiceClock &clock) {
  std::error_code ignored;
  std::filesystem::remove(models_dir / kVerifiedName, ignored);
  if (request.ask(clock.now()))
    logger.info("voice: a model did not load; checking the model files again");
}

} // namespace tessaly::recognition::voice_model
