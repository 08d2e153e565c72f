// The steps the Whisper wrapper takes around its back-end, and the loaders' missing-file errors.
#include "src/recognition/stt_models.h"

#include "src/engine/text/languages.h"
#include "src/recognition/split.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/temp_dir.h"

#include "src/recognition/whisper_cpp/full_params.h"

#include <gtest/gtest.h>

namespace tessaly::recognition {
namespace {

// Covers what surrounds the speech back-ends, from the pure helpers up to whole models. The first
// tests call the Whisper steps one by one: choosing the language, skipping silence, building the
// prompt and decoder settings, then removing echoed prompts and clamping times. The later ones go
// through load_speech_model with generated model files linked into a temporary folder, and check
// that those steps take effect on a real run. The transducer tests also pass such a model through
// split_long_audio.
TEST(WhisperWrapper, LanguageFallsBackToEnglish) {
  struct Case {
    std::optional<std::string> requested;
    std::span<const std::string_view> accepted;
    std::string used;
  };
  // A code is used only if the model's own list contains it, in the same case. The last row shows
  // a code that Whisper knows falling back because the model accepts English alone.
  const std::vector<Case> cases = {
      {"de", engine::whisper_languages(), "de"},
      {"yue", engine::whisper_languages(), "yue"},
      {"xx", engine::whisper_languages(), "en"},
      {"DE", engine::whisper_languages(), "en"},
      {std::nullopt, engine::whisper_languages(), "en"},
      {"de", engine::english_only_languages(), "en"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(whisper_language(c.requested, c.accepted), c.used) << c.requested.value_or("none");
}

TEST(WhisperWrapper, SilenceShortcut) {
  EXPECT_TRUE(is_near_silent(std::vector<float>(8000, 0.0005f)));
  EXPECT_TRUE(is_near_silent({}));
  std::vector<float> one_loud(8000, -0.0005f);
  // One sample of magnitude 0.001 among 8000 quiet ones is enough, so the peak decides and not the
  // average. The negative value shows that the sign is ignored.
  one_loud[4000] = -0.001f;
  EXPECT_FALSE(is_near_silent(one_loud));
}

TEST(WhisperWrapper, VocabularyAndPrompt) {
  // An entry of the form heard->written contributes the part after the arrow, trimmed, and the
  // parts are joined with ", ".
  const std::vector<std::string> entries = {"a->b", " c "};
  EXPECT_EQ(vocabulary_text(entries), "b, c");
  // Just the first arrow divides an entry, so "y -> z->w" gives "z->w". An empty right side keeps
  // its place, hence the leading comma, and the wide space U+3000 is trimmed like an ordinary one.
  const std::vector<std::string> with_empty = {"x->", "y -> z->w", "\u3000q"};
  EXPECT_EQ(vocabulary_text(with_empty), ", z->w, q");
  // The size counts bytes, not characters.
  EXPECT_EQ(kMandarinPrompt.size(), 66u);

  EXPECT_EQ(initial_prompt("zh", ""), std::string(kMandarinPrompt));
  EXPECT_EQ(initial_prompt("zh", "b, c"), std::string(kMandarinPrompt) + " b, c");
  EXPECT_EQ(initial_prompt("en", "b, c"), "b, c");
  // With nothing to say the result has no value instead of being an empty string, which later
  // becomes a null prompt pointer.
  EXPECT_EQ(initial_prompt("en", ""), std::nullopt);
}

// What whisper.cpp is handed on the path a Whisper model transcribes by.
TEST(WhisperWrapper, DecodingSettingsOfTheModelsPath) {
  // Taken from the library at run time, so the comparisons below hold whatever defaults the linked
  // whisper.cpp has.
  const whisper_full_params defaults = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
  struct Case {
    std::optional<std::string> requested;
    std::vector<std::string> vocabulary;
    std::span<const std::string_view> accepted;
    const char *language;
    std::optional<std::string> prompt;
  };
  const std::vector<Case> cases = {
      {"de", {}, engine::whisper_languages(), "de", std::nullopt},
      {"xx", {"a->b"}, engine::whisper_languages(), "en", "b"},
      {"zh", {}, engine::whisper_languages(), "zh", std::string(kMandarinPrompt)},
      {"de", {}, engine::english_only_languages(), "en", std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.requested.value_or("(none)"));
    // whisper_full_params carries its strings as bare pointers, so the parameters it is built from
    // stay in a named variable until the last check.
    const WhisperParams params =
        whisper_params_for({.vocabulary = c.vocabulary, .language = c.requested}, c.accepted);
    const whisper_full_params full = whisper_full_params_for(params);
    EXPECT_EQ(full.strategy, WHISPER_SAMPLING_BEAM_SEARCH);
    EXPECT_EQ(full.beam_search.beam_size, 3);
    EXPECT_FLOAT_EQ(full.beam_search.patience, -1.0f);
    EXPECT_STREQ(full.language, c.language);
    EXPECT_FLOAT_EQ(full.no_speech_thold, 0.2f);
    EXPECT_TRUE(full.suppress_blank);
    EXPECT_TRUE(full.suppress_nst);
    EXPECT_FALSE(full.translate);
    // These switches make whisper.cpp print to the standard output, so they must be off together.
    EXPECT_FALSE(full.print_special || full.print_progress || full.print_realtime ||
                 full.print_timestamps);
    // EXPECT_STREQ compares the text behind the pointers; without a prompt the pointer itself must
    // be null.
    if (c.prompt)
      EXPECT_STREQ(full.initial_prompt, c.prompt->c_str());
    else
      EXPECT_EQ(full.initial_prompt, nullptr);
    // Everything else stays whisper.cpp's own.
    EXPECT_EQ(full.n_threads, defaults.n_threads);
    EXPECT_FLOAT_EQ(full.temperature, defaults.temperature);
    // whisper.cpp raises the temperature by this step and decodes again when a result misses the
    // entropy or log-probability limits, so these values together leave its fallback as it was.
    EXPECT_FLOAT_EQ(full.temperature_inc, defaults.temperature_inc);
    EXPECT_FLOAT_EQ(full.entropy_thold, defaults.entropy_thold);
    EXPECT_FLOAT_EQ(full.logprob_thold, defaults.logprob_thold);
  }
}

// The prompt is cut out of the text around it, and a segment left without words is removed from
// the list. The first one is nothing but prompt and the last is punctuation alone, so one of three
// remains.
TEST(WhisperWrapper, MandarinPromptEchoIsRemoved) {
  std::vector<SpeechSegment> segments = {
      {.text = std::string(kMandarinPrompt), .no_speech_prob = 0.1f, .start = 0, .end = 1},
      {.text = "\u4f60\u597d" + std::string(kMandarinPrompt),
       .no_speech_prob = 0.1f,
       .start = 1,
       .end = 2},
      {.text = "\uff0c\u3002", .no_speech_prob = 0.1f, .start = 2, .end = 3},
  };
  drop_prompt_echo(segments);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].text, "\u4f60\u597d");
}

TEST(WhisperWrapper, TimesCutBackToTheBuffer) {
  std::vector<SpeechSegment> segments = {
      {.text = "a", .no_speech_prob = std::nullopt, .start = 0.2f, .end = 0.4f},
      {.text = "b", .no_speech_prob = std::nullopt, .start = 0.9f, .end = 1.5f},
      {.text = "c", .no_speech_prob = std::nullopt, .start = 1.2f, .end = 1.4f},
  };
  // 16000 samples are 1.0 s. The second segment's end moves from 1.5 to 1.0, and the third, which
  // lies wholly beyond the buffer, shrinks to zero length but is kept.
  clamp_segment_times(segments, 16000);
  EXPECT_FLOAT_EQ(segments[0].end, 0.4f);
  EXPECT_FLOAT_EQ(segments[1].start, 0.9f);
  EXPECT_FLOAT_EQ(segments[1].end, 1.0f);
  EXPECT_FLOAT_EQ(segments[2].start, 1.0f); // started after the clamped end
  EXPECT_FLOAT_EQ(segments[2].end, 1.0f);
}

TEST(LoadSpeechModel, LoaderErrorsPassThrough) {
  // The folder is empty, so each load fails on its missing file, and the message must give the
  // full path built from model_file_name.
  testing::TempDir models;
  for (engine::Engine engine : {engine::Engine::WhisperTurbo, engine::Engine::WhisperSmall}) {
    const auto model = load_speech_model(engine, models.path());
    ASSERT_FALSE(model.has_value()) << engine::engine_name(engine);
    EXPECT_EQ(engine::format_transcribe_error(model.error()),
              "model not found: " + (models / std::string(model_file_name(engine))).string());
  }
  EXPECT_FALSE(load_speech_model(engine::Engine::Parakeet, models.path()).has_value());
}

} // namespace
} // namespace tessaly::recognition

// The transducer wrapper and the split retry on the generated transducer models: each 1280-sample
// encoder frame of the signal names a token and how often it is emitted.
namespace tessaly::recognition {
namespace {

const std::filesystem::path kTransducerModels = TESSALY_TRANSDUCER_MODELS;

// Builds 1120 zeros followed by 1280 samples per pair: 160 with the token number, 160 with the
// emission count and 960 zeros. The values are codes for the generated model, not sound, so they
// may exceed 1. Five pairs make 1120 + 6400 = 7520 samples.
std::vector<float> token_signal(std::initializer_list<std::pair<int, int>> frames) {
  std::vector<float> samples(1120, 0.0f);
  for (const auto &[token, emissions] : frames) {
    samples.insert(samples.end(), 160, static_cast<float>(token));
    samples.insert(samples.end(), 160, static_cast<float>(emissions));
    samples.insert(samples.end(), 960, 0.0f);
  }
  return samples;
}

class TransducerModels : public ::testing::Test {
protected:
  void SetUp() override {
    // The loader looks for a folder of this name under the models folder, so the generated files
    // are linked there without being copied.
    std::filesystem::create_directory_symlink(kTransducerModels / "int8",
                                              models_ / "parakeet-tdt-0.6b-v3-int8");
  }
  testing::TempDir models_;
};

TEST_F(TransducerModels, TranscribesSentenceSegmentsAndIgnoresOptions) {
  auto model = load_speech_model(engine::Engine::Parakeet, models_.path());
  ASSERT_TRUE(model.has_value()) << engine::format_transcribe_error(model.error());
  EXPECT_EQ((*model)->engine(), engine::Engine::Parakeet);
  EXPECT_EQ((*model)->languages().size(), 25u);
  // The language and vocabulary are set on purpose: the text must come out the same as the tokens
  // dictate, since this engine takes no hints.
  const TranscribeOptions options{.vocabulary = {"x->y"}, .language = "ja"};
  // Five tokens, emitted once each, join into a single sentence that ends at the full stop.
  const auto segments =
      model_transcribe(**model, token_signal({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}), options);
  ASSERT_TRUE(segments.has_value()) << engine::format_transcribe_error(segments.error());
  ASSERT_EQ(segments->size(), 1u);
  EXPECT_EQ((*segments)[0].text, "hello world.");
  // The transducer reports no such probability, and the field must say so by being empty, not by
  // holding 0.
  EXPECT_FALSE((*segments)[0].no_speech_prob.has_value());
}

TEST_F(TransducerModels, SilentBufferIsRetriedInTwoHalves) {
  auto model = load_speech_model(engine::Engine::Parakeet, models_.path());
  ASSERT_TRUE(model.has_value());
  // Zeros encode no emissions, so the whole buffer comes back blank and the retry runs. The padded
  // halves are zeros as well and add nothing.
  const auto result = split_long_audio(**model, std::vector<float>(16000, 0.0f), {});
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->split);
  EXPECT_TRUE(result->segments.empty());
}

} // namespace
} // namespace tessaly::recognition

// The Whisper wrapper on the generated random-weight model: its words are nonsense, so the test
// checks what the wrapper adds (engine, languages, silence shortcut, times within the buffer).
namespace tessaly::recognition {
namespace {

TEST(WhisperModel, WrapsTheBackEndOnAGeneratedModel) {
  testing::TempDir models;
  // The link has the file name the loader expects for WhisperSmall, so the generated model is
  // found by the normal lookup.
  std::filesystem::create_symlink(TESSALY_WHISPER_TEST_MODEL, models / "ggml-small-q5_1.bin");
  auto model = load_speech_model(engine::Engine::WhisperSmall, models.path());
  ASSERT_TRUE(model.has_value()) << engine::format_transcribe_error(model.error());
  EXPECT_EQ(model_engine(**model), engine::Engine::WhisperSmall);
  EXPECT_EQ((*model)->languages().size(), 100u); // the generated model is multilingual

  // The samples are quiet but not zero, so this goes through the silence shortcut. The model's
  // random weights would make it a poor judge of silence.
  const auto silent = model_transcribe(**model, std::vector<float>(8000, 0.0005f), {});
  ASSERT_TRUE(silent.has_value());
  EXPECT_TRUE(silent->empty());

  // The tone is loud enough to get past the silence shortcut and lasts two seconds, the bound for
  // the end times below.
  const auto tones = testing::to_float(testing::tone(16000, 2000, 440.0, 0.3).samples);
  // Chinese together with a vocabulary puts both parts into the prompt, so its echo could turn up
  // in the output.
  const auto segments =
      model_transcribe(**model, tones, {.vocabulary = {"a->b"}, .language = "zh"});
  ASSERT_TRUE(segments.has_value()) << engine::format_transcribe_error(segments.error());
  EXPECT_FALSE(segments->empty());
  for (const auto &s : *segments) {
    // Unlike the transducer, Whisper supplies this probability with each segment.
    EXPECT_TRUE(s.no_speech_prob.has_value());
    EXPECT_LE(s.end, 2.0f);
    // Holds even for a segment that began beyond the buffer, because the clamp pulls its start
    // back together with its end.
    EXPECT_LE(s.start, s.end);
    EXPECT_EQ(s.text.find(kMandarinPrompt), std::string::npos);
  }
}

} // namespace
} // namespace tessaly::recognition
