// The voice setup driver: a long-running task that keeps the voice models of the chosen
// recognition back-end ready. Per back-end it first trusts unchanged files without hashing,
// then tries the stored manifest alone, then the full check against the download host,
// retrying after 5, 10 and 20 s and then at ever longer waits up to ten minutes; the third
// failure makes the status "failed" until a retry succeeds. It publishes its state in
// `VoiceModelStatus` ("preparing", "ready", "failed"), tells dictation which back-end is ready
// and keeps `prepared_engine`. It ends when the back-end cell is closed.
#pragma once

#include "src/common/result.h"
#include "src/recognition/voice_model/http.h"
#include "src/recognition/voice_model/verified.h"
#include "src/recognition/voice_model/wait_hub.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tessaly::recognition::voice_model {

// Unloadable: the files are downloaded and verified, but the recognition model failed to load
// from them (the reason is noted beside the record of verified files). Waiting: the setup has
// not started yet (the first start's wait before it).
enum class VoiceStatus : std::uint8_t {
  Preparing = 0,
  Ready = 1,
  Failed = 2,
  Unloadable = 3,
  Waiting = 4
};

inline constexpr std::uint8_t kNoEngine = 255;

// The application state, registered by the setup routine; starts as "preparing".
class VoiceModelStatus : public Watched<std::uint8_t> {
public:
  VoiceModelStatus() : Watched(static_cast<std::uint8_t>(VoiceStatus::Preparing)) {}
};

// The kind (an `ErrorKind`) of the last attempt's failure, Plain once an attempt succeeds: why
// the models are not ready, in a form a page can word.
class VoiceSetupFailure : public Watched<std::uint8_t> {
public:
  VoiceSetupFailure() : Watched(static_cast<std::uint8_t>(ErrorKind::Plain)) {}
  ErrorKind kind() const { return static_cast<ErrorKind>(get()); }
};

// The back-end whose models are ready, or kNoEngine.
class PreparedEngine : public Watched<std::uint8_t> {
public:
  PreparedEngine() : Watched(kNoEngine) {}
};

inline constexpr std::uint32_t kAttemptsBeforeFailed = 3;
inline constexpr std::chrono::milliseconds kMostRetryDelay{10 * 60 * 1000};

// The wait after the `failures`-th failure in a row: `base` doubled for each failure before it,
// never longer than kMostRetryDelay.
std::chrono::milliseconds voice_setup_retry_delay(std::chrono::milliseconds base,
                                                  std::uint32_t failures);

// "\"preparing\"", "\"ready\"", "\"waiting\"", Unloadable "\"unloadable: {reason}\"" with the load
// failure `verified` noted, anything else "\"failed\"".
std::string voice_model_status_to_json(std::uint8_t status, const VerifiedModels &verified);

// The model (and folder) name of a back-end code: 0 "parakeet", 1 "whisper-turbo",
// 2 "whisper-small".
std::string_view engine_model_name(std::uint8_t engine);

// The models folder: the local data folder joined with "models". Each model lives in the folder
// of its name below it, each file at its manifest path (the voice-activity model at
// "silero-vad-v4/silero_vad_v4.onnx").
Result<std::filesystem::path> voice_models_dir();

struct VoiceSetupInputs {
  std::function<void(std::uint8_t engine)> send_voice_ready; // failures ignored by the sender
  std::string download_base;
  std::filesystem::path models_dir;
  std::string public_key;
  std::chrono::milliseconds retry_base{5000};
  std::shared_ptr<WakeSignal> wake;
  std::shared_ptr<Watched<std::uint8_t>> engine; // every write since its creation counts
  std::shared_ptr<VoiceModelStatus> status;
  std::shared_ptr<PreparedEngine> prepared_engine;
  std::shared_ptr<VoiceSetupFailure> failure; // may be null
  bool start_now = false;
  // The "app_error" metric with the stage "voice_setup"; may be empty.
  std::function<void(std::uint32_t attempt)> report_setup_failure;
  VoiceClock *clock = &system_voice_clock();
  // The re-check request and the noted load failures, shared with the models' loader; null: a
  // record of its own.
  std::shared_ptr<VerifiedModels> verified;
  WakeSignal *recheck = nullptr; // null: the request of `verified`
  HttpClientOptions http{};
  std::chrono::milliseconds recheck_delay{60'000};
  std::chrono::milliseconds first_wait{15'000};
};

// Blocks until the back-end cell is closed; delayed re-checks still waiting then stop, and
// one already preparing is cancelled and joined. At most one re-check waits at a time: a newer
// one replaces it, and finished ones are joined as the next one starts.
void run_voice_setup(VoiceSetupInputs inputs);

// Forwards every change of the status as the event "voice-status" with its JSON text; returns
// when the status cell is closed. `status` is a reader made by the caller when it starts the
// task: changes after that are sent, the value it held then is not. Several changes before the
// task wakes go out as one event with the latest value.
void emit_voice_status(
    WatchReader<std::uint8_t> &status,
    const std::function<void(std::string_view event, const std::string &payload)> &emit,
    const VerifiedModels &verified, VoiceClock &clock = system_voice_clock());

} // namespace tessaly::recognition::voice_model
