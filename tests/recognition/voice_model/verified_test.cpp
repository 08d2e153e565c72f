// The record of verified files and the quick check at start-up, on real files in a temporary
// models folder with a stored pair signed here.
#include "src/recognition/voice_model/verified.h"

#include "tests/recognition/voice_model/voice_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/time.h>

namespace tessaly::recognition::voice_model {
namespace {

using namespace std::chrono_literals;
using tessaly::testing::read_file;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;
using testing::FakeVoiceClock;
using testing::LogCapture;
using testing::ModelHost;

// Tests the record that lets start-up accept model files by their stamps, and the quick check that
// reads it. The fixture signs a manifest, puts it and its files on disk, and stamps the files into
// a record of a chosen age; each test then disturbs one part and looks at the verdict. Further
// tests cover the record alone: its exact text, its strict reading, and its deletion together with
// the limited wake-up of the driver. The log line held here is expected with both trusted verdicts
// and must be absent when trust is refused.
constexpr std::string_view kTrustedLine = "voice: model files trusted in";

// Sets access and modification time to a whole second. The assertion leaves only this helper when
// it fails, not the calling test.
void set_mtime(const std::filesystem::path &file, long seconds) {
  const timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimes(file.c_str(), times), 0);
}

class QuickCheckTest : public ::testing::Test {
protected:
  void SetUp() override {
    host.add_file("parakeet", "encoder.onnx", "encoder bytes");
    host.add_file("parakeet", "vocab/tokens.txt", "a b c");
    host.add_vad_and_optional_models();
    // The files must be added before this, because signing lists and hashes what the host holds at
    // that moment. The manifest is then read back from disk, so the pair has to be stored before
    // it is loaded.
    ModelHost::store_pair(dir.path(), host.sign(100));
    host.place_files(dir.path());
    manifest = *load_local_manifest(dir.path(), host.public_key());
  }

  // Stamps every file of the manifest except those of `skip`, "checked_at" `age` ago.
  void record_all(std::chrono::seconds age, std::string_view skip = "") {
    Verified record;
    for (const auto &[name, model] : manifest.models)
      if (name != skip)
        for (const FileEntry &entry : model.files)
          record_verified_file(record, dir.path(), name, entry);
    // A negative age puts the record in the future: for -3600 s the unsigned subtraction wraps
    // round and adds 3600 to the present time.
    record.checked_at = unix_seconds(clock) - static_cast<std::uint64_t>(age.count());
    ASSERT_TRUE(save_verified_record(record, dir.path()));
  }

  QuickCheck check() { return quick_model_check(dir.path(), host.public_key(), "parakeet", clock); }

  TempDir dir;
  ModelHost host;
  Manifest manifest;
  FakeVoiceClock clock;
};

TEST_F(QuickCheckTest, AgeOfTheRecordDecidesBetweenTrustedAndRecheck) {
  struct Case {
    std::chrono::seconds age;
    QuickCheck expected;
  };
  // The limit of one day is inclusive: 86,400 s is still trusted, one second more asks for a
  // recheck as well. A record dated an hour ahead, as after the wall clock was set back, counts as
  // fresh.
  const Case cases[] = {{1h, QuickCheck::Trusted},
                        {86'400s, QuickCheck::Trusted},
                        {86'401s, QuickCheck::TrustedRecheck},
                        {-3600s, QuickCheck::Trusted}};
  for (const Case &c : cases) {
    record_all(c.age);
    LogCapture logs;
    EXPECT_EQ(check(), c.expected) << c.age.count();
    EXPECT_EQ(logs.count(kTrustedLine), 1u);
  }
}

TEST_F(QuickCheckTest, AnUnrecordedOptionalModelAsksForARecheck) {
  // Only the stamp is left out; the model's file is on disk. A gap in an optional model does not
  // cost the trust, it only adds the recheck.
  record_all(1h, "embed-small");
  LogCapture logs;
  EXPECT_EQ(check(), QuickCheck::TrustedRecheck);
  EXPECT_TRUE(logs.contains(kTrustedLine));
}

TEST_F(QuickCheckTest, RequiredFilesMustKeepTheirStampAndSize) {
  const auto encoder = dir / "parakeet/encoder.onnx";
  struct Case {
    const char *what;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"touched, same bytes", [&] { set_mtime(encoder, 1'000'000); }},
      {"removed", [&] { std::filesystem::remove(encoder); }},
      {"record unreadable", [&] { write_file(dir / "models-verified.json", "not json"); }},
      {"record empty object", [&] { write_file(dir / "models-verified.json", "{}"); }},
      {"stored signature gone", [&] { std::filesystem::remove(dir / "models-manifest.json.sig"); }},
  };
  for (const Case &c : cases) {
    // Each case starts from a complete, trusted state, since the one before may have removed or
    // altered a file. The stamps come last because they are taken from the files just written.
    host.place_files(dir.path());
    ModelHost::store_pair(dir.path(), host.sign(100));
    record_all(1h);
    c.change();
    // The capture starts after the change, so it covers just the check.
    LogCapture logs;
    EXPECT_EQ(check(), QuickCheck::NotTrusted) << c.what;
    EXPECT_FALSE(logs.contains(kTrustedLine)) << c.what;
  }
}

TEST_F(QuickCheckTest, AFileWhoseLengthDiffersFromTheManifestIsNotTrustedEvenWithItsStamp) {
  // The manifest lists 13 bytes for this file and 21 are written.
  write_file(dir / "parakeet/encoder.onnx", "encoder bytes, longer");
  record_all(1h); // the stamp matches the file on disk, the manifest's size does not
  EXPECT_EQ(check(), QuickCheck::NotTrusted);
}

TEST_F(QuickCheckTest, AManifestWithoutModelsIsNotTrusted) {
  ModelHost empty;
  // With the same key the signature still verifies under the host's public key, so the refusal
  // cannot come from a foreign signature.
  empty.key = host.key;
  ModelHost::store_pair(dir.path(), empty.sign(100));
  EXPECT_EQ(check(), QuickCheck::NotTrusted);
}

TEST(VerifiedRecord, IsWrittenCompactInItsMemberOrder) {
  TempDir dir;
  write_file(dir / "m/a/b.bin", "xyz");
  const FileEntry entry{"a/b.bin", 3, std::string(64, 'a')};
  Verified record;
  record.checked_at = 42;
  record_verified_file(record, dir.path(), "m", entry);
  ASSERT_TRUE(save_verified_record(record, dir.path()));
  const std::string text = read_file(dir / "models-verified.json");
  // The modification time differs at each run, so it is taken from the record for the text
  // comparison and checked against the file system below.
  const auto stamp = record.files.at("m/a/b.bin");
  EXPECT_EQ(text, R"({"checked_at":42,"files":{"m/a/b.bin":{"sha256":")" + entry.sha256 +
                      R"(","size":3,"mtime_ns":)" + std::to_string(stamp.mtime_ns) + "}}}");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "m/a/b.bin").c_str(), &info), 0);
  // The stamp is seconds and nanoseconds in one number: 5 s and 7 ns would give 5,000,000,007.
  // Dropping the nanoseconds would miss a rewrite within the same second.
  EXPECT_EQ(stamp.mtime_ns, static_cast<std::uint64_t>(info.st_mtim.tv_sec) * 1'000'000'000u +
                                static_cast<std::uint64_t>(info.st_mtim.tv_nsec));
  // Loading the record from disk here also proves that the written text can be read back.
  EXPECT_TRUE(is_file_verified(load_verified_record(dir.path()), dir.path(), "m", entry));

  // A newer manifest with another digest for the same file no longer trusts the stamp.
  FileEntry changed = entry;
  changed.sha256 = std::string(64, 'b');
  EXPECT_FALSE(is_file_verified(record, dir.path(), "m", changed));
}

TEST(VerifiedRecord, AnyFlawMakesItTheEmptyRecord) {
  TempDir dir;
  // Each text breaks one reading rule, among them a missing member, a negative time, a repeated
  // key, a stamp without mtime_ns and text after the object. No partial result may survive: even a
  // valid checked_at falls back to 0.
  const char *texts[] = {
      "",
      "{}",
      "[]",
      R"({"checked_at":1})",
      R"({"checked_at":-1,"files":{}})",
      R"({"checked_at":1,"checked_at":2,"files":{}})",
      R"({"checked_at":1,"files":{"m/a":{"sha256":"x","size":1}}})",
      R"({"checked_at":1,"files":{}} trailing)",
  };
  for (const char *text : texts) {
    write_file(dir / "models-verified.json", text);
    const Verified record = load_verified_record(dir.path());
    EXPECT_EQ(record.checked_at, 0u) << text;
    EXPECT_TRUE(record.files.empty()) << text;
  }
  // Unknown members are no flaw, neither at the top nor inside a stamp.
  write_file(
      dir / "models-verified.json",
      R"({"checked_at":7,"extra":true,"files":{"m/a":{"sha256":"x","size":1,"mtime_ns":2,"n":0}}})");
  EXPECT_EQ(load_verified_record(dir.path()).files.size(), 1u);
}

// A model that keeps failing to load must not set the driver hashing again at every load: the
// record goes each time, the driver is woken at most once a minute.
TEST(ForgetVerifiedFiles, DeletesEveryTimeAndWakesAtMostOnceAMinute) {
  TempDir dir;
  FakeVoiceClock clock;
  // One request and one clock serve all the cases, so the minute runs on across them.
  RecheckRequest request;
  struct Case {
    std::chrono::seconds after; // since the previous call
    // The calls fall at 0, 1, 59, 60, 119 and 180 s, and those at 0, 60 and 180 wake. The minute
    // counts from the last wake, not the last call: the call at 60 s comes only one second after
    // its predecessor.
    bool wakes;
  } cases[] = {{0s, true}, {1s, false}, {58s, false}, {1s, true}, {59s, false}, {61s, true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.after.count());
    clock.advance(c.after);
    // The file is written anew so that the deletion is also proved for the calls that do not wake.
    write_file(dir / "models-verified.json", "{}");
    forget_verified_files(dir.path(), request, clock);
    EXPECT_FALSE(std::filesystem::exists(dir / "models-verified.json"));
    EXPECT_EQ(request.signal().take(), c.wakes);
  }
}

} // namespace
} // namespace tessaly::recognition::voice_model
