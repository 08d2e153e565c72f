// The record "models-verified.json" of model files proven correct by hashing, each stamped with
// its size and modification time at that moment. While a file keeps its stamp it is trusted
// without hashing; `quick_model_check` uses this at start-up to make the voice ready at once.
// The record is written through a temporary file and a rename, so a reader never sees half.
#pragma once

#include "src/common/result.h"
#include "src/recognition/voice_model/manifest.h"
#include "src/recognition/voice_model/wait_hub.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly::recognition::voice_model {

inline constexpr std::string_view kVerifiedName = "models-verified.json";
inline constexpr std::string_view kVadModel = "silero-vad-v4";
inline constexpr std::string_view kOptionalModels[] = {"pyannote-segmentation-3",
                                                       "wespeaker-resnet34", "embed-small"};
inline constexpr std::uint64_t kRecordFreshSeconds = 86'400;

struct Stamp {
  std::string sha256;
  std::uint64_t size = 0;
  std::uint64_t mtime_ns = 0;
  bool operator==(const Stamp &) const = default;
};

struct Verified {
  std::uint64_t checked_at = 0;       // whole seconds since the Unix epoch; 0 unknown
  std::map<std::string, Stamp> files; // "{model}/{path}"
};

enum class QuickCheck { Trusted = 0, TrustedRecheck = 1, NotTrusted = 2 };

Verified load_verified_record(const std::filesystem::path &models_dir);
Status save_verified_record(const Verified &record, const std::filesystem::path &models_dir);
std::string verified_record_json(const Verified &record);

std::optional<Stamp> file_stamp(const std::filesystem::path &file, const FileEntry &entry);
void record_verified_file(Verified &record, const std::filesystem::path &models_dir,
                          std::string_view model, const FileEntry &entry);
bool is_file_verified(const Verified &record, const std::filesystem::path &models_dir,
                      std::string_view model, const FileEntry &entry);
bool any_model_unverified(const Manifest &manifest, const Verified &record,
                          const std::filesystem::path &models_dir,
                          std::span<const std::string_view> models);

QuickCheck quick_model_check(const std::filesystem::path &models_dir,
                             std::string_view public_key_text, std::string_view model_name,
                             VoiceClock &clock = system_voice_clock());

// Seconds since the Unix epoch by `clock`, 0 before the epoch.
std::uint64_t unix_seconds(VoiceClock &clock);

// The voice setup driver's re-check request, given when a model that the record let through
// fails to load. A model that keeps failing would otherwise set the driver hashing every file
// again at each load, so the driver is woken at most once a minute.
class RecheckRequest {
public:
  static constexpr std::chrono::seconds kMinGap{60};

  // Wakes the driver unless it was woken less than kMinGap before `now`; true when it did.
  bool ask(SteadyTime now);
  WakeSignal &signal() { return signal_; }

private:
  std::mutex mutex_;
  std::optional<SteadyTime> last_;
  WakeSignal signal_;
};

// Deletes the record (every time) and asks `request` for a fresh check.
void forget_verified_files(const std::filesystem::path &models_dir, RecheckRequest &request,
                           VoiceClock &clock = system_voice_clock());

// What the voice setup driver and the models' loader share (an application state): the
// driver's re-check request, and the last failure to load a recognition model, noted by the
// loader: the model (back-end) name and why. The driver reports its files as downloaded but
// unloadable while a failure is noted for them, instead of "ready" while every start fails;
// the next load that succeeds clears it and wakes the driver, which then reports "ready".
class VerifiedModels {
public:
  RecheckRequest &recheck() { return recheck_; }

  void note_load_failure(std::string model, std::string reason);
  void note_loaded(std::string_view model);
  std::optional<std::string> load_failure(std::string_view model) const;
  // The reason of the noted failure, whichever model it was; none when there is none.
  std::optional<std::string> last_load_failure() const;

private:
  RecheckRequest recheck_;
  mutable std::mutex mutex_;
  std::optional<std::pair<std::string, std::string>> noted_; // model, reason
};

// Writes `content` to a temporary file beside `file` and renames it into place.
Status write_file_replacing(const std::filesystem::path &file, std::string_view content);

} // namespace tessaly::recognition::voice_model
