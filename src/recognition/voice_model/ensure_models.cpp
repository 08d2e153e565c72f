// Making sure of the voice models. A manifest on offer that does not verify falls back to a valid
// stored pair (with a warning) instead of blocking set-up; without one its error is the result.
#include "src/recognition/voice_model/ensure_models.h"

#include "src/cloud/perf/perf.h"
#include "src/common/files.h"
#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/recognition/voice_model/download.h"
#include "src/recognition/voice_model/manifest.h"
#include "src/recognition/voice_model/verified.h"

#include <fmt/format.h>

#include <atomic>
#include <map>
#include <memory>

namespace tessaly::recognition::voice_model {
namespace {

constexpr Logger logger{"brevant_desktop::voice_model"};

// Both halves are kept as the raw bytes read; verify_stored checks them on each use.
struct StoredPair {
  std::string manifest;
  std::string signature;
};

std::optional<StoredPair> read_stored_pair(const std::filesystem::path &models_dir) {
  auto manifest = read_file_bytes(models_dir / kManifestName);
  auto signature = read_file_bytes(models_dir / kSignatureName);
  // Either half alone is useless for verification, so an unreadable one counts as having no pair.
  if (!manifest || !signature) return std::nullopt;
  return StoredPair{std::move(*manifest), std::move(*signature)};
}

Result<Manifest> verify_stored(const StoredPair &pair, std::string_view public_key_text) {
  return verify_manifest(pair.manifest, text::to_valid_utf8(pair.signature), public_key_text);
}

// Expects an offer that has already been verified, since the timestamp is simply read from the
// signature text. An equal age counts as newer: with 500 stored, an offer of 500 is taken and one
// of 499 is not.
bool offer_is_newer(const std::filesystem::path &models_dir, std::string_view offered_signature) {
  auto stored = read_file_bytes(models_dir / kSignatureName);
  // A stored signature that is missing or gives no date cannot hold back a verified offer.
  if (!stored || !text::is_valid_utf8(*stored)) return true;
  const auto stored_age = signature_timestamp(*stored);
  if (!stored_age) return true;
  const auto offered_age = signature_timestamp(offered_signature);
  // Against a dated stored signature, an offer without a date loses.
  return offered_age && *offered_age >= *stored_age;
}

Status store_offer(const std::filesystem::path &models_dir, std::string_view manifest,
                   std::string_view signature) {
  std::error_code error;
  std::filesystem::create_directories(models_dir, error);
  if (error) return fail("{}: {}", models_dir.string(), error.message());
  // The signature goes last because it dates the pair. If its write fails, the new date is not on
  // disk, so the same offer still passes offer_is_newer next time and both files are written
  // again.
  if (auto written = write_file_replacing(models_dir / kManifestName, manifest); !written)
    return written;
  return write_file_replacing(models_dir / kSignatureName, signature);
}

// Steps up to the accepted manifest: the offer when it verifies and is not older, else the
// stored pair where the rules allow it.
Result<Manifest> choose_manifest(const HttpClient &client, std::string_view download_base,
                                 const std::filesystem::path &models_dir,
                                 std::string_view public_key_text) {
  const std::string manifest_url = fmt::format("{}/models/{}", download_base, kManifestName);
  auto offer = client.fetch_bytes(manifest_url, kMostManifestBytes);
  // Starts as a copy so that a failed manifest fetch carries its error into the single check
  // below, and the signature is only asked for once the manifest has come.
  Result<std::string> offer_signature = offer;
  if (offer) offer_signature = client.fetch_bytes(manifest_url + ".sig", kMostManifestBytes);
  // With the host out of reach, a stored pair that verifies is enough to go on; without a pair the
  // fetch error is returned.
  if (!offer_signature) {
    auto stored = read_stored_pair(models_dir);
    if (!stored) return tl::unexpected(offer_signature.error());
    return verify_stored(*stored, public_key_text);
  }
  const std::string signature_text = text::to_valid_utf8(*offer_signature);
  auto manifest = verify_manifest(*offer, signature_text, public_key_text);
  if (!manifest) {
    auto pair = read_stored_pair(models_dir);
    if (!pair) return tl::unexpected(manifest.error());
    auto stored = verify_stored(*pair, public_key_text);
    // When neither verifies, the offer's error is reported rather than the stored pair's.
    if (!stored) return tl::unexpected(manifest.error());
    logger.warn("voice: the manifest on offer does not verify, keeping the stored one: {}",
                manifest.error().message);
    return stored;
  }
  if (offer_is_newer(models_dir, signature_text)) {
    // Stored only after verification, and as the bytes received rather than the repaired signature
    // text. A failed write ends the set-up with an error.
    TRY_VOID(store_offer(models_dir, *offer, *offer_signature));
    return manifest;
  }
  logger.warn("voice: the manifest on offer is older than the one in use, ignored");
  auto stored = read_stored_pair(models_dir);
  if (!stored) return fail("the manifest on offer is older than the one in use");
  // Being older rules the offer out for good here: if the stored pair does not verify, that error
  // is the result.
  return verify_stored(*stored, public_key_text);
}

// `mutex` guards only the map; the timed mutexes in it are what callers wait on. Entries are never
// removed.
struct FolderLocks {
  std::mutex mutex;
  std::map<std::filesystem::path, std::shared_ptr<std::timed_mutex>> locks;
};

} // namespace

std::optional<std::unique_lock<std::timed_mutex>>
lock_models_folder(const std::filesystem::path &models_dir,
                   const std::function<bool()> &cancelled) {
  // One table for the process, so it keeps threads apart but not separate processes.
  static FolderLocks folders;
  std::error_code error;
  // Different spellings of one folder must give one key. The weak form also accepts a folder that
  // does not exist yet, as before the first download.
  std::filesystem::path key = std::filesystem::weakly_canonical(models_dir, error);
  if (error) key = std::filesystem::absolute(models_dir, error).lexically_normal();
  std::shared_ptr<std::timed_mutex> mutex;
  {
    // Held only for the lookup, so waiting for one folder does not block callers of another.
    std::lock_guard lock(folders.mutex);
    auto &slot = folders.locks[key];
    if (!slot) slot = std::make_shared<std::timed_mutex>();
    mutex = slot;
  }
  // The map keeps every folder's mutex alive for the process, so the lock outlives `mutex`.
  std::unique_lock lock(*mutex, std::defer_lock);
  // Waits in steps of 50 ms to notice a cancel. The test follows a failed try, so a free folder is
  // locked even after a cancel; without a `cancelled` function the wait has no limit.
  while (!lock.try_lock_for(std::chrono::milliseconds(50)))
    if (cancelled && cancelled()) return std::nullopt;
  return lock;
}

Status ensure_voice_models(const HttpClient &client, std::string_view download_base,
                           const std::filesystem::path &models_dir,
                           std::string_view public_key_text, std::string_view model_name,
                           VoiceClock &clock) {
  // Held until the return, covering the manifest, the downloads and the record, so that two
  // callers never write the same part file.
  auto folder_lock = lock_models_folder(models_dir, [&] { return client.cancelled(); });
  if (!folder_lock) return fail("the voice-model preparation was cancelled");
  // Started after the lock is taken, so waiting for another caller is not counted in the times
  // logged.
  const SteadyTime t0 = clock.now();
  TRY(manifest, choose_manifest(client, download_base, models_dir, public_key_text));
  const auto manifest_time = clock.now() - t0;

  // Loaded under the lock, so a caller that waited can use what the one before it recorded.
  Verified verified = load_verified_record(models_dir);
  std::atomic<std::uint64_t> hashed = 0;
  Status result;
  // Both models are required: the first failure ends the loop and becomes the result.
  for (std::string_view model : {model_name, kVadModel}) {
    result =
        download_model_files(client, download_base, models_dir, model, manifest, verified, hashed);
    if (!result) break;
  }
  if (result) {
    // Tried only once the required models are in place. A failure here, even a model absent from
    // the manifest, is logged and leaves `result` a success, as does a cancel between models.
    for (std::string_view model : kOptionalModels) {
      if (client.cancelled()) break;
      if (auto optional = download_model_files(client, download_base, models_dir, model, manifest,
                                               verified, hashed);
          !optional)
        logger.warn("voice: optional model {} not downloaded: {}", model, optional.error().message);
    }
  }
  // Recorded after a failed download too, which keeps the entries of files that were finished. A
  // failed save is ignored: it does not change the outcome for the files on disk.
  verified.checked_at = unix_seconds(clock);
  (void)save_verified_record(verified, models_dir);
  cloud::perf::log_perf(
      "voice_ensure",
      {{"manifest_ms", manifest_time}, {"total_ms", clock.now() - t0}, {"hashed", hashed.load()}});
  return result;
}

} // namespace tessaly::recognition::voice_model
