// The manifest reader, the path rule, signature verification in both minisign modes (with
// keys made here and with the minisign tool) and the age of a signature.
#include "src/recognition/voice_model/manifest.h"

#include "tests/recognition/voice_model/voice_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tessaly::recognition::voice_model {
namespace {

using testing::base64;
using testing::TestKey;
using testing::trusted_comment;

// A well-formed digest of 64 hex digits. No test here hashes a model file, so it need not belong
// to one.
constexpr const char *kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The members are pasted in as raw text, so a row can leave one out, repeat it or give it a wrong
// type, which a JSON writer would not allow.
std::string one_file_manifest(const std::string &file_fields) {
  return R"({"models":{"m":{"files":[{)" + file_fields + "}]}}}";
}

TEST(ManifestReader, AcceptsAndRejectsDocuments) {
  const std::string path_and_sha = std::string(R"("path":"a.bin","sha256":")") + kDigest + "\"";
  struct Case {
    std::string text;
    bool valid;
  };
  // A member the reader knows may appear once: a second "size" or "models" is refused, while the
  // unknown "extra" may repeat. A size is a whole number from 0 up, written as a number. White
  // space may follow the document, but nothing else.
  const Case cases[] = {
      {one_file_manifest(path_and_sha + R"(,"size":0)"), true},
      {one_file_manifest(path_and_sha + R"(,"size":12,"extra":1,"extra":2)"), true},
      {R"({"models":{"m":{"files":[],"note":"x"}},"version":3})", true},
      {one_file_manifest(path_and_sha + R"(,"size":1)") + "\n", true},
      {one_file_manifest(path_and_sha + R"(,"size":1)") + "\nx", false},
      {one_file_manifest(path_and_sha + R"(,"size":-1)"), false},
      {one_file_manifest(path_and_sha + R"(,"size":1.5)"), false},
      {one_file_manifest(path_and_sha + R"(,"size":"1")"), false},
      {one_file_manifest(path_and_sha + R"(,"size":1,"size":2)"), false},
      {one_file_manifest(R"("path":"a.bin","size":1)"), false},
      {R"({"models":{"m":{}}})", false},
      {R"({"models":[]})", false},
      {R"({"models":{},"models":{}})", false},
      {"{}", false},
      // Unknown members are ignored, but not past the depth every JSON reader stops at.
      {R"({"models":{},"note":)" + std::string(128, '[') + std::string(128, ']') + "}", false},
  };
  for (const Case &c : cases) {
    auto manifest = read_models_manifest(std::string_view(c.text));
    EXPECT_EQ(manifest.has_value(), c.valid) << c.text;
  }
}

TEST(ManifestReader, LaterModelOfTheSameNameReplacesTheEarlier) {
  // Model names are keys of a map and not known members, so a repeated one is no error: the later
  // "m" with one file replaces the empty one. The digest "x" passes too, since the reader does not
  // check its form.
  auto manifest = read_models_manifest(std::string_view(
      R"({"models":{"m":{"files":[]},"m":{"files":[{"path":"b","size":3,"sha256":"x"}]}}})"));
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->models.at("m").files.size(), 1u);
  EXPECT_EQ(manifest->models.at("m").files[0].size, 3u);
}

TEST(ManifestPaths, KeepsEveryPathInsideTheModelsFolder) {
  struct Case {
    const char *path;
    bool safe;
  };
  // A path is judged by the segments between its slashes: none may be empty, "." or "..", and
  // backslashes and colons are refused anywhere. "x/" fails for its empty last segment, while
  // "file..bin" passes because its dots are only part of a name.
  const Case cases[] = {{"../x", false},    {"a\\b", false}, {"c:x", false},
                        {"/x", false},      {"x/", false},   {"a//b", false},
                        {"./x", false},     {"", false},     {"sub/dir/file.bin", true},
                        {"file..bin", true}};
  for (const Case &c : cases) {
    Manifest manifest;
    // The manifest is built by hand, so the path rule is tested apart from the JSON reader.
    manifest.models["m"].files.push_back({c.path, 1, kDigest});
    auto checked = check_manifest_paths(manifest);
    if (c.safe) {
      EXPECT_TRUE(checked) << c.path;
    } else {
      ASSERT_FALSE(checked) << c.path;
      EXPECT_EQ(checked.error().message, "manifest: m names a path outside the models folder");
    }
  }
  Manifest nested;
  // A model's name is a folder name itself and must be a single segment. It is checked even when
  // the model has no files.
  nested.models["a/b"];
  EXPECT_EQ(check_manifest_paths(nested).error().message,
            "manifest: a/b names a path outside the models folder");
}

// Holds a new key and a manifest that passes every step of verify_manifest. A test then spoils one
// of the three inputs, bytes, signature or public key, and leaves the others right.
class VerifyManifest : public ::testing::Test {
protected:
  TestKey key;
  std::string manifest =
      one_file_manifest(std::string(R"("path":"a.bin","size":4,"sha256":")") + kDigest + "\"");
};

TEST_F(VerifyManifest, BothModesVerifyAndATrailingNewlineIsTrimmed) {
  // Minisign signs either a hash of the message or, in its legacy mode, the message itself. The
  // signature says which, so the caller passes no mode.
  for (bool prehashed : {true, false}) {
    const std::string signature = key.sign(manifest, trusted_comment(100), prehashed);
    EXPECT_TRUE(verify_manifest(manifest, signature, key.public_key_text())) << prehashed;
    EXPECT_TRUE(verify_manifest(manifest, signature + "\n", key.public_key_text())) << prehashed;
  }
}

TEST_F(VerifyManifest, EachFailingStepHasItsPrefix) {
  const std::string signature = key.sign(manifest, trusted_comment(100));
  TestKey other;
  TestKey same_id_other_key;
  // With equal ids the comparison of key ids passes, so the signature check itself has to refuse
  // this key.
  same_id_other_key.key_id = key.key_id;
  std::string tampered = manifest;
  // A space after the opening brace leaves the JSON's meaning as it was, but the signature covers
  // the exact bytes.
  tampered.insert(1, " ");
  const std::string bad_path =
      one_file_manifest(std::string(R"("path":"../a","size":4,"sha256":")") + kDigest + "\"");
  const std::string no_sha = one_file_manifest(R"("path":"a","size":4)");

  struct Case {
    const char *what;
    std::string bytes;
    std::string signature;
    std::string public_key;
    std::string prefix;
  };
  // The rows follow the steps in order: public key, signature text, signature check, then the
  // contents. The last two manifests are signed properly with the right key, so they get past the
  // signature and fail on what they say.
  const Case cases[] = {
      {"empty key", manifest, signature, "", "pubkey: "},
      {"key not base64", manifest, signature, "%%%", ""},
      {"key not a minisign key", manifest, signature, base64("hello\n"), "pubkey: "},
      {"signature not base64", manifest, "***", key.public_key_text(), ""},
      {"signature not minisign", manifest, base64("a\nb\n"), key.public_key_text(), "signature: "},
      {"bytes changed", tampered, signature, key.public_key_text(), "manifest signature: "},
      {"other key id", manifest, signature, other.public_key_text(), "manifest signature: "},
      {"same id, other key", manifest, signature, same_id_other_key.public_key_text(),
       "manifest signature: "},
      {"path outside", bad_path, key.sign(bad_path, trusted_comment(1)), key.public_key_text(),
       "manifest: m names a path outside the models folder"},
      {"missing sha256", no_sha, key.sign(no_sha, trusted_comment(1)), key.public_key_text(),
       "manifest: "},
  };
  for (const Case &c : cases) {
    auto verified = verify_manifest(c.bytes, c.signature, c.public_key);
    ASSERT_FALSE(verified) << c.what;
    EXPECT_TRUE(verified.error().message.starts_with(c.prefix))
        << c.what << ": " << verified.error().message;
    // A manifest whose signature does not verify is worded as a failed check of the models.
    EXPECT_EQ(verified.error().kind == ErrorKind::ModelCheck,
              c.prefix == std::string_view("manifest signature: "))
        << c.what;
    // Any message starts with an empty prefix, so the check above proves nothing for these rows.
    // The loop shows instead that a base64 error comes without the name of a step.
    if (c.prefix.empty()) {
      for (const char *step : {"pubkey: ", "signature: ", "manifest"})
        EXPECT_FALSE(verified.error().message.starts_with(step)) << c.what;
    }
  }
}

TEST_F(VerifyManifest, AnAlteredTrustedCommentFailsTheGlobalSignature) {
  auto decoded = decode_base64_text(key.sign(manifest, trusted_comment(100)));
  ASSERT_TRUE(decoded);
  std::string text = *decoded;
  // "timestamp:100" is 13 characters long, and so is its replacement. The signature over the
  // manifest still holds; only the second one, which also covers the trusted comment, can notice
  // the change.
  text.replace(text.find("timestamp:100"), 13, "timestamp:999");
  auto verified = verify_manifest(manifest, base64(text), key.public_key_text());
  ASSERT_FALSE(verified);
  EXPECT_TRUE(verified.error().message.starts_with("manifest signature: "));
}

TEST_F(VerifyManifest, LocalManifestNeedsTheStoredPairAndTheKey) {
  tessaly::testing::TempDir dir;
  // Nothing is stored yet. From here the test completes the folder, then takes away the key and
  // after that the signature, so each failure has one cause.
  EXPECT_FALSE(load_local_manifest(dir.path(), key.public_key_text()));
  tessaly::testing::write_file(dir / "models-manifest.json", manifest);
  tessaly::testing::write_file(dir / "models-manifest.json.sig",
                               key.sign(manifest, trusted_comment(5)));
  EXPECT_TRUE(load_local_manifest(dir.path(), key.public_key_text()));
  EXPECT_FALSE(load_local_manifest(dir.path(), ""));
  tessaly::testing::write_file(dir / "models-manifest.json.sig", "\xff\xfe");
  EXPECT_FALSE(load_local_manifest(dir.path(), key.public_key_text()));
}

// Signatures and keys from the real minisign tool, in its default (prehashed) and legacy modes.
TEST(MinisignTool, ItsFilesVerify) {
  tessaly::testing::TempDir dir;
  const auto pub = dir / "key.pub";
  const auto sec = dir / "key.sec";
  const auto message = dir / "models-manifest.json";
  const std::string manifest = R"({"models":{}})";
  tessaly::testing::write_file(message, manifest);
  // -W makes a key without a password, so the tool never waits for input. The result is 0 only if
  // minisign is installed and succeeds.
  ASSERT_EQ(std::system(("minisign -G -W -f -p '" + pub.string() + "' -s '" + sec.string() +
                         "' > /dev/null 2>&1")
                            .c_str()),
            0);
  // verify_manifest takes keys and signatures as base64 of the tool's whole file, comment lines
  // included, so the files are encoded once more here.
  const std::string public_key = base64(tessaly::testing::read_file(pub));
  for (const char *mode : {"", " -l"}) {
    const auto sig = dir / "models-manifest.json.sig";
    ASSERT_EQ(std::system(("minisign -S" + std::string(mode) + " -s '" + sec.string() + "' -m '" +
                           message.string() + "' -x '" + sig.string() +
                           "' -t 'timestamp:1700000000 file:models-manifest.json' > /dev/null "
                           "2>&1")
                              .c_str()),
              0);
    const std::string signature = base64(tessaly::testing::read_file(sig));
    auto verified = verify_manifest(manifest, signature, public_key);
    EXPECT_TRUE(verified) << mode << (verified ? "" : verified.error().message);
    // The age is the one given with -t, read back from the trusted comment of the tool's own
    // signature.
    EXPECT_EQ(signature_timestamp(signature), 1700000000) << mode;
    EXPECT_FALSE(verify_manifest(manifest + " ", signature, public_key)) << mode;
  }
}

TEST(SignatureTimestamp, TakesTheFirstTokenThatParses) {
  TestKey key;
  struct Case {
    std::string comment;
    std::optional<std::int64_t> age;
  };
  // The comment is split at white space, and all that follows "timestamp:" in a token must be one
  // signed 64-bit number. "timestamp:12x timestamp:7" so gives 7, and "timestamp: 5" gives nothing
  // because the 5 is a token of its own. The row of twenty nines is beyond 64 bits.
  const Case cases[] = {
      {"timestamp:1000\tfile:models-manifest.json", 1000},
      {"timestamp:+5", 5},
      {"timestamp:-5", -5},
      {"timestamp: 5", std::nullopt},
      {"timestamp: 5 timestamp:8", 8},
      {"timestamp:12x timestamp:7", 7},
      {"timestamp:+-5", std::nullopt},
      {"timestamp:99999999999999999999", std::nullopt},
      {"file:x", std::nullopt},
  };
  for (const Case &c : cases)
    EXPECT_EQ(signature_timestamp(key.sign("m", c.comment)), c.age) << c.comment;
  // Text that cannot be decoded has no age, which is the same answer as a signature without a
  // timestamp.
  EXPECT_EQ(signature_timestamp("not base64"), std::nullopt);
}

} // namespace
} // namespace tessaly::recognition::voice_model
