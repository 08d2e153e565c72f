// The model host as whoever builds Tessaly runs one: tools/publish_models.py lists and signs
// the generated test models with the secret key made for this build folder, a static server on
// the loopback serves the folder under "/models/", and the build configured with that address
// and that key's public half (cmake: DOWNLOADS_BASE_URL, DOWNLOADS_PUBLIC_KEY) accepts the
// manifest and reports its voice models ready, and the files it downloaded load as the
// program's own loader loads them.
#include "src/recognition/speech_model.h"
#include "tests/program/program.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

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
  TempDir published;
};

TEST_F(PublishedModels, TheBuildForTheHostAcceptsThemAndTheVoiceBecomesReady) {
  gather_models(published.path());
  const std::string command = std::string("/usr/bin/python3 ") + TESSALY_PUBLISH_MODELS + " " +
                              published.path().string() + " " + TESSALY_HOST_SECRET_KEY +
                              " </dev/null >" + (root.path() / "publish.txt").string() + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(root.path() / "publish.txt");
  EXPECT_TRUE(fs::exists(published.path() / "models-manifest.json.sig"));

  TestHttpServer server(std::stoi(std::string(kDownloads.substr(kDownloads.rfind(':') + 1))));
  serve_folder(server, published.path());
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
  auto loaded =
      engine::load_speech_model(engine::Engine::Parakeet, program.local() / "models" / "parakeet");
  EXPECT_TRUE(loaded) << (loaded ? "" : speech::format_transcribe_error(loaded.error()));
  EXPECT_EQ(read_file(program.local() / "models" / "models-manifest.json"),
            read_file(published.path() / "models-manifest.json"));
}

} // namespace
} // namespace tessaly::testing
