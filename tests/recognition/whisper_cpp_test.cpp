// The Whisper back-end on a generated model with random weights: what it says is nonsense, so the
// tests check the shape of the result (segments, times, text, no-speech figures) and the errors.
#include "src/recognition/whisper_cpp.h"

#include "tests/support/audio_fixtures.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include "src/recognition/whisper_cpp/full_params.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaly::recognition {
namespace {

const std::filesystem::path kModel = TESSALY_WHISPER_TEST_MODEL;

// Loading costs little, but one engine shared by the tests also checks that its one state is
// reused call after call.
WhisperEngine &shared_engine() {
  static WhisperEngine engine = [] {
    auto loaded = load_whisper_default(kModel);
    if (!loaded) throw std::runtime_error(engine::format_transcribe_error(loaded.error()));
    return std::move(*loaded);
  }();
  return engine;
}

// Three seconds of tones that change every quarter second. The model hears no words either way,
// and unlike synthetic speech (sox dithers) these samples are the same on every run, so the
// random model decodes them the same way each time.
const std::vector<float> &spoken() {
  static const std::vector<float> samples = [] {
    std::vector<float> out;
    for (int step = 0; step < 12; ++step) {
      const auto part = testing::to_float(
          testing::tone(16000, 250, 200.0 + 150.0 * ((step * 7) % 12), 0.3).samples);
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }();
  return samples;
}

std::string trimmed(const std::string &text) {
  const auto first = text.find_first_not_of(" \t\n\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\n\r") - first + 1);
}

void expect_well_formed(const Transcription &result, std::size_t samples) {
  const float latest_end = static_cast<float>(samples) / 16000.0f + 30.0f;
  ASSERT_FALSE(result.segments.empty());
  std::string joined;
  float previous_start = 0;
  for (const TimedSegment &segment : result.segments) {
    EXPECT_GE(segment.start, previous_start);
    EXPECT_LE(segment.start, segment.end);
    // Seconds, not whisper.cpp's 10 ms units: nothing lies past the last 30 s window.
    EXPECT_LE(segment.end, latest_end);
    ASSERT_TRUE(segment.no_speech.has_value());
    EXPECT_GE(*segment.no_speech, 0.0f);
    EXPECT_LE(*segment.no_speech, 1.0f);
    previous_start = segment.start;
    joined += segment.text;
  }
  EXPECT_GT(result.segments.back().end, 0.5f);
  EXPECT_EQ(result.text, trimmed(joined));
  EXPECT_FALSE(result.text.empty());
}

TEST(WhisperLoad, MissingFileIsModelNotFound) {
  testing::TempDir dir;
  const auto missing = dir / "ggml-small-q5_1.bin";
  for (const auto &result : {load_whisper_default(missing),
                             load_whisper(missing, {.gpu_device = 3, .use_gpu = false})}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, engine::TranscribeErrorKind::ModelNotFound);
    EXPECT_EQ(engine::format_transcribe_error(result.error()),
              "model not found: " + missing.string());
  }
}

TEST(WhisperLoad, UnreadableModelIsAnInferenceError) {
  testing::TempDir dir;
  struct Case {
    const char *name;
    std::string bytes;
  };
  std::string truncated = testing::read_file(kModel).substr(0, 4096);
  const Case cases[] = {
      {"not a model", "hello, this is no model"},
      // whisper.cpp itself accepts this as a model without weights.
      {"cut short in its header", truncated},
      {"empty", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = dir / "model.bin";
    testing::write_file(file, c.bytes);
    const auto result = load_whisper_default(file);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, engine::TranscribeErrorKind::Inference);
    EXPECT_TRUE(engine::format_transcribe_error(result.error()).starts_with("inference error: "));
  }
}

TEST(WhisperLoad, GeneratedModelLoadsWithEachDeviceChoice) {
  struct Case {
    const char *name;
    WhisperLoadOptions options;
    std::vector<std::string> logged;
  };
  const Case cases[] = {
      {"CPU only", {.gpu_device = -1, .use_gpu = false, .flash_attn = false}, {}},
      // No GPU here: the automatic choice is device 0 and says nothing.
      {"automatic", {.gpu_device = -1, .use_gpu = true, .flash_attn = true}, {}},
      // whisper.cpp finds no such device and stays on the CPU.
      {"user-selected", {.gpu_device = 2, .use_gpu = true}, {"Using user-selected GPU device 2"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testing::LogCapture log;
    auto loaded = load_whisper(kModel, c.options);
    ASSERT_TRUE(loaded) << engine::format_transcribe_error(loaded.error());
    EXPECT_TRUE(loaded->multilingual);
    EXPECT_NE(loaded->context, nullptr);
    EXPECT_NE(loaded->state, nullptr);
    EXPECT_EQ(log.messages(LogLevel::Info), c.logged);
  }
}

TEST(WhisperTranscribe, SegmentsAreTimedInOrderWithNoSpeechFigures) {
  struct Case {
    const char *name;
    WhisperParams params;
  };
  WhisperParams prompted = whisper_default_params(std::string("en"), false);
  prompted.initial_prompt = "Meeting notes";
  prompted.threads = 2;
  const Case cases[] = {
      {"english", whisper_default_params(std::string("en"), false)},
      {"language detected", whisper_default_params(std::nullopt, false)},
      {"german, translated", whisper_default_params(std::string("de"), true)},
      {"prompt and threads", prompted},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = whisper_transcribe_with(shared_engine(), spoken(), c.params);
    ASSERT_TRUE(result) << engine::format_transcribe_error(result.error());
    expect_well_formed(*result, spoken().size());
  }
}

TEST(WhisperTranscribe, LongAudioRunsOverSeveralSegments) {
  std::vector<float> longer;
  while (longer.size() < 16000u * 28)
    longer.insert(longer.end(), spoken().begin(), spoken().end());
  const auto result = whisper_transcribe_default(shared_engine(), longer, std::string("en"));
  ASSERT_TRUE(result) << engine::format_transcribe_error(result.error());
  expect_well_formed(*result, longer.size());
  EXPECT_GT(result->segments.size(), 1u);
  // Segment texts keep whisper.cpp's leading spaces; only the joined text is trimmed.
  EXPECT_TRUE(std::any_of(result->segments.begin(), result->segments.end(),
                          [](const TimedSegment &s) { return s.text.starts_with(' '); }));
}

TEST(WhisperTranscribe, RefusedInputIsAnInferenceError) {
  // The state already holds audio from an earlier call: empty input must not decode it again.
  ASSERT_TRUE(whisper_transcribe_default(shared_engine(), spoken(), std::string("en")));
  struct Case {
    const char *name;
    std::vector<float> samples;
    std::optional<std::string> language;
  };
  const Case cases[] = {
      {"no samples", {}, std::string("en")},
      {"unknown language", spoken(), std::string("xx")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = whisper_transcribe_default(shared_engine(), c.samples, c.language);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, engine::TranscribeErrorKind::Inference);
  }
}

// What whisper.cpp is handed on the default path, with and without a language.
TEST(WhisperTranscribe, DecodingSettingsOfTheDefaultPath) {
  const whisper_full_params defaults = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  for (const auto &language : {std::optional<std::string>("fr"), std::optional<std::string>()}) {
    SCOPED_TRACE(language.value_or("(detect)"));
    const WhisperParams params = whisper_default_params(language, true);
    const whisper_full_params full = whisper_full_params_for(params);
    EXPECT_EQ(full.strategy, WHISPER_SAMPLING_BEAM_SEARCH);
    EXPECT_EQ(full.beam_search.beam_size, 3);
    EXPECT_FLOAT_EQ(full.beam_search.patience, -1.0f);
    if (language)
      EXPECT_STREQ(full.language, "fr");
    else
      EXPECT_EQ(full.language, nullptr); // whisper.cpp detects it (its own default is "en")
    EXPECT_TRUE(full.translate);
    EXPECT_FLOAT_EQ(full.no_speech_thold, 0.2f);
    EXPECT_TRUE(full.suppress_blank && full.suppress_nst);
    EXPECT_FALSE(full.print_special || full.print_progress || full.print_realtime ||
                 full.print_timestamps);
    EXPECT_EQ(full.initial_prompt, nullptr);
    EXPECT_EQ(full.n_threads, defaults.n_threads);
  }
  // A thread count and a prompt are passed on only when given.
  WhisperParams custom = whisper_default_params(std::nullopt, false);
  custom.threads = 2;
  custom.initial_prompt = "Tessaly";
  const whisper_full_params full = whisper_full_params_for(custom);
  EXPECT_EQ(full.n_threads, 2);
  EXPECT_STREQ(full.initial_prompt, "Tessaly");
}

} // namespace
} // namespace tessaly::recognition
