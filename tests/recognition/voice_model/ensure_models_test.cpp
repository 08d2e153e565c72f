// The full preparation against a download host on 127.0.0.1: filling a fresh folder, keeping
// the newer manifest, falling back to the stored pair, resuming an interrupted download and
// keeping two preparations of one folder apart.
#include "src/recognition/voice_model/ensure_models.h"

#include "src/recognition/voice_model/verified.h"
#include "tests/recognition/voice_model/voice_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessaly::recognition::voice_model {
namespace {

using tessaly::testing::read_file;
using tessaly::testing::RecordedRequest;
using tessaly::testing::ScriptedReply;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;
using testing::FakeVoiceClock;
using testing::LogCapture;
using testing::ModelHost;
using testing::SignedPair;
using testing::TestKey;

// An address where nothing listens.
std::string offline_address() {
  // The server takes a free port and is destroyed on return, after the address has been copied
  // out. Connecting to that port is then refused at once instead of waiting for a timeout.
  tessaly::testing::TestHttpServer gone;
  return gone.base_url();
}

// Runs ensure_voice_models against a local host that serves the model files and a signed manifest.
// SetUp only adds files: a test then calls publish() to put a signed pair on offer, or sign() with
// store_pair() to place one in the folder. The clock is a fake, so the time written to the record
// can be compared exactly.
class EnsureModelsTest : public ::testing::Test {
protected:
  void SetUp() override {
    host.add_file("parakeet", "encoder.onnx", "encoder weights");
    host.add_file("parakeet", "vocab/tokens.txt", "a\nb\n");
    host.add_vad_and_optional_models();
  }

  Status ensure(const std::string &address) {
    return ensure_voice_models(client, address, models(), host.public_key(), "parakeet", clock);
  }
  Status ensure() { return ensure(host.base_url()); }
  // A folder below the temporary one, so it does not exist at first and a test can remove it whole
  // to start afresh.
  std::filesystem::path models() const { return dir / "models"; }
  std::string stored_manifest() const { return read_file(models() / "models-manifest.json"); }

  TempDir dir;
  ModelHost host;
  HttpClient client;
  FakeVoiceClock clock;
};

// The knowledge base's text embedder needs its vocabulary beside the model: an optional model
// of two files comes whole and verified.
TEST_F(EnsureModelsTest, TheTextEmbeddingModelComesWithItsVocabulary) {
  host.add_file("embed-small", "vocab.txt", "[PAD]\nhello\n");
  // Published after the file was added, so that the signed manifest lists it.
  host.publish(100);
  ASSERT_TRUE(ensure());
  EXPECT_EQ(read_file(models() / "embed-small/vocab.txt"), "[PAD]\nhello\n");
  const Verified record = load_verified_record(models());
  EXPECT_TRUE(record.files.contains("embed-small/model.onnx"));
  EXPECT_TRUE(record.files.contains("embed-small/vocab.txt"));
}

TEST_F(EnsureModelsTest, AFreshFolderIsFilledVerifiedAndTrustedAtTheNextStart) {
  const SignedPair pair = host.publish(100);
  LogCapture logs;
  ASSERT_TRUE(ensure());
  EXPECT_EQ(read_file(models() / "parakeet/vocab/tokens.txt"), "a\nb\n");
  EXPECT_EQ(read_file(models() / "embed-small/model.onnx"), "embed-small weights");
  EXPECT_EQ(stored_manifest(), pair.manifest);
  EXPECT_EQ(read_file(models() / "models-manifest.json.sig"), pair.signature);
  const Verified record = load_verified_record(models());
  // Two files of parakeet and four of the voice detection and optional models. Each is hashed
  // twice on a fresh folder, which gives the 12 in the log line below.
  EXPECT_EQ(record.files.size(), 6u);
  EXPECT_EQ(record.checked_at, unix_seconds(clock));
  EXPECT_EQ(logs.count("perf: voice_ensure manifest_ms="), 1u);
  EXPECT_TRUE(logs.contains(" hashed=12")); // each file: the absent target, then its part

  // The next start trusts the record without hashing or asking the host.
  host.server.clear_requests();
  LogCapture second;
  // The quick check answers from the stored pair and the record alone, so it must run after a
  // preparation that saved both.
  EXPECT_EQ(quick_model_check(models(), host.public_key(), "parakeet", clock), QuickCheck::Trusted);
  EXPECT_TRUE(second.contains("voice: model files trusted in "));
  EXPECT_TRUE(second.contains(" ms, no hashing"));
  EXPECT_TRUE(host.server.requests().empty());

  // A full preparation with everything recorded hashes nothing.
  ASSERT_TRUE(ensure());
  EXPECT_TRUE(second.contains(" hashed=0"));
  // Model files are counted here, not all requests, since a full preparation still asks the host
  // for the manifest.
  EXPECT_EQ(host.file_requests(), 0u);
}

TEST_F(EnsureModelsTest, WithoutNetworkTheStoredPairServesAndNothingIsWritten) {
  // sign() makes a pair without offering it. The pair and the files are put in place by hand, so
  // the run needs nothing from the network.
  const SignedPair pair = host.sign(100);
  ModelHost::store_pair(models(), pair);
  host.place_files(models());
  ASSERT_TRUE(ensure(offline_address()));
  EXPECT_EQ(stored_manifest(), pair.manifest);

  // An empty folder has no pair to fall back to, so the connection error itself is the result. No
  // timing line is logged, since the run ends before it has a manifest to work from.
  TempDir empty;
  LogCapture logs;
  auto failed =
      ensure_voice_models(client, offline_address(), empty.path(), host.public_key(), "parakeet");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("error sending request for url"))
      << failed.error().message;
  EXPECT_FALSE(logs.contains("voice_ensure"));
}

TEST_F(EnsureModelsTest, TheNewerManifestIsKept) {
  struct Case {
    const char *what;
    std::optional<std::int64_t> stored_age; // nullopt: no age in the stored signature
    bool stored_signature;
    std::optional<std::int64_t> offered_age;
    bool offer_accepted;
  };
  // An offer is refused when the stored pair has an age and the offer's is lower or absent; equal
  // ages accept the offer. A stored manifest without its signature cannot be verified, so its age
  // of 300 does not count and an offer of age 1 wins.
  const Case cases[] = {
      {"equal ages", 100, true, 100, true},
      {"offer older", 200, true, 100, false},
      {"offer without age", 100, true, std::nullopt, false},
      {"stored without age", std::nullopt, true, 50, true},
      {"stored signature missing", 300, false, 1, true},
  };
  for (const Case &c : cases) {
    std::filesystem::remove_all(models());
    const SignedPair stored = host.sign(c.stored_age);
    ModelHost::store_pair(models(), stored);
    if (!c.stored_signature) std::filesystem::remove(models() / "models-manifest.json.sig");
    // &c - cases is the row's index, 0 to 4, which works because c refers into the array. Each row
    // so adds a model of a new name after the stored pair was signed. Without that, two equal
    // manifests could not show which one was kept.
    host.add_file("unused-" + std::to_string(&c - cases), "x", "x"); // the offer differs
    const SignedPair offered = host.publish(c.offered_age);
    LogCapture logs;
    // Refusing an offer is no failure: the preparation goes on with the stored manifest.
    ASSERT_TRUE(ensure()) << c.what;
    EXPECT_EQ(stored_manifest(), c.offer_accepted ? offered.manifest : stored.manifest) << c.what;
    EXPECT_EQ(logs.contains("voice: the manifest on offer is older than the one in use, ignored"),
              !c.offer_accepted)
        << c.what;
  }
}

TEST_F(EnsureModelsTest, AnOfferThatFailsVerificationFallsBackToAValidStoredPair) {
  TestKey other;
  const std::string manifest = host.manifest_json();
  // The age of 500 is newer than the stored 100 below, but the signature is from another key.
  // Verification comes first, so the age never gets to count.
  host.serve_pair({manifest, other.sign(manifest, testing::trusted_comment(500))});

  // Without a stored pair the verification's error is the result.
  auto refused = ensure();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message.starts_with("manifest signature: "));
  EXPECT_FALSE(std::filesystem::exists(models() / "models-manifest.json"));

  const SignedPair stored = host.sign(100);
  // The host still offers the same bad pair. The stored one is the sole change, and it turns the
  // failure into a success.
  ModelHost::store_pair(models(), stored);
  LogCapture logs;
  ASSERT_TRUE(ensure());
  EXPECT_EQ(stored_manifest(), stored.manifest);
  EXPECT_TRUE(logs.contains("voice: the manifest on offer does not verify"));
}

TEST_F(EnsureModelsTest, RequiredAndOptionalFailuresEndDifferently) {
  // The chosen model is missing: nothing else is visited, the record is still saved.
  host.publish();
  // A time no earlier step used, so finding it in the record proves that this failing run saved
  // it.
  clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1'900'000'000)));
  LogCapture logs;
  auto missing = ensure_voice_models(client, host.base_url(), models(), host.public_key(),
                                     "whisper-small", clock);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "whisper-small is not in the manifest");
  // The chosen model is handled before the voice detection model, and its failure ends the run.
  EXPECT_TRUE(host.server.requests_to("/models/silero-vad-v4/silero_vad_v4.onnx").empty());
  EXPECT_EQ(load_verified_record(models()).checked_at, 1'900'000'000u);
  EXPECT_TRUE(logs.contains("perf: voice_ensure"));

  // An optional model that cannot be had is a warning only.
  ScriptedReply gone;
  gone.status = 404;
  host.server.reply("GET", "/models/embed-small/model.onnx", gone);
  // The chosen model is parakeet again, so the 404 of embed-small is the only trouble left, and it
  // does not fail the run.
  ASSERT_TRUE(ensure());
  EXPECT_EQ(logs.count("voice: optional model embed-small not downloaded: HTTP status 404"), 1u);

  // A file served with other bytes than the manifest states fails its check.
  std::filesystem::remove_all(models());
  host.serve_instead("silero-vad-v4", "silero_vad_v4.onnx", "tampered");
  auto tampered = ensure();
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().message, "silero_vad_v4.onnx failed its SHA-256 check");
  EXPECT_EQ(tampered.error().kind, ErrorKind::ModelCheck);
}

TEST_F(EnsureModelsTest, AnInterruptedDownloadResumesFromItsPartFile) {
  // 4 MiB leaves the transfer well under way when its part file reaches the 64 KiB at which it is
  // stopped below.
  std::string big(4 << 20, '\0');
  // The pattern repeats after 251 bytes, a prime, so a block written at an offset wrong by a power
  // of two does not match by chance.
  for (std::size_t i = 0; i < big.size(); ++i)
    big[i] = static_cast<char>(i * 131 % 251);
  host.add_file("parakeet", "decoder.onnx", big);
  host.publish();
  const auto part = models() / "parakeet/decoder.onnx.part";
  // The second argument is asked during the transfer and ends it on true, here once the part holds
  // 65536 bytes. The error_code form keeps file_size from throwing while the part does not exist
  // yet.
  const HttpClient interrupted({}, [&] {
    std::error_code error;
    const auto size = std::filesystem::file_size(part, error);
    return !error && size >= 64 * 1024;
  });
  ASSERT_FALSE(
      ensure_voice_models(interrupted, host.base_url(), models(), host.public_key(), "parakeet"));
  // How far the transfer got depends on timing. The size is therefore measured, and the Range
  // header below must start exactly there.
  const auto kept = std::filesystem::file_size(part);
  ASSERT_GT(kept, 0u);
  ASSERT_LT(kept, big.size());

  host.server.clear_requests();
  ASSERT_TRUE(ensure());
  const auto requests = host.server.requests_to("/models/parakeet/decoder.onnx");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("Range"), "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(read_file(models() / "parakeet/decoder.onnx"), big);
}

// The host is asked only over https (plain http only to this machine), and a manifest that
// does not end is refused at its bound, with nothing stored.
TEST_F(EnsureModelsTest, PlainHttpAndAnEndlessManifestAreRefused) {
  host.publish();
  // Names under .invalid never resolve. The error speaks of the scheme and not of a failed lookup,
  // so the address was refused before any connection.
  auto plain = ensure("http://downloads.tessaly.invalid");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().message,
            "downloads must use https, not "
            "(http://downloads.tessaly.invalid/models/models-manifest.json)");

  ScriptedReply endless;
  endless.pieces = {std::string(64 * 1024, '{')};
  // Enough pieces for about four times the bound, so the reader has to stop long before the answer
  // ends.
  endless.repeat = 4 * kMostManifestBytes / endless.pieces[0].size();
  host.server.reply("GET", "/models/models-manifest.json", endless);
  auto long_answer = ensure();
  ASSERT_FALSE(long_answer);
  EXPECT_EQ(long_answer.error().message,
            fmt::format("the answer of ({}/models/models-manifest.json) is longer than {} bytes",
                        host.base_url(), kMostManifestBytes));
  EXPECT_FALSE(std::filesystem::exists(models() / "models-manifest.json"));
}

TEST_F(EnsureModelsTest, TwoPreparationsOfOneFolderNeverOverlap) {
  const SignedPair pair = host.sign();
  std::mutex mutex;
  int in_flight = 0;
  int most = 0;
  const auto count = [&](ScriptedReply reply) {
    // The reply is copied into the handler because the parameter is gone when a request arrives.
    // The counters are shared by reference, so manifest and signature requests add to the same
    // totals.
    return [&, reply](const RecordedRequest &) {
      {
        // The inner block releases the mutex before the yield. Held throughout, it would let in
        // one handler at a time and hide the overlap this test looks for.
        std::lock_guard lock(mutex);
        most = std::max(most, ++in_flight);
      }
      std::this_thread::yield();
      std::lock_guard lock(mutex);
      --in_flight;
      return reply;
    };
  };
  ScriptedReply manifest;
  manifest.body = pair.manifest;
  manifest.delay = std::chrono::milliseconds(20); // widens the window for an overlap
  ScriptedReply signature;
  signature.body = pair.signature;
  host.server.handle("GET", "/models/models-manifest.json", count(manifest));
  host.server.handle("GET", "/models/models-manifest.json.sig", count(signature));
  Status first, second;
  // Each thread writes its own Status, which is read only after the joins.
  std::thread a([&] { first = ensure(); });
  std::thread b([&] { second = ensure(); });
  a.join();
  b.join();
  EXPECT_TRUE(first);
  EXPECT_TRUE(second);
  // Both preparations asked for the manifest, so the second really ran after waiting and did not
  // borrow the first one's result. With a peak of 1 below, no two manifest or signature requests
  // were in hand together.
  EXPECT_EQ(host.server.requests_to("/models/models-manifest.json").size(), 2u);
  EXPECT_EQ(most, 1);
  EXPECT_EQ(read_file(models() / "parakeet/encoder.onnx"), "encoder weights");
  // Temporary files carry ".tmp-" in their names; none may be left once both runs have ended.
  for (const auto &entry : std::filesystem::recursive_directory_iterator(models()))
    EXPECT_EQ(entry.path().string().find(".tmp-"), std::string::npos) << entry.path();
}

} // namespace
} // namespace tessaly::recognition::voice_model
