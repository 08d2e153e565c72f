// A meeting keeps the other side's audio for its speaker pass: the system stream is written at
// 16 kHz from the start, the silence the intake puts in included, and handed to the pass at the
// stop; without a pass to run (no models, a quick note, no system line of this run) nothing is
// kept or the file goes at once, and a file that cannot be made costs only the pass.
#include "src/common/background_jobs.h"
#include "src/engine/diarize/diarize.h"
#include "src/store/notes/delete_everywhere.h"
#include "src/store/notes/notes.h"
#include "tests/recording/controller/recording_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <numbers>

namespace tessaly::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::int16_t> read_pcm(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                           (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
  return samples;
}

std::vector<fs::path> pcm_files(const fs::path &folder) {
  std::vector<fs::path> found;
  std::error_code error;
  for (const auto &entry : fs::directory_iterator(folder, error))
    if (entry.path().extension() == ".pcm") found.push_back(entry.path());
  return found;
}

struct SeenPass {
  fs::path path;
  std::int64_t offset_ms = -1;
  std::vector<std::int16_t> audio; // the file as the pass found it
};

// A meeting whose system audio comes through the recording's own loopback sink, block by
// block on the fake clock, with a scripted speaker separation.
struct MeetingFixture : RecordingFixture {
  MeetingFixture() {
    auto [tx, rx] = make_channel<recording::system_audio::SystemAudioMsg>();
    services.system_audio = std::move(tx);
    loopback = std::move(rx);
    services.speaker_models_missing = [this] {
      return models_present ? std::vector<std::string>{}
                            : engine::missing_diarization_models(dir / "models");
    };
    services.models_folder = dir / "models";
    services.speaker_separation = [this](std::int64_t note_id, auto,
                                         auto) -> recording::SeparateSpeakers {
      built.push_back(note_id);
      return [this](const fs::path &path, std::int64_t offset_ms) -> Result<void, std::string> {
        passes.push_back({path, offset_ms, read_pcm(path)});
        return {};
      };
    };
    make_controller();
  }

// The channel's false "maybe uninitialized" of g++ 12 follows its receive into the caller.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  Result<std::int64_t> start_meeting(std::optional<std::int64_t> note_id = std::nullopt) {
    auto started = start(note_id);
    if (auto message = loopback.try_recv())
      if (auto *capture = std::get_if<recording::system_audio::msg::StartCapture>(&*message))
        sink.emplace(std::move(capture->sink));
    return started;
  }
#pragma GCC diagnostic pop

  // 50 ms blocks of a tone or of silence; the clock moves with each.
  void system_seconds(double seconds, bool loud) {
    for (int b = 0; b < static_cast<int>(seconds * 20.0 + 0.5); ++b) {
      mono.advance(50ms);
      recording::system_audio::LoopbackBlock bytes;
      for (int i = 0; i < 1200; ++i) {
        const auto s = loud ? static_cast<std::int16_t>(12000.0 * std::sin(phase)) : 0;
        phase += 2.0 * std::numbers::pi * 440.0 / 24000.0;
        bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
      }
      (*sink)(std::move(bytes));
    }
  }

  void pause() {
    controller->handle(recording::notes_msg::Pause{});
  }
  void resume() {
    controller->handle(recording::notes_msg::Resume{});
  }

  // The stop, then every pass it queued.
  Result<std::int64_t> stop_and_pass() {
    auto stopped = stop();
    wait_for_background_jobs().wait();
    return stopped;
  }

  Receiver<recording::system_audio::SystemAudioMsg> loopback;
  std::optional<recording::system_audio::LoopbackSink> sink; // the running meeting's
  bool models_present = true;
  std::vector<std::int64_t> built;
  std::vector<SeenPass> passes;
};

TEST(MeetingThemAudio, AMeetingKeepsItsSystemStreamAt16kHzOnTheClockAndHandsItToThePass) {
  MeetingFixture f;
  auto id = f.start_meeting();
  ASSERT_TRUE(id) << id.error().message;
  const fs::path path = f.dir / "audio" / fmt::format("{}-{}.pcm", *id, f.wall_ms);
  EXPECT_TRUE(fs::exists(path)) << "created at the start";

  f.system_seconds(1.0, true);  // 24,000 samples at 24 kHz
  f.mono.advance(3000ms);       // nothing played: the next block finds the stream 3 s behind
  f.system_seconds(1.0, true);  // 72,000 silent samples first, then 24,000
  f.system_seconds(1.5, false); // the speech window closes: 36,000
  f.mono.advance(500ms);        // the Pause fills the stream up to its moment: 12,000
  f.pause();
  f.mono.advance(2000ms); // no silence while paused
  f.resume();
  f.system_seconds(0.5, false); // 12,000
  auto stopped = f.stop_and_pass();
  ASSERT_TRUE(stopped);

  ASSERT_EQ(f.built, std::vector<std::int64_t>{*id});
  ASSERT_EQ(f.passes.size(), 1u);
  EXPECT_EQ(f.passes[0].path, path);
  EXPECT_EQ(f.passes[0].offset_ms, 0);
  const auto &audio = f.passes[0].audio;
  // 180,000 samples at 24 kHz, two thirds of them at 16 kHz.
  ASSERT_EQ(audio.size(), 120'000u);
  auto loud = [&](std::size_t from, std::size_t to) {
    return std::any_of(audio.begin() + from, audio.begin() + to, [](auto s) { return s != 0; });
  };
  EXPECT_TRUE(loud(0, 16'000));
  EXPECT_FALSE(loud(16'000, 64'000)) << "the gap is silent";
  EXPECT_TRUE(loud(64'000, 80'000));
  EXPECT_FALSE(loud(81'000, 120'000));

  EXPECT_FALSE(fs::exists(path)) << "the pass deletes its file";
  auto updated = f.events_named("note_updated");
  ASSERT_EQ(updated.size(), 1u);
  EXPECT_EQ(updated[0].payload, *id);
}

TEST(MeetingThemAudio, AResumedNoteWithoutSystemLinesOfThisRunGetsNoPassAndLosesTheFile) {
  MeetingFixture f;
  auto id = f.start_meeting();
  ASSERT_TRUE(id);
  f.system_seconds(1.0, true);
  f.system_seconds(1.5, false);
  ASSERT_TRUE(f.stop_and_pass());
  ASSERT_EQ(f.passes.size(), 1u) << "the first run's system line";

  f.wall_ms += 600'000;
  ASSERT_TRUE(f.start_meeting(*id));
  EXPECT_GT(f.controller->recording()->offset_ms, 0);
  f.system_seconds(2.0, false);
  f.mic_seconds(1.0, true);
  f.mic_seconds(1.5, false);
  ASSERT_TRUE(f.stop_and_pass());

  EXPECT_EQ(f.built.size(), 1u) << "a pass is built only for a run with work for it";
  EXPECT_EQ(f.passes.size(), 1u) << "earlier runs' system lines do not count";
  EXPECT_TRUE(pcm_files(f.dir / "audio").empty());
}

TEST(MeetingThemAudio, ANoteDeletedWhileItRecordsGetsNoPass) {
  MeetingFixture f;
  auto id = f.start_meeting();
  ASSERT_TRUE(id);
  f.system_seconds(1.0, true);
  f.system_seconds(1.5, false);
  {
    auto locked = f.store->lock();
    ASSERT_TRUE(store::delete_note_with_audio(locked.db(), f.dir / "audio", *id, true));
  }
  f.system_seconds(1.0, true);
  f.system_seconds(1.5, false);
  ASSERT_TRUE(f.stop_and_pass());
  EXPECT_TRUE(f.passes.empty());
  EXPECT_TRUE(pcm_files(f.dir / "audio").empty());
}

TEST(MeetingThemAudio, NothingIsKeptWhereNoPassCanRun) {
  struct Case {
    const char *name;
    bool models_present;
    bool quick;
  };
  for (const Case c : {Case{"models missing", false, false}, Case{"quick note", true, true}}) {
    SCOPED_TRACE(c.name);
    MeetingFixture f;
    f.models_present = c.models_present;
    fs::create_directories(f.dir / "models" / "pyannote-segmentation-3");
    write_file(f.dir / "models" / "pyannote-segmentation-3" / "model.onnx", "segmentation");
    LogCapture log;
    for (int run = 0; run < 2; ++run) {
      f.wall_ms += 600'000;
      if (c.quick) {
        auto [reply, answer] = make_channel<Result<recording::QuickNoteOutcome>>();
        f.controller->handle(recording::notes_msg::ToggleQuickNote{std::move(reply), false, false});
        ASSERT_TRUE(*answer.try_recv());
      } else {
        ASSERT_TRUE(f.start_meeting());
        f.system_seconds(1.0, true);
      }
      EXPECT_TRUE(pcm_files(f.dir / "audio").empty());
      f.mic_seconds(1.0, true);
      f.mic_seconds(1.5, false);
      ASSERT_TRUE(f.stop_and_pass());
    }
    EXPECT_TRUE(f.built.empty());
    EXPECT_TRUE(f.passes.empty());
    EXPECT_EQ(log.count("the speaker models are missing"), c.models_present ? 0u : 1u)
        << "told once, not per meeting";
    if (!c.models_present) {
      // Only the file that is not there is named.
      EXPECT_TRUE(
          log.contains("wespeaker-resnet34/model.onnx should be in " + (f.dir / "models").string()))
          << log.all();
      EXPECT_FALSE(log.contains("pyannote-segmentation-3/model.onnx")) << log.all();
    }
  }
}

TEST(MeetingThemAudio, AFileThatCannotBeMadeCostsOnlyThePass) {
  MeetingFixture f;
  write_file(f.dir / "audio", "a file where the audio folder goes");
  LogCapture log;
  auto id = f.start_meeting();
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(log.count("notes: no speaker separation for this recording: "), 1u) << log.all();
  f.system_seconds(1.0, true);
  f.system_seconds(1.5, false);
  ASSERT_TRUE(f.stop_and_pass());
  EXPECT_TRUE(f.passes.empty());
  const auto lines = f.segments(*id);
  ASSERT_EQ(lines.size(), 1u) << "the recording went on";
  EXPECT_EQ(lines[0].stream, "system");
}

} // namespace
} // namespace tessaly::testing
