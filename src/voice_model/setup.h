// The voice setup driver: a long-running task that keeps the voice models of the chosen
// recognition back-end ready. Per back-end it first trusts unchanged files without hashing,
// then tries the stored manifest alone, then the full preparation against the download host,
// retrying after 5, 10 and 20 s. It publishes its state in `VoiceModelStatus` ("preparing",
// "ready", "failed"), tells dictation which back-end is ready and keeps `prepared_engine`.
// It ends when the back-end cell is closed.
#pragma once

#include "src/voice_model/http.h"
#include "src/voice_model/sync.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tessaly::voice_model {

enum class VoiceStatus : std::uint8_t { Preparing = 0, Ready = 1, Failed = 2 };

inline constexpr std::uint8_t kNoEngine = 255;

// The application state, registered by the setup routine; starts as "preparing".
class VoiceModelStatus : public Watched<std::uint8_t> {
public:
  VoiceModelStatus() : Watched(static_cast<std::uint8_t>(VoiceStatus::Preparing)) {}
};

// The back-end whose models are ready, or kNoEngine.
class PreparedEngine : public Watched<std::uint8_t> {
public:
  PreparedEngine() : Watched(kNoEngine) {}
};

// "\"preparing\"", "\"ready\"", anything else "\"failed\"".
std::string voice_model_status_to_json(std::uint8_t status);

// The model (and folder) name of a back-end code: 0 "parakeet", 1 "whisper-turbo",
// 2 "whisper-small".
std::string_view engine_model_name(std::uint8_t engine);

// The download address fixed at build time, without a trailing "/".
std::string_view downloads_base_url();

struct VoiceSetupInputs {
  std::function<void(std::uint8_t engine)> send_voice_ready; // failures ignored by the sender
  std::string download_base;
  std::filesystem::path models_dir;
  std::string public_key;
  std::chrono::milliseconds retry_base{5000};
  std::shared_ptr<WakeSignal> wake;
  std::shared_ptr<Watched<std::uint8_t>> engine; // every write since its creation counts
  std::shared_ptr<VoiceModelStatus> status;
  std::shared_ptr<PreparedEngine> prepared;
  bool start_now = false;
  // The "app_error" metric with the stage "voice_setup"; may be empty.
  std::function<void(std::uint32_t attempt)> report_setup_failure;
  VoiceClock *clock = &system_voice_clock();
  WakeSignal *recheck = nullptr; // the re-check request; null: voice_recheck_request()
  HttpClientOptions http{};
  std::chrono::milliseconds recheck_delay{60'000};
  std::chrono::milliseconds first_wait{15'000};
};

// Blocks until the back-end cell is closed; delayed re-checks still waiting then stop, and
// one already preparing is cancelled and joined.
void prepare_voice_models(VoiceSetupInputs inputs);

// Forwards every change of the status as the event "voice-status" with its JSON text; returns
// when the status cell is closed. The value held at the start is not sent.
void emit_voice_status(
    const std::shared_ptr<VoiceModelStatus> &status,
    const std::function<void(std::string_view event, const std::string &payload)> &emit,
    VoiceClock &clock = system_voice_clock());

} // namespace tessaly::voice_model
