// The transducer on generated models. Each encoder frame of the fixture signal names the token
// to emit, how many times, and an optional tie partner (see tools/make_transducer_models.py);
// the signal starts with 1120 zero samples so that, after the 4000-sample lead-in, its frames
// begin at encoder frame 4 (0.32 s before the 0.25 s shift).
#include "src/recognition/onnx/parakeet.h"

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::recognition {
namespace {

using testing::LogCapture;

const std::filesystem::path kModels = TESSALY_TRANSDUCER_MODELS;

// Test vocabulary ids.
enum : int { Hel = 0, Lo = 1, Wor = 2, Ld = 3, Dot = 4, We = 5, Met = 6, Blank = 13 };
// Asks the model for the token after the target it was sent.
constexpr int Echo = 99;
// Asks the model for the token whose id is the number of steps its states went through.
constexpr int Steps = 98;

struct Frame {
  int token = 0;
  int emissions = 0; // 0: a silent frame
  int tie = 0;
};

// `lead` zero samples, then one 1280-sample encoder frame per entry.
std::vector<float> signal(std::initializer_list<Frame> frames, std::size_t lead = 1120) {
  std::vector<float> samples(lead, 0.0f);
  for (const auto &f : frames) {
    samples.insert(samples.end(), 160, static_cast<float>(f.token));
    samples.insert(samples.end(), 160, static_cast<float>(f.emissions));
    samples.insert(samples.end(), 160, static_cast<float>(f.tie));
    samples.insert(samples.end(), 800, 0.0f);
  }
  return samples;
}

const ParakeetModel &model() {
  static const auto loaded = [] {
    auto m = load_parakeet(kModels / "int8", engine::Quantization::Int8);
    if (!m) throw std::runtime_error(engine::format_transcribe_error(m.error()));
    return std::move(*m);
  }();
  return loaded;
}

std::vector<std::string> texts(const std::vector<TimedSegment> &segments) {
  std::vector<std::string> out;
  for (const auto &s : segments)
    out.push_back(s.text);
  return out;
}

TEST(LoadParakeet, LoadsTheVariantFilesAndRequiresTheBlank) {
  {
    LogCapture log;
    auto m = load_parakeet(kModels / "int8", engine::Quantization::Int8);
    ASSERT_TRUE(m) << engine::format_transcribe_error(m.error());
    EXPECT_EQ(m->vocab_size, 14u);
    EXPECT_EQ(m->blank_idx, 13u);
    EXPECT_EQ(m->vocab[Hel], " hel");
    const auto info = log.messages(LogLevel::Info);
    EXPECT_EQ(info.front(),
              "Loading int8 model: " + (kModels / "int8" / "encoder-model.int8.onnx").string());
    EXPECT_EQ(info[info.size() - 2],
              "Loaded 14 vocab tokens from " + (kModels / "int8" / "vocab.txt").string());
    EXPECT_EQ(info.back(), "Loaded vocabulary with 14 tokens, blank_idx=13");
    EXPECT_TRUE(log.messages(LogLevel::Warn).empty());
  }
  {
    LogCapture log;
    EXPECT_TRUE(load_parakeet(kModels / "plain", engine::Quantization::Int8));
    EXPECT_EQ(log.messages(LogLevel::Warn).size(), 2u); // one fallback per model
  }
  auto no_blank = load_parakeet(kModels / "broken" / "no_blank", engine::Quantization::Plain);
  ASSERT_FALSE(no_blank);
  EXPECT_EQ(no_blank.error().kind, engine::TranscribeErrorKind::Io);
  EXPECT_EQ(engine::format_transcribe_error(no_blank.error()), "Missing <blk> token in vocabulary");
}

TEST(LoadParakeet, AMissingEncoderStopsBeforeTheOtherModels) {
  testing::TempDir dir;
  for (const auto *name : {"decoder_joint-model.onnx", "nemo128.onnx", "vocab.txt"})
    std::filesystem::copy_file(kModels / "plain" / name, dir / name);
  LogCapture log;
  auto m = load_parakeet(dir.path(), engine::Quantization::Plain);
  ASSERT_FALSE(m);
  EXPECT_TRUE(engine::format_transcribe_error(m.error()).starts_with("inference error: "));
  for (const auto &line : log.records())
    EXPECT_FALSE(line.message.starts_with("Model input"));

  // The preprocessor is always "nemo128.onnx", whatever the variant.
  std::filesystem::copy_file(kModels / "plain" / "encoder-model.onnx", dir / "encoder-model.onnx");
  std::filesystem::rename(dir / "nemo128.onnx", dir / "nemo128.int8.onnx");
  EXPECT_FALSE(load_parakeet(dir.path(), engine::Quantization::Int8));
}

TEST(ParakeetTranscribe, GivesWordsWithTheirTimesAfterTheLeadIn) {
  const auto samples = signal({{Hel, 1}, {Lo, 1}, {}, {Wor, 1}, {Ld, 1}, {Dot, 1}, {}});
  // Emitted at frames 4, 5, 7, 8, 9: 0.32, 0.40, 0.56, 0.64, 0.72 s, less 0.25 s.
  auto tokens = parakeet_transcribe(model(), samples, std::nullopt);
  ASSERT_TRUE(tokens) << engine::format_transcribe_error(tokens.error());
  EXPECT_EQ(tokens->text, "hello world.");
  EXPECT_EQ(texts(tokens->segments), (std::vector<std::string>{" hel", "lo", " wor", "ld", "."}));
  const std::vector<float> starts = {0.07f, 0.15f, 0.31f, 0.39f, 0.47f};
  for (std::size_t i = 0; i < starts.size(); ++i) {
    EXPECT_NEAR(tokens->segments[i].start, starts[i], 1e-5);
    EXPECT_FALSE(tokens->segments[i].no_speech);
  }
  EXPECT_NEAR(tokens->segments[4].end, 0.52f, 1e-5); // the last token ends 0.05 s on

  auto words = parakeet_transcribe(model(), samples, TimingUnit::Word);
  ASSERT_TRUE(words);
  EXPECT_EQ(texts(words->segments), (std::vector<std::string>{"hello", "world."}));
  EXPECT_NEAR(words->segments[0].start, 0.07f, 1e-5);
  EXPECT_NEAR(words->segments[0].end, 0.31f, 1e-5);
  EXPECT_NEAR(words->segments[1].end, 0.52f, 1e-5);

  auto sentences = parakeet_transcribe(model(), samples, TimingUnit::Sentence);
  ASSERT_TRUE(sentences);
  EXPECT_EQ(texts(sentences->segments), std::vector<std::string>{"hello world."});
  EXPECT_NEAR(sentences->segments[0].start, 0.07f, 1e-5);
  EXPECT_NEAR(sentences->segments[0].end, 0.52f, 1e-5);
}

TEST(ParakeetTranscribe, TimesBeforeTheShiftClampAtZero) {
  // No alignment samples: the signal's first 160 samples fall in encoder frame 3 (0.24 s),
  // where they ask for one emission of token 0.
  std::vector<float> samples(160, 1.0f);
  samples.resize(2400, 0.0f);
  auto result = parakeet_transcribe(model(), samples, std::nullopt);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->segments.size(), 1u);
  EXPECT_EQ(result->segments[0].start, 0.0f);
  EXPECT_NEAR(result->segments[0].end, 0.04f, 1e-5);
}

TEST(ParakeetTranscribe, EmptyInputDecodesTheLeadInAlone) {
  for (const auto unit : {TimingUnit::Token, TimingUnit::Word, TimingUnit::Sentence}) {
    auto result = parakeet_transcribe(model(), {}, unit);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->text, "");
    EXPECT_TRUE(result->segments.empty());
  }
}

TEST(RunTransducer, EmissionsPerFrameAndTies) {
  struct Case {
    Frame frame;
    std::size_t tokens;
    std::string first_text;
  };
  const std::vector<Case> cases = {
      {{We, 1}, 1, " we"},        // the states move on after an emission, so one, then blank
      {{We, 9}, 9, " we"},        // nine, then a blank moves on
      {{We, 12}, 10, " we"},      // the tenth moves on without a blank step
      {{Wor, 1, Met}, 1, " met"}, // a tie: the higher id wins
      {{Met, 1, Wor}, 1, " met"},
      {{Blank, 3}, 0, ""}, // the blank itself never counts as an emission
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first_text + std::to_string(c.tokens));
    const auto samples = signal({c.frame, {Lo, 1}}, 0);
    auto decoded = run_transducer(model(), samples, static_cast<std::int64_t>(samples.size()));
    ASSERT_TRUE(decoded) << engine::format_transcribe_error(decoded.error());
    ASSERT_EQ(decoded->size(), 1u);
    const auto &item = decoded->front();
    ASSERT_EQ(item.token_texts.size(), c.tokens + 1);
    for (std::size_t i = 0; i < c.tokens; ++i) {
      EXPECT_EQ(item.token_texts[i], c.first_text);
      EXPECT_EQ(item.token_times[i], 0.0f);
    }
    EXPECT_EQ(item.token_texts.back(), "lo");
    EXPECT_FLOAT_EQ(item.token_times.back(), 0.08f);
  }
}

TEST(RunTransducer, TheTargetIsTheLastEmissionAndBlanksLeaveIt) {
  // The blank before any emission, then each emitted id; silent frames change nothing.
  const auto samples = signal({{Echo, 1}, {Echo, 1}, {}, {}, {Echo, 1}, {Echo, 2}}, 0);
  auto decoded = run_transducer(model(), samples, static_cast<std::int64_t>(samples.size()));
  ASSERT_TRUE(decoded) << engine::format_transcribe_error(decoded.error());
  EXPECT_EQ(decoded->front().token_texts,
            (std::vector<std::string>{" hel", "lo", " wor", "ld", "."}));
  EXPECT_EQ(decoded->front().text, "hello world.");
}

// A blank moves on one frame with the states of the last emission and a fresh count of
// emissions for the next frame. Each case fails when the decoder breaks one of the two rules.
TEST(RunTransducer, BlanksKeepTheStatesAndRestartTheCount) {
  struct Case {
    const char *rule;
    std::vector<Frame> frames;
    std::vector<std::string> tokens;
  };
  const std::vector<Case> cases = {
      // Two emissions, then three blanks: the states count two steps, so Steps emits id 2.
      {"states", {{We, 2}, {}, {}, {Steps, 1}}, {" we", " we", " wor"}},
      {"states", {{Steps, 1}, {Steps, 1}, {}, {Steps, 1}}, {" hel", "lo", " wor"}},
      // Nine emissions and a blank; the next frame may emit up to ten again.
      {"count",
       {{We, 9}, {Lo, 3}},
       {" we", " we", " we", " we", " we", " we", " we", " we", " we", "lo", "lo", "lo"}},
      {"count",
       {{Lo, 1}, {We, 10}, {Met, 2}},
       {"lo", " we", " we", " we", " we", " we", " we", " we", " we", " we", " we", " met",
        " met"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.rule);
    std::vector<float> samples;
    for (const Frame &frame : c.frames) {
      const auto one = signal({frame}, 0);
      samples.insert(samples.end(), one.begin(), one.end());
    }
    auto decoded = run_transducer(model(), samples, static_cast<std::int64_t>(samples.size()));
    ASSERT_TRUE(decoded) << engine::format_transcribe_error(decoded.error());
    EXPECT_EQ(decoded->front().token_texts, c.tokens);
  }
}

TEST(RunTransducer, ModelsOfTheWrongShapeAreInferenceErrors) {
  struct Case {
    std::string dir;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"encoder_rank", "expected 3 dimensions"},
      {"long_lengths", "exceeds the encoder's"},
      {"empty_batch", "No transcription result returned"},
      {"state_rank", "output_states_1 has shape [2, 4], expected 3 dimensions"},
      {"state_decl", "input input_states_1 declares shape [2, 4]"},
      {"empty_scores", "the first axis is empty"},
  };
  const auto samples = signal({{Hel, 1}, {Lo, 1}});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.dir);
    auto m = load_parakeet(kModels / "broken" / c.dir, engine::Quantization::Plain);
    ASSERT_TRUE(m) << engine::format_transcribe_error(m.error());
    auto result = parakeet_transcribe(*m, samples, TimingUnit::Word);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, engine::TranscribeErrorKind::Inference);
    EXPECT_NE(result.error().detail.find(c.text), std::string::npos) << result.error().detail;
  }
}

TEST(TidyText, WhiteSpaceRules) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" Hello world .", "Hello world."},
      {"don 't", "don't"},
      {"a\tb", "a b"},
      {"a  b", "a b"},
      {"a b ", "a b"},
      {"  Hello", " Hello"},
      {"caf\xC3\xA9 \xC3\xA9t\xC3\xA9", "caf\xC3\xA9 \xC3\xA9t\xC3\xA9"}, // Unicode word chars
      {"a\xE3\x80\x80"
       "b",
       "a b"}, // U+3000
      {"", ""},
  };
  for (const auto &[in, out] : cases)
    EXPECT_EQ(tidy_text(in), out) << in;
}

TEST(TimedSegments, SentencesCloseAtPunctuationInsideWords) {
  const std::vector<std::string> words = {" we", " met", " U.S.", " staff", " today"};
  const std::vector<float> times = {0.0f, 0.1f, 0.2f, 0.3f, 0.4f};
  const auto sentences = timed_segments(words, times, TimingUnit::Sentence);
  EXPECT_EQ(texts(sentences), (std::vector<std::string>{"we met U.S.", "staff today"}));
  EXPECT_FLOAT_EQ(sentences[0].end, 0.3f);
  EXPECT_FLOAT_EQ(sentences[1].start, 0.3f);
  EXPECT_FLOAT_EQ(sentences[1].end, 0.45f);
  EXPECT_TRUE(timed_segments(words, {}, TimingUnit::Word).empty());
}

} // namespace
} // namespace tessaly::recognition
