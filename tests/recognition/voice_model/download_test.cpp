// Model-file download and hashing against a download host on 127.0.0.1.
#include "src/recognition/voice_model/download.h"

#include "tests/recognition/voice_model/voice_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

namespace tessaly::recognition::voice_model {
namespace {

using tessaly::testing::read_file;
using tessaly::testing::ScriptedReply;
using tessaly::testing::TempDir;
using tessaly::testing::write_file;
using testing::ModelHost;

// The letters run on by position, so a part joined at a wrong offset, say 41 instead of 40, gives
// other bytes and another digest.
const std::string kContent = [] {
  std::string bytes;
  for (int i = 0; i < 100; ++i)
    bytes += static_cast<char>('A' + i % 26);
  return bytes;
}();

// Runs download_model_files for model "m", which has one file of 100 bytes. The record and the
// hash count live as long as the test, so a second download() sees what the first one left behind.
class DownloadTest : public ::testing::Test {
protected:
  void SetUp() override { host.add_file("m", "model.onnx", kContent); }

  Status download() {
    // The manifest is taken from the host at each call and is not verified here: signatures have
    // their own tests.
    const Manifest manifest = *read_models_manifest(std::string_view(host.manifest_json()));
    return download_model_files(client, host.base_url(), dir.path(), "m", manifest, record, hashed);
  }
  std::filesystem::path target() const { return dir / "m/model.onnx"; }
  std::filesystem::path part() const { return dir / "m/model.onnx.part"; }
  std::vector<tessaly::testing::RecordedRequest> file_requests() const {
    return host.server.requests_to("/models/m/model.onnx");
  }

  TempDir dir;
  ModelHost host;
  HttpClient client;
  Verified record;
  // A running total that no test resets, so the expected values count all hashing since the test
  // began.
  std::atomic<std::uint64_t> hashed = 0;
};

TEST_F(DownloadTest, AFreshFileIsDownloadedHashedRenamedAndRecorded) {
  ASSERT_TRUE(download());
  EXPECT_EQ(read_file(target()), kContent);
  EXPECT_FALSE(std::filesystem::exists(part()));
  ASSERT_EQ(file_requests().size(), 1u);
  EXPECT_FALSE(file_requests()[0].has_header("Range"));
  EXPECT_EQ(hashed, 2u); // the missing target, then the part file
  EXPECT_TRUE(record.files.count("m/model.onnx"));

  // Recorded and unchanged: neither hashed nor fetched again.
  host.server.clear_requests();
  ASSERT_TRUE(download());
  EXPECT_EQ(hashed, 2u);
  EXPECT_TRUE(host.server.requests().empty());
}

TEST_F(DownloadTest, ACorrectUnrecordedFileIsHashedOnceAndNotFetched) {
  write_file(target(), kContent);
  ASSERT_TRUE(download());
  // The target's digest matches at the first hash, so there is no part file to hash and nothing to
  // fetch, and the file is entered in the record.
  EXPECT_EQ(hashed, 1u);
  EXPECT_TRUE(host.server.requests().empty());
  EXPECT_TRUE(record.files.count("m/model.onnx"));
}

TEST_F(DownloadTest, AFileWithOneWrongByteIsReplaced) {
  std::string wrong = kContent;
  // Byte 50 was 'Y', and the length stays 100, so the digest alone can show the difference.
  wrong[50] = '!';
  write_file(target(), wrong);
  ASSERT_TRUE(download());
  EXPECT_EQ(read_file(target()), kContent);
  // One hash finds the target wrong and one checks the new part. The wrong file is no base for a
  // resume, hence no Range header below.
  EXPECT_EQ(hashed, 2u);
  EXPECT_FALSE(file_requests()[0].has_header("Range"));
}

TEST_F(DownloadTest, APartFileIsResumedOrRestarted) {
  struct Case {
    const char *what;
    std::string part;
    bool server_ignores_range;
    std::string range; // expected header, empty: none
  };
  // A part of 40 bytes asks for the rest from offset 40. With 100 bytes or more there is nothing
  // left to ask for although the digest is not known to be right, so the download starts over
  // without a range.
  const Case cases[] = {
      {"resumed with 206", kContent.substr(0, 40), false, "bytes=40-"},
      {"server answers 200", kContent.substr(0, 40), true, "bytes=40-"},
      {"part as long as the file", std::string(100, 'x'), false, ""},
      {"part longer than the file", std::string(150, 'x'), false, ""},
  };
  for (const Case &c : cases) {
    // The row before left a finished target and a record of it. If either stayed, this row would
    // make no request at all.
    std::filesystem::remove(target());
    record = {};
    host.server.clear_requests();
    host.server.send_chunked(c.server_ignores_range);
    // The host is shared by the rows, so each row sets both the sending mode and the reply for the
    // file again.
    if (c.server_ignores_range) {
      ScriptedReply whole;
      whole.body = kContent;
      host.server.reply("GET", "/models/m/model.onnx", whole);
    } else {
      host.serve_instead("m", "model.onnx", kContent);
    }
    write_file(part(), c.part);
    ASSERT_TRUE(download()) << c.what;
    // When the server answers 200 with the whole file, the 40 bytes already there must be
    // overwritten. Appending would give 140 bytes and a wrong digest.
    EXPECT_EQ(read_file(target()), kContent) << c.what;
    ASSERT_EQ(file_requests().size(), 1u) << c.what;
    EXPECT_EQ(file_requests()[0].header("Range"), c.range) << c.what;
  }
}

TEST_F(DownloadTest, FailuresKeepOrRemoveThePartFileAsTheyShould) {
  struct Case {
    const char *what;
    ScriptedReply reply;
    std::string error_start;
    // After a 404 the part may still be good for a later resume. After a failed digest its bytes
    // are known to be wrong, and keeping them would spoil the next attempt.
    bool part_kept;
    ErrorKind kind; // what the page words the failure by
  };
  ScriptedReply missing;
  missing.status = 404;
  missing.body = "gone";
  ScriptedReply wrong;
  wrong.body = std::string(100, 'w');
  ScriptedReply longer;
  // The first 100 of these 108 bytes are right, so this row shows that surplus bytes are not cut
  // off and accepted.
  longer.body = kContent + "and more";
  const Case cases[] = {
      {"404", missing, "HTTP status 404", true, ErrorKind::Plain},
      {"wrong digest", wrong, "model.onnx failed its SHA-256 check", false, ErrorKind::ModelCheck},
      {"longer body", longer, "model.onnx failed its SHA-256 check", false, ErrorKind::ModelCheck},
  };
  for (const Case &c : cases) {
    // Written again for each row, because the digest failures remove the part file.
    write_file(part(), kContent.substr(0, 10));
    // The server ignores the range: a 200 body rewrites the part file from the start.
    host.server.send_chunked(true);
    host.server.reply("GET", "/models/m/model.onnx", c.reply);
    auto result = download();
    ASSERT_FALSE(result) << c.what;
    EXPECT_TRUE(result.error().message.starts_with(c.error_start))
        << c.what << ": " << result.error().message;
    EXPECT_EQ(result.error().kind, c.kind) << c.what;
    EXPECT_EQ(std::filesystem::exists(part()), c.part_kept) << c.what;
    // The target's name is given only to a file that passed its check, so no failure leaves one
    // behind.
    EXPECT_FALSE(std::filesystem::exists(target())) << c.what;
  }
}

// A disk with no room left: the part file is the kernel's always-full device.
TEST_F(DownloadTest, AFullDiskIsToldByItsKind) {
  std::filesystem::create_directories(part().parent_path());
  // Opening /dev/full works and writing to it fails with ENOSPC, so the error comes from storing
  // the body, not from creating the file.
  std::filesystem::create_symlink("/dev/full", part());
  auto result = download();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::DiskFull) << result.error().message;
  EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(DownloadTest, SubFoldersEmptyFilesAndMissingModels) {
  // A second host keeps the fixture's model.onnx out of this manifest, while client, folder and
  // record stay shared.
  ModelHost other;
  other.add_file("m", "sub/dir/weights.bin", "w");
  other.add_file("m", "empty.txt", "");
  const Manifest manifest = *read_models_manifest(std::string_view(other.manifest_json()));
  ASSERT_TRUE(
      download_model_files(client, other.base_url(), dir.path(), "m", manifest, record, hashed));
  EXPECT_EQ(read_file(dir / "m/sub/dir/weights.bin"), "w");
  // A file of no bytes takes the whole path too: it is created, renamed from its part and
  // recorded, though no body ever arrives.
  EXPECT_EQ(std::filesystem::file_size(dir / "m/empty.txt"), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "m/empty.txt.part"));
  EXPECT_TRUE(record.files.count("m/empty.txt"));

  auto missing = download_model_files(client, other.base_url(), dir.path(), "absent", manifest,
                                      record, hashed);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "absent is not in the manifest");
}

// The model's name and each folder and file name of its path go into the address encoded, so
// that no character of theirs can end the path or start a query.
TEST_F(DownloadTest, TheAddressEncodesEachSegmentOfTheNameAndPath) {
  ModelHost other;
  other.add_file("my model", "sub dir/a#b?.bin", "w");
  other.add_file("my model", "50%/c.bin", "c");
  const Manifest manifest = *read_models_manifest(std::string_view(other.manifest_json()));
  ASSERT_TRUE(download_model_files(client, other.base_url(), dir.path(), "my model", manifest,
                                   record, hashed));
  EXPECT_EQ(read_file(dir / "my model/sub dir/a#b?.bin"), "w");
  EXPECT_EQ(read_file(dir / "my model/50%/c.bin"), "c");
  std::vector<std::string> targets;
  for (const auto &request : other.server.requests())
    targets.push_back(request.target);
  // Space, '#', '?' and '%' become %20, %23, %3F and %25, while the slashes between segments stay.
  // The files on disk keep their plain names, as the reads above show.
  EXPECT_EQ(targets, (std::vector<std::string>{"/models/my%20model/sub%20dir/a%23b%3F.bin",
                                               "/models/my%20model/50%25/c.bin"}));
}

TEST(HashFile, MatchesKnownDigestsAndReportsMissingFiles) {
  TempDir dir;
  write_file(dir / "abc", "abc");
  // This digest of "abc" is the standard's own example, so it checks the hash without relying on
  // the tests' helper.
  EXPECT_EQ(*sha256_of_file(dir / "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 8192 * 3 + 5 = 24581 bytes: a reader that works in blocks of 8192 ends on a short block of 5,
  // which must be counted too.
  std::string big(8192 * 3 + 5, 'q');
  write_file(dir / "big", big);
  EXPECT_EQ(*hash_file_sha256(dir / "big"), testing::sha256_hex(big));
  EXPECT_FALSE(hash_file_sha256(dir / "missing"));
}

} // namespace
} // namespace tessaly::recognition::voice_model
