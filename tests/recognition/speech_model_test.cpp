// Engine names, the back-end choice, the resampler and the tuning record.
#include "src/engine/text/tuning.h"
#include "src/recognition/hardware.h"
#include "src/recognition/speech_model.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <vector>

namespace tessaly::recognition {
namespace {

// Checks the small decisions made around speech recognition: which engine a name, language or
// machine leads to, how 16-bit audio becomes 16 kHz floats, and which tuning values are in force.
// The engine and resampler tests compare plain calls with literal results, so a failing row points
// at one rule. The tuning record and the hardware class are answers shared by the whole process,
// so their tests ask more than once and expect the same reply.
TEST(ParseEngine, ExactNamesOnly) {
  for (engine::Engine e :
       {engine::Engine::Parakeet, engine::Engine::WhisperTurbo, engine::Engine::WhisperSmall})
    EXPECT_EQ(engine::parse_engine(engine::engine_name(e)), e);
  // Matching is exact, with no trimming, case folding or short forms. The refusal quotes the input
  // unchanged, so the empty name gives "unknown engine ; use parakeet, ...".
  for (const char *bad : {"Parakeet", " parakeet", "whisper", ""}) {
    const auto parsed = engine::parse_engine(bad);
    ASSERT_FALSE(parsed.has_value()) << bad;
    EXPECT_EQ(parsed.error(), std::string("unknown engine ") + bad +
                                  "; use parakeet, whisper-turbo or whisper-small");
  }
}

// The language decides first: yue and ja need a Whisper engine, and the hardware then picks small
// for CpuOnly and turbo otherwise. For the other languages the whisper flag moves the choice from
// Parakeet to turbo, except on CpuOnly, where de stays on Parakeet. An allowed override goes
// before these rules, and an unknown name such as bogus falls back to them.
TEST(ChooseSttBackend, LanguageFlagHardwareAndOverride) {
  using H = engine::HardwareClass;
  struct Case {
    BackChoice choice;
    engine::Engine expected;
  };
  const std::optional<std::string> whisper_flag = "whisper";
  // Fields that a row leaves out keep BackChoice's defaults, so override_allowed counts as false
  // unless the row sets it.
  const std::vector<Case> cases = {
      {{.language = "yue", .hardware = H::CpuOnly}, engine::Engine::WhisperSmall},
      {{.language = "yue", .hardware = H::Gpu}, engine::Engine::WhisperTurbo},
      {{.language = "en", .hardware = H::Gpu}, engine::Engine::Parakeet},
      {{.stt_flag = whisper_flag, .language = "en", .hardware = H::Gpu},
       engine::Engine::WhisperTurbo},
      {{.stt_flag = whisper_flag, .language = "de", .hardware = H::CpuOnly},
       engine::Engine::Parakeet},
      {{.stt_flag = whisper_flag, .language = "EN", .hardware = H::Gpu},
       engine::Engine::WhisperTurbo},
      {{.language = "EN", .hardware = H::Gpu}, engine::Engine::Parakeet},
      {{.language = "ja", .hardware = H::CpuOnly}, engine::Engine::WhisperSmall},
      {{.language = "ja", .hardware = H::Gpu}, engine::Engine::WhisperTurbo},
      {{.language = "ja", .hardware = H::AppleSilicon}, engine::Engine::WhisperTurbo},
      {{.language = "", .hardware = H::CpuOnly}, engine::Engine::Parakeet},
      // the override applies only when allowed
      {{.override_name = "whisper-small", .language = "en", .hardware = H::Gpu},
       engine::Engine::Parakeet},
      {{.override_name = "whisper-small",
        .language = "en",
        .hardware = H::Gpu,
        .override_allowed = true},
       engine::Engine::WhisperSmall},
      {{.override_name = "whisper", .language = "en", .hardware = H::Gpu, .override_allowed = true},
       engine::Engine::WhisperTurbo},
      {{.override_name = "bogus", .language = "ja", .hardware = H::Gpu, .override_allowed = true},
       engine::Engine::WhisperTurbo},
  };
  for (const auto &c : cases)
    EXPECT_EQ(choose_stt_backend(c.choice), c.expected)
        << c.choice.language << " " << engine::hardware_class_name(c.choice.hardware);
}

TEST(Resample, LinearInterpolationScaledTo16kFloats) {
  const std::vector<std::int16_t> three = {0, 3000, 6000};
  // The step through the input is 24000 / 16000 = 1.5 samples, so the outputs sit at positions 0
  // and 1.5 and three samples become two.
  const auto down = resample_to_16k(three, 24000);
  ASSERT_TRUE(down.has_value());
  ASSERT_EQ(down->size(), 2u);
  EXPECT_FLOAT_EQ((*down)[0], 0.0f);
  EXPECT_FLOAT_EQ((*down)[1], 4500.0f / 32768.0f); // halfway between samples 1 and 2
  // The fixed-rate function must agree with the general one exactly, since the vectors are
  // compared without tolerance.
  EXPECT_EQ(resample_24k_to_16k(three), *down);

  // At 16 kHz no sample is blended with a neighbour, which leaves the scaling by 32768 visible:
  // the lowest value becomes exactly -1 and the highest stays just below 1.
  const std::vector<std::int16_t> same = {-32768, 0, 16384, 32767};
  const auto kept = resample_to_16k(same, 16000);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, (std::vector<float>{-1.0f, 0.0f, 0.5f, 32767.0f / 32768.0f}));

  // Here the step is 0.5, so the outputs sit at positions 0, 0.5, 1 and 1.5.
  const auto up = resample_to_16k(std::vector<std::int16_t>{100, 200}, 8000);
  ASSERT_TRUE(up.has_value());
  // the last sample has no right neighbour and is held
  EXPECT_EQ(*up,
            (std::vector<float>{100 / 32768.0f, 150 / 32768.0f, 200 / 32768.0f, 200 / 32768.0f}));

  EXPECT_TRUE(resample_to_16k({}, 44100)->empty());
}

// A rate of zero gives no usable step, so it comes back as an error value that the caller can tell
// from empty audio.
TEST(Resample, RateZeroIsAnAudioError) {
  const auto out = resample_to_16k(std::vector<std::int16_t>{1, 2, 3}, 0);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, engine::TranscribeErrorKind::Audio);
}

TEST(EngineTuningRecord, OneRecordWithDistinctCountsAndExactSampleCounts) {
  // The async policy forces real threads, so both may reach the record at the same moment. The
  // pointers are read after the threads' work is done, so the record has to outlive them.
  auto first = std::async(std::launch::async, [] { return &engine::engine_tuning(); });
  auto second = std::async(std::launch::async, [] { return &engine::engine_tuning(); });
  const engine::EngineTuning *record = first.get();
  EXPECT_EQ(record, second.get());
  EXPECT_EQ(record->vad_preroll_frames, 15u);
  EXPECT_EQ(record->vad_hangover_frames, 15u);
  EXPECT_EQ(record->vad_onset_frames, 2u);
  EXPECT_FLOAT_EQ(record->vad_threshold, 0.3f);
  // The cast drops the fraction, so the seconds must be stored as exact floats. A window slightly
  // under 20 s would give 319999 samples instead of 320000.
  EXPECT_EQ(static_cast<std::uint64_t>(record->max_window_s * 16000.0f), 320000u);
  EXPECT_EQ(static_cast<std::uint64_t>(record->cut_search_s * 16000.0f), 32000u);
  EXPECT_EQ(static_cast<std::uint64_t>(record->max_window_s * 8000.0f), 160000u);
  EXPECT_FLOAT_EQ(record->max_no_speech_prob, 0.6f);
  EXPECT_FLOAT_EQ(record->silence_db, -52.0f);
}

TEST(HardwareClassNames, ClassFromDeviceCount) {
  EXPECT_EQ(engine::hardware_class_name(engine::HardwareClass::AppleSilicon), "apple_silicon");
  EXPECT_EQ(engine::hardware_class_name(engine::HardwareClass::Gpu), "gpu");
  EXPECT_EQ(engine::hardware_class_name(engine::HardwareClass::CpuOnly), "cpu_only");
  // The count is a yes or no question: zero devices mean CpuOnly, and three give the same class as
  // one.
  EXPECT_EQ(engine::hardware_class_for_devices(0), engine::HardwareClass::CpuOnly);
  EXPECT_EQ(engine::hardware_class_for_devices(1), engine::HardwareClass::Gpu);
  EXPECT_EQ(engine::hardware_class_for_devices(3), engine::HardwareClass::Gpu);
}

TEST(HardwareClassDetection, CpuOnlyBuildIsCpuOnlyAndStaysSo) {
  // whisper.cpp is built here with the CPU back-end only, so its device list holds no GPU.
  EXPECT_EQ(detect_hardware_class(), engine::HardwareClass::CpuOnly);
  // The second call guards against an answer that changes between calls, and both must match what
  // detect_hardware_class found.
  EXPECT_EQ(hardware_class(), engine::HardwareClass::CpuOnly);
  EXPECT_EQ(hardware_class(), engine::HardwareClass::CpuOnly);
}

} // namespace
} // namespace tessaly::recognition
