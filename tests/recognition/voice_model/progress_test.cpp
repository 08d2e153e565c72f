// The download progress from the sizes on disk against the stored manifest.
#include "src/recognition/voice_model/progress.h"

#include "src/recognition/voice_model/manifest.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tessaly::recognition::voice_model {
namespace {

using tessaly::testing::TempDir;
using tessaly::testing::write_file;

// Checks voice_progress by writing files of chosen sizes into a temporary folder and comparing the
// percentage with the expected one. The manifest text built here gives each file a size and a
// digest of one repeated letter, while the files on disk are filled with 'x', so only sizes can
// account for the results. Leaving out the voice-activity model yields a well-formed manifest for
// which no percentage is expected.
std::string manifest(std::uint64_t encoder, std::uint64_t vocab, std::uint64_t vad,
                     bool with_vad = true) {
  const std::string vad_entry =
      with_vad ? fmt::format(R"(,"silero-vad-v4":{{"files":[{{"path":"vad.onnx","size":{},)"
                             R"("sha256":"{}"}}]}})",
                             vad, std::string(64, 'c'))
               : "";
  return fmt::format(R"({{"models":{{"parakeet":{{"files":[)"
                     R"({{"path":"encoder.onnx","size":{},"sha256":"{}"}},)"
                     R"({{"path":"sub/vocab.txt","size":{},"sha256":"{}"}}]}}{}}}}})",
                     encoder, std::string(64, 'a'), vocab, std::string(64, 'b'), vad_entry);
}

TEST(VoiceProgress, CountsCompleteAndPartFilesAgainstTheManifest) {
  struct Case {
    const char *name;
    std::string manifest; // empty: no manifest file
    std::vector<std::pair<std::string, std::size_t>> files;
    std::optional<std::uint64_t> percent;
  };
  // The sizes 900, 100 and 1000 make a total of 2000. A complete 900 and a part of 50 give 950,
  // that is 47.5 percent, cut to 47. A 2000-byte file listed at 900 counts as 900, so 1000 of 2000
  // gives 50. A total of zero must give 0, not a division by zero.
  const std::vector<Case> cases = {
      {"no manifest yet", "", {}, std::nullopt},
      {"not a manifest", "{", {}, std::nullopt},
      {"no voice-activity model", manifest(900, 100, 1000, false), {}, std::nullopt},
      {"one complete, one part, one missing",
       manifest(900, 100, 1000),
       {{"parakeet/encoder.onnx", 900}, {"parakeet/sub/vocab.txt.part", 50}},
       47},
      {"a file over its size counts its size",
       manifest(900, 100, 1000),
       {{"parakeet/encoder.onnx", 2000}, {"parakeet/sub/vocab.txt", 100}},
       50},
      {"the complete file wins over its part",
       manifest(900, 100, 1000),
       {{"parakeet/encoder.onnx", 900},
        {"parakeet/encoder.onnx.part", 10},
        {"parakeet/sub/vocab.txt", 100},
        {"silero-vad-v4/vad.onnx", 1000}},
       100},
      {"only empty files", manifest(0, 0, 0), {{"parakeet/encoder.onnx", 0}}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one case's files from counting in the next.
    TempDir dir;
    if (!c.manifest.empty()) write_file(dir / std::string(kManifestName), c.manifest);
    for (const auto &[path, size] : c.files)
      write_file(dir / path, std::string(size, 'x'));
    EXPECT_EQ(voice_progress(dir.path(), "parakeet"), c.percent);
  }
}

} // namespace
} // namespace tessaly::recognition::voice_model
