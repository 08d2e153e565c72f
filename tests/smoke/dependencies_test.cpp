// Each third-party library is linked and does its basic job.
#include "tests/support/temp_dir.h"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <curl/curl.h>
#include <ggml-backend.h>
#include <ogg/ogg.h>
#include <onnxruntime_cxx_api.h>
#include <openssl/evp.h>
#include <opus/opus.h>
#include <re2/re2.h>
#include <sodium.h>
#include <sqlite3.h>
#include <utf8proc.h>
#include <whisper.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace tessaly {
namespace {

// Calls functions of the linked libraries and compares the answers with results known in advance,
// so a wrong version or a missing build option shows up here. The cases share no variables and can
// run in any order. The SQLite case works in one in-memory database, the model case feeds a single
// frame through a session, and the whisper case loads the ggml back-ends before it reads the
// system report. The last case goes through codecs, hashing, signing, text and compression in
// turn.
TEST(Dependencies, SqliteIs353WithFts5SecureDeleteAndForeignKeysOn) {
  EXPECT_TRUE(std::string(sqlite3_libversion()).starts_with("3.53.")) << sqlite3_libversion();
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  auto exec = [&](const char *sql) {
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &error);
    // The text is copied before sqlite3_free releases it. SQLite leaves the pointer null on
    // success, which becomes an empty string.
    std::string message = error ? error : "";
    sqlite3_free(error);
    // Success gives an empty string. A failure without a message still gives the SQL in brackets,
    // so comparing with "" catches both kinds.
    return message.empty() && rc == SQLITE_OK ? std::string() : message + " (" + sql + ")";
  };
  EXPECT_EQ(exec("CREATE VIRTUAL TABLE t USING fts5(body, tokenize='porter unicode61')"), "");
  // FTS5 takes its settings as inserts into the hidden column named after the table, and rejects a
  // name it doesn't know, so this fails where secure-delete is missing.
  EXPECT_EQ(exec("INSERT INTO t(t, rank) VALUES('secure-delete', 1)"), "");
  EXPECT_EQ(exec("INSERT INTO t(body) VALUES('Running meetings quickly')"), "");
  sqlite3_stmt *stmt = nullptr;
  ASSERT_EQ(
      sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE t MATCH 'run'", -1, &stmt, nullptr),
      SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 1) << "the porter stemmer matches run/running";
  sqlite3_finalize(stmt);
  // Array positions in the JSON path start at 0, so '$.a[1]' of [1,2] is 2. Nothing here switches
  // foreign keys on, so the 1 has to come from how the library was built.
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT json_extract('{\"a\":[1,2]}', '$.a[1]'), "
                               "(SELECT foreign_keys FROM pragma_foreign_keys)",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(stmt, 0), 2);
  EXPECT_EQ(sqlite3_column_int(stmt, 1), 1);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST(Dependencies, SileroModelRunsOneFrameThroughOnnxRuntime) {
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "smoke");
  Ort::SessionOptions options;
  options.SetIntraOpNumThreads(1);
  Ort::Session session(env, testing::silero_model_path().c_str(), options);
  ASSERT_EQ(session.GetInputCount(), 4u);

  auto memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  std::array<float, 480> frame{};
  // The samples cycle through 0.0, 0.1 up to 0.6, a repeatable input that is not silence.
  for (std::size_t i = 0; i < frame.size(); ++i)
    frame[i] = 0.1f * static_cast<float>(i % 7);
  // One batch of 480 samples, which at 16000 a second is 30 ms.
  std::array<std::int64_t, 2> frame_shape{1, 480};
  std::int64_t rate = 16000;
  // Each state holds 2 * 1 * 64 = 128 floats and starts at zero, as no frame came before.
  std::array<float, 128> h{}, c{};
  std::array<std::int64_t, 3> state_shape{2, 1, 64};
  // The tensors use these buffers without copying them, so frame, rate, h and c must live until
  // Run returns. The null shape of length 0 makes the rate a scalar.
  std::array<Ort::Value, 4> inputs{
      Ort::Value::CreateTensor<float>(memory, frame.data(), frame.size(), frame_shape.data(), 2),
      Ort::Value::CreateTensor<std::int64_t>(memory, &rate, 1, nullptr, 0),
      Ort::Value::CreateTensor<float>(memory, h.data(), h.size(), state_shape.data(), 3),
      Ort::Value::CreateTensor<float>(memory, c.data(), c.size(), state_shape.data(), 3)};
  // Names are paired with the tensors by position, so this order must follow that of the inputs
  // array.
  const char *input_names[] = {"input", "sr", "h", "c"};
  const char *output_names[] = {"output", "hn", "cn"};
  auto outputs =
      session.Run(Ort::RunOptions{nullptr}, input_names, inputs.data(), 4, output_names, 3);
  ASSERT_EQ(outputs.size(), 3u);
  const float probability = outputs[0].GetTensorData<float>()[0];
  EXPECT_GE(probability, 0.0f);
  EXPECT_LE(probability, 1.0f);
  EXPECT_EQ(outputs[1].GetTensorTypeAndShapeInfo().GetElementCount(), 128u);
}

TEST(Dependencies, WhisperReportsItsSystemInformation) {
  // ggml's CPU back-end is a module beside the test program, picked for this processor.
  ggml_backend_load_all();
  const std::string info = whisper_print_system_info();
  EXPECT_NE(info.find("CPU"), std::string::npos) << info;
}

TEST(Dependencies, CodecsCryptoAndTextLibrariesWork) {
  // Opus and Ogg
  int error = 0;
  OpusEncoder *encoder = opus_encoder_create(24000, 1, OPUS_APPLICATION_VOIP, &error);
  ASSERT_EQ(error, OPUS_OK);
  opus_encoder_destroy(encoder);
  ogg_stream_state stream;
  ASSERT_EQ(ogg_stream_init(&stream, 1), 0);
  ogg_stream_clear(&stream);

  // SHA-256 of "abc"
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  ASSERT_EQ(EVP_Digest("abc", 3, digest.data(), &length, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(digest[0], 0xba);
  EXPECT_EQ(digest[31], 0xad);

  // libsodium Ed25519 sign and verify
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  unsigned char signature[crypto_sign_BYTES];
  // The length pointer may be null because a detached signature has a fixed size.
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char *>("m"), 1, sk);
  EXPECT_EQ(
      crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char *>("m"), 1, pk),
      0);

  // RE2, utf8proc case folding
  EXPECT_TRUE(RE2::FullMatch("note-42", R"(note-(\d+))"));
  utf8proc_uint8_t *folded = nullptr;
  // With UTF8PROC_NULLTERM the length of 0 is ignored and the text is read to its terminator. Case
  // folding turns ß into "ss", so six letters become seven.
  utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>("Straße"), 0, &folded,
               static_cast<utf8proc_option_t>(UTF8PROC_NULLTERM | UTF8PROC_CASEFOLD));
  EXPECT_STREQ(reinterpret_cast<char *>(folded), "strasse");
  // utf8proc_map allocates its result with malloc, so the caller releases it with free.
  std::free(folded);

  // Brotli round trip
  const std::string text(1000, 'a');
  std::string packed(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  // Holds the capacity going in and the bytes written coming out. The string itself keeps its full
  // length, so the decoder is given packed_size and not packed.size().
  std::size_t packed_size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    text.size(), reinterpret_cast<const uint8_t *>(text.data()),
                                    &packed_size, reinterpret_cast<uint8_t *>(packed.data())));
  std::string unpacked(text.size(), '\0');
  std::size_t unpacked_size = unpacked.size();
  ASSERT_EQ(BrotliDecoderDecompress(packed_size, reinterpret_cast<const uint8_t *>(packed.data()),
                                    &unpacked_size, reinterpret_cast<uint8_t *>(unpacked.data())),
            BROTLI_DECODER_RESULT_SUCCESS);
  EXPECT_EQ(unpacked, text);

  // libcurl with TLS
  const curl_version_info_data *curl = curl_version_info(CURLVERSION_NOW);
  EXPECT_TRUE(curl->features & CURL_VERSION_SSL);
  EXPECT_TRUE(curl->features & CURL_VERSION_HTTP2);
}

} // namespace
} // namespace tessaly
