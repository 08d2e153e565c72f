// The model host as whoever builds Tessaly runs one: tools/publish_models.py lists and signs
// the generated test models with the secret key made for this build folder, a static server on
// the loopback serves the folder under "/models/", and the build configured with that address
// and that key's public half (cmake: DOWNLOADS_BASE_URL, DOWNLOADS_PUBLIC_KEY) accepts the
// manifest and reports its voice models ready, the files it downloaded load as the program's
// own loader loads them, and a meeting recorded in the running program is transcribed with them.
#include "src/recognition/speech_model.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/schema.h"
#include "tests/program/program.h"
#include "tests/support/audio_fixtures.h"
#include "tests/support/http_server.h"
#include "tests/support/pulse_daemon.h"
#include "tests/support/sni_watcher.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDownloads = TESSALY_TEST_DOWNLOADS_BASE_URL;

// Copies the generated models into `folder` as the README tells a publisher to lay them out: one
// folder per model, the transducer's files in "parakeet/parakeet-tdt-0.6b-v3-int8/".
void gather_models(const fs::path &folder) {
  const fs::path generated = TESSALY_GENERATED_MODELS;
  const auto copy = [&](const fs::path &from, const std::string &model) {
    fs::create_directories(folder / model);
    fs::copy(from, folder / model, fs::copy_options::recursive);
  };
  copy(generated / "transducer" / "int8", "parakeet/parakeet-tdt-0.6b-v3-int8");
  copy(generated / "speakers" / "pyannote-segmentation-3", "pyannote-segmentation-3");
  copy(generated / "speakers" / "wespeaker-resnet34", "wespeaker-resnet34");
  copy(generated / "text-embed" / "embed-small", "embed-small");
  fs::create_directories(folder / "silero-vad-v4");
  fs::copy_file(TESSALY_SILERO_MODEL, folder / "silero-vad-v4" / "silero_vad_v4.onnx");
}

// Every file of the folder at "/models/{path}", as a static file server gives it.
void serve_folder(TestHttpServer &server, const fs::path &folder) {
  for (const auto &entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    ScriptedReply reply;
    reply.body = read_file(entry.path());
    reply.content_type = "application/octet-stream";
    server.reply("GET", "/models/" + fs::relative(entry.path(), folder).generic_string(), reply);
  }
}

class PublishedModels : public ProgramTest {
protected:
  // The generated models gathered and signed as a publisher does, and served from the host.
  void publish() {
    gather_models(published.path());
    const std::string command = std::string("/usr/bin/python3 ") + TESSALY_PUBLISH_MODELS + " " +
                                published.path().string() + " " + TESSALY_HOST_SECRET_KEY +
                                " </dev/null >" + (root.path() / "publish.txt").string() + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << read_file(root.path() / "publish.txt");
    ASSERT_TRUE(fs::exists(published.path() / "models-manifest.json.sig"));
    host = std::make_unique<TestHttpServer>(
        std::stoi(std::string(kDownloads.substr(kDownloads.rfind(':') + 1))));
    serve_folder(*host, published.path());
  }

  TempDir published;
  std::unique_ptr<TestHttpServer> host;
};

TEST_F(PublishedModels, TheBuildForTheHostAcceptsThemAndTheVoiceBecomesReady) {
  ASSERT_NO_FATAL_FAILURE(publish());
  Program program(root.path(), TESSALY_HOSTED_EXE);
  program.start();
  // The perf line, not the status event: a status that changes before setup's end is only
  // there for the page to ask for.
  ASSERT_TRUE(program.wait_for_lines({"voice: preparing the parakeet models", "perf: voice_ready"}))
      << program.log();
  EXPECT_TRUE(fs::exists(program.local() / "models" / "models-verified.json"));
  const fs::path transducer = fs::path("parakeet") / "parakeet-tdt-0.6b-v3-int8";
  EXPECT_EQ(read_file(program.local() / "models" / transducer / "vocab.txt"),
            read_file(published.path() / transducer / "vocab.txt"));
  // What a recording's start loads: the files as published make a working model.
  auto loaded = recognition::load_speech_model(engine::Engine::Parakeet,
                                               program.local() / "models" / "parakeet");
  EXPECT_TRUE(loaded) << (loaded ? "" : engine::format_transcribe_error(loaded.error()));
  EXPECT_EQ(read_file(program.local() / "models" / "models-manifest.json"),
            read_file(published.path() / "models-manifest.json"));
}

using namespace std::chrono_literals;

// How long the program may take for each step it is waited on, with room for a busy machine.
constexpr auto kPatience = 90s;

std::int64_t unix_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Waits for the panel's answer; an error when none comes.
template <class T> T answer_of(std::future<T> answer) {
  if (answer.wait_for(kPatience) != std::future_status::ready) return fail("no answer over D-Bus");
  return answer.get();
}

// The enabled entry of the tray's menu that begins with `prefix` and passes `also`, once the
// menu shows it; none when it does not in time or the program ends.
std::optional<PanelMenuItem>
wait_for_entry(StatusNotifierWatcherDouble &panel, Program &program, std::string_view prefix,
               const std::function<bool(const PanelMenuItem &)> &also = {}) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < deadline && program.running()) {
    if (!panel.registered_item().empty()) {
      const auto menu = answer_of(panel.read_menu());
      const PanelMenuItem *item = menu ? find_prefix(*menu, prefix) : nullptr;
      if (item && item->enabled && (!also || also(*item))) return *item;
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

// The seconds of "Stop recording · M:SS" (the elapsed time the tray shows while recording).
int shown_seconds(const PanelMenuItem &item) {
  const auto colon = item.label.rfind(':');
  if (colon == std::string::npos || colon == 0) return 0;
  const auto space = item.label.rfind(' ', colon);
  return std::stoi(item.label.substr(space + 1, colon - space - 1)) * 60 +
         std::stoi(item.label.substr(colon + 1));
}

// Every meeting in the program's notes file, whole, read as the tool server reads the file
// beside the program; empty while it cannot be read.
std::vector<store::FullNote> meetings_in(const fs::path &file) {
  std::vector<store::FullNote> out;
  if (!fs::exists(file)) return out;
  auto db = store::open_notes_db_rw(file.string());
  if (!db) return out;
  auto summaries = store::load_note_summaries(*db);
  if (!summaries) return out;
  for (const auto &summary : *summaries)
    if (auto note = store::load_note(*db, summary.id); note && *note)
      out.push_back(std::move(**note));
  return out;
}

// A meeting started and stopped from the tray's menu, as a panel clicks it, on a private sound
// server: the speech played into the microphone meanwhile is transcribed by the transducer the
// program downloaded, and the meeting keeps its lines at the time the speech was heard.
TEST_F(PublishedModels, AMeetingFromTheTrayIsTranscribedWithTheDownloadedModels) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) GTEST_SKIP() << "no session bus";
  auto panel = StatusNotifierWatcherDouble::start();
  ASSERT_TRUE(panel) << panel.error().message;
  PulseDaemon sound;
  ASSERT_NO_FATAL_FAILURE(publish());
  Program program(root.path(), TESSALY_HOSTED_EXE);
  program.set_env("PULSE_SERVER", sound.server());
  program.start();
  ASSERT_TRUE(program.wait_for_lines({"perf: voice_ready"})) << program.log();

  const auto start = wait_for_entry(**panel, program, "Start meeting notes");
  ASSERT_TRUE(start) << "no \"Start meeting notes\" in the tray\n" << program.log();
  ASSERT_TRUE(answer_of((*panel)->click(start->id)));
  // The tray shows the elapsed time once the recording's clock runs; the microphone's stream
  // is open once the program says so.
  ASSERT_TRUE(wait_for_entry(**panel, program, "Stop recording")) << program.log();
  const std::int64_t running_by = unix_ms();
  ASSERT_TRUE(program.wait_for_lines({"notes: mic ", "native (no voice processing)"}))
      << program.log();

  constexpr int kLeadIn = 700;
  const Pcm16 speech =
      padded(speak("Please send the quarterly report to Maria before Friday.", 48'000), kLeadIn);
  const std::int64_t played_from = unix_ms();
  sound.play(PulseDaemon::kMicFeed, speech);
  const std::int64_t played_to = unix_ms();
  const std::int64_t speech_ms =
      static_cast<std::int64_t>(speech.samples.size()) * 1000 / speech.sample_rate;

  // A meeting shorter than 20 s with fewer than ten words is offered for discarding at the stop;
  // this one runs past that on the tray's own clock.
  const auto stop =
      wait_for_entry(**panel, program, "Stop recording",
                     [](const PanelMenuItem &item) { return shown_seconds(item) >= 21; });
  ASSERT_TRUE(stop) << program.log();
  ASSERT_TRUE(answer_of((*panel)->click(stop->id)));
  // Back to its start entry once the stopped meeting's end is settled.
  ASSERT_TRUE(wait_for_entry(**panel, program, "Start meeting notes")) << program.log();

  const auto meetings = meetings_in(program.local() / "notes.db");
  ASSERT_EQ(meetings.size(), 1u) << program.log();
  const store::FullNote &meeting = meetings.front();
  EXPECT_EQ(meeting.engine, "parakeet");
  std::vector<store::NoteSegment> heard;
  for (const auto &line : meeting.segments)
    if (line.stream == "mic") heard.push_back(line);
  ASSERT_FALSE(heard.empty()) << program.log();
  // The generated transducer reads a token id and a count from the peaks of each 80 ms of
  // sound: speech, below full scale, makes it emit its first token, "hel", once for each, and
  // the guard folds the run of them into one word.
  for (const auto &line : heard)
    EXPECT_EQ(line.text, "hel");
  // Where the speech began in the recording: the clock started between the note's start time
  // and the tray's first elapsed time. The detector keeps half a second of sound from before
  // the speech, and the stream may fall up to a second behind the clock; it holds on a little
  // after the speech.
  const std::int64_t onset_from = played_from + kLeadIn - running_by;
  const std::int64_t onset_to = played_to - (speech_ms - kLeadIn) - meeting.summary.started_at;
  EXPECT_GE(heard.front().start_ms, onset_from - 1'600);
  EXPECT_LE(heard.front().start_ms, onset_to + 500);
  EXPECT_LE(heard.back().end_ms, played_to - meeting.summary.started_at + 500);

  const std::string log = program.log();
  for (const char *failure : {"does not load", "load failed", "inference error"})
    EXPECT_EQ(log.find(failure), std::string::npos) << failure << "\n" << log;
}

} // namespace
} // namespace tessaly::testing
