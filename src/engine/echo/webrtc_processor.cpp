// The echo canceller's audio-processing module: Debian's WebRTC audio processing (0.3), the
// only file that sees its headers. Its 16-bit frame interface takes only 8, 16, 32 and 48 kHz,
// so frames go through its float interface, which takes 24 kHz and converts to its own
// processing rate (32 kHz, split into bands) and back.
//
// Configuration: echo cancellation with the high-pass filter of the capture signal, low
// suppression (least damage to the user's own voice while the other side talks), no drift
// compensation, the default 48 ms filter (the extended one cost the user's voice more);
// noise suppression, gain control (the experimental one included), the level estimator and
// voice detection off. The module picks its processing rate itself, 32 kHz for 24 kHz streams.
//
// The module requires a stream delay before every capture frame: the time from its getting a
// reference frame to its getting the microphone frame that holds that frame's echo, less the
// acoustic path, which it estimates itself (its delay-agnostic mode). The canceller hands over
// every reference frame that ended by the microphone frame's time, so the reference runs up to
// one frame ahead of the microphone: one frame, 10 ms, is reported. With zero the module takes
// the frame ahead for sound not played yet and drops it, which breaks the reference up
// whenever frames arrive in pairs.
#include "src/engine/echo/echo.h"

#include "src/common/log.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <new>

namespace tessaly::engine {
namespace {

constexpr Logger logger{"brevant_desktop::echo"};

constexpr int kAlignedStreamDelayMs = 1000 * static_cast<int>(kEchoFrame) / kEchoSampleRate;

std::string module_error(int code) {
  using webrtc::AudioProcessing;
  const char *name = "unknown error";
  switch (code) {
  case AudioProcessing::kUnspecifiedError: name = "unspecified error"; break;
  case AudioProcessing::kCreationFailedError: name = "creation failed"; break;
  case AudioProcessing::kUnsupportedComponentError: name = "unsupported component"; break;
  case AudioProcessing::kUnsupportedFunctionError: name = "unsupported function"; break;
  case AudioProcessing::kNullPointerError: name = "null pointer"; break;
  case AudioProcessing::kBadParameterError: name = "bad parameter"; break;
  case AudioProcessing::kBadSampleRateError: name = "bad sample rate"; break;
  case AudioProcessing::kBadDataLengthError: name = "bad data length"; break;
  case AudioProcessing::kBadNumberChannelsError: name = "bad number of channels"; break;
  case AudioProcessing::kFileError: name = "file error"; break;
  case AudioProcessing::kStreamParameterNotSetError: name = "stream parameter not set"; break;
  case AudioProcessing::kNotEnabledError: name = "not enabled"; break;
  case AudioProcessing::kBadStreamParameterWarning: name = "bad stream parameter"; break;
  default: break;
  }
  return fmt::format("{} ({})", name, code);
}

void to_float(EchoFrame frame, std::array<float, kEchoFrame> &out) {
  std::transform(frame.begin(), frame.end(), out.begin(),
                 [](std::int16_t s) { return static_cast<float>(s) / 32768.0f; });
}

class WebRtcEchoProcessor final : public EchoProcessor {
public:
  WebRtcEchoProcessor() {
    webrtc::Config config;
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(false));
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    config.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(false));
    config.Set<webrtc::Intelligibility>(new webrtc::Intelligibility(false));
    apm_.reset(webrtc::AudioProcessing::Create(config));
    if (!apm_) throw std::bad_alloc();

    webrtc::ProcessingConfig streams;
    for (auto *stream : {&streams.input_stream(), &streams.output_stream(),
                         &streams.reverse_input_stream(), &streams.reverse_output_stream()})
      *stream = mono_;
    set_up("the streams", apm_->Initialize(streams));
    set_up("the high-pass filter", apm_->high_pass_filter()->Enable(true));
    auto *aec = apm_->echo_cancellation();
    set_up("drift compensation", aec->enable_drift_compensation(false));
    set_up("the suppression level",
           aec->set_suppression_level(webrtc::EchoCancellation::kLowSuppression));
    set_up("echo cancellation", aec->Enable(true));
    set_up("noise suppression", apm_->noise_suppression()->Enable(false));
    set_up("gain control", apm_->gain_control()->Enable(false));
    set_up("the level estimator", apm_->level_estimator()->Enable(false));
    set_up("voice detection", apm_->voice_detection()->Enable(false));
  }

  void render_frame(EchoFrame frame) override {
    std::array<float, kEchoFrame> in{};
    std::array<float, kEchoFrame> ignored{};
    to_float(frame, in);
    const float *src = in.data();
    float *dest = ignored.data();
    (void)apm_->ProcessReverseStream(&src, mono_, mono_, &dest);
  }

  tl::expected<void, std::string> capture_frame(EchoFrame frame,
                                                std::span<std::int16_t, kEchoFrame> out) override {
    std::array<float, kEchoFrame> in{};
    std::array<float, kEchoFrame> cleaned{};
    to_float(frame, in);
    const float *src = in.data();
    float *dest = cleaned.data();
    apm_->set_stream_delay_ms(kAlignedStreamDelayMs);
    if (const int code = apm_->ProcessStream(&src, mono_, mono_, &dest);
        code != webrtc::AudioProcessing::kNoError)
      return tl::unexpected(module_error(code));
    std::transform(cleaned.begin(), cleaned.end(), out.begin(), [](float x) {
      const float scaled = std::isnan(x) ? 0.0f : std::round(x * 32768.0f);
      return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
    });
    return {};
  }

private:
  // A setting the module refuses leaves it working as configured so far; the frames it then
  // fails on pass through and are counted by the canceller.
  static void set_up(const char *what, int code) {
    if (code != webrtc::AudioProcessing::kNoError)
      logger.warn("engine: echo cancellation could not set {}: {}", what, module_error(code));
  }

  webrtc::StreamConfig mono_{kEchoSampleRate, 1};
  std::unique_ptr<webrtc::AudioProcessing> apm_;
};

} // namespace

std::unique_ptr<EchoProcessor> make_echo_processor() {
  return std::make_unique<WebRtcEchoProcessor>();
}

} // namespace tessaly::engine
