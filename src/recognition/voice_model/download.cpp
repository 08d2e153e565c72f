// Model-file download and hashing. The target file appears only through the final rename,
// complete and verified; a part file survives failures and restarts and is removed only when
// its finished content is wrong.
#include "src/recognition/voice_model/download.h"

#include "src/common/files.h"
#include "src/common/percent_encoding.h"
#include "src/common/thread_pool.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tessaly::recognition::voice_model {
namespace {

struct FileCloser {
  // The result of fclose is dropped here, which is why PartWriter::finish flushes first, where a
  // failed write can still be reported.
  void operator()(std::FILE *file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct DigestDeleter {
  void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

std::string errno_text(const std::filesystem::path &file) {
  return fmt::format("{}: {}", file.string(), std::strerror(errno));
}

// A file that could not be written: a full disk (or quota) is the user's to mend.
tl::unexpected<Error> write_failure(const std::filesystem::path &file) {
  // Kind and text both come from errno, so this has to be called directly after the failing stdio
  // call, before anything else can change it.
  const bool full = errno == ENOSPC || errno == EDQUOT;
  return fail_as(full ? ErrorKind::DiskFull : ErrorKind::Plain, errno_text(file));
}

tl::unexpected<Error> file_failure(const std::filesystem::path &file, std::error_code error) {
  // std::errc has no name for a used-up quota, so that case is compared by its number in the
  // generic category.
  const bool full = error == std::errc::no_space_on_device ||
                    error == std::error_code(EDQUOT, std::generic_category());
  return fail_as(full ? ErrorKind::DiskFull : ErrorKind::Plain,
                 fmt::format("{}: {}", file.string(), error.message()));
}

tl::unexpected<Error> check_failure(std::string_view path) {
  return fail_as(ErrorKind::ModelCheck, fmt::format("{} failed its SHA-256 check", path));
}

std::string to_hex(const unsigned char *bytes, unsigned length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    // High half first, so the byte 0x3F becomes "3f". Digests are compared with the manifest as
    // text, which makes the lower case matter.
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

std::uint64_t resume_offset(const std::filesystem::path &part, std::uint64_t expected) {
  struct stat info {};
  // A missing part starts at 0. For a file of 1000 bytes, a part of 400 resumes at 400, while one
  // of 1000 or more gives 0 and is fetched afresh, because no byte would be left to ask for.
  if (::stat(part.c_str(), &info) != 0) return 0;
  const auto length = static_cast<std::uint64_t>(info.st_size);
  return length < expected ? length : 0;
}

// Streams the body into the part file: appended after a 206, from the start otherwise, and
// never past the manifest's size.
class PartWriter {
public:
  PartWriter(std::filesystem::path part, std::uint64_t offset, std::uint64_t size)
      : part_(std::move(part)), offset_(offset), size_(size) {}

  Status start(long status) {
    // Only a 206 continues at the offset asked for. Any other status passed in truncates the part,
    // since its body starts at the first byte and appending it would corrupt the file.
    const bool append = status == 206;
    file_.reset(std::fopen(part_.c_str(), append ? "ab" : "wb"));
    if (!file_) return write_failure(part_);
    written_ = append ? offset_ : 0;
    // The baseline for grew(): bytes kept from an earlier transfer must not count as progress of
    // this one.
    offset_when_started_ = written_;
    return {};
  }

  Status write(std::string_view chunk) {
    // Cannot wrap below zero: the offset is smaller than the size, and each chunk is cut to the
    // room left.
    const std::uint64_t room = size_ - written_;
    const bool too_long = chunk.size() > room;
    // The part that fits is still written before the failure. With size 1000 and 990 written, a
    // chunk of 25 puts down 10 bytes, then sets the overlong mark and fails, which tells the
    // client to stop.
    if (too_long) chunk = chunk.substr(0, room);
    if (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), file_.get()) != chunk.size())
      return write_failure(part_);
    written_ += chunk.size();
    if (too_long) {
      overlong_ = true;
      return fail("the response is longer than the file");
    }
    return {};
  }

  Status finish() {
    // Without a started body there is nothing to flush, and the stream's own error remains the
    // result.
    if (!file_) return {};
    if (std::fflush(file_.get()) != 0) return write_failure(part_);
    // Closed here so that the next attempt reads the part's full length and the hash sees all its
    // bytes.
    file_.reset();
    return {};
  }

  bool overlong() const { return overlong_; }
  // Whether this transfer put any byte in the part.
  bool grew() const { return written_ > offset_when_started_; }

private:
  std::filesystem::path part_;
  std::uint64_t offset_;
  std::uint64_t size_;
  std::uint64_t written_ = 0;
  std::uint64_t offset_when_started_ = 0;
  bool overlong_ = false;
  FilePtr file_;
};

Status download_file(const HttpClient &client, std::string_view download_base,
                     const std::filesystem::path &models_dir, std::string_view model_name,
                     const FileEntry &entry, Verified &record, std::atomic<std::uint64_t> &hashed) {
  const std::filesystem::path target = models_dir / model_name / entry.path;
  // The cheapest way out: a file vouched for by the record is not read at all.
  if (is_file_verified(record, models_dir, model_name, entry)) return {};
  // Taken before the hash, so the recorded stamp never describes a state newer than the bytes that
  // were hashed.
  const auto stamp = file_stamp(target, entry);
  hashed.fetch_add(1);
  // A file that cannot be hashed and one with the wrong digest are treated alike: both are
  // replaced by a download.
  if (auto digest = sha256_of_file(target); digest && *digest == entry.sha256) {
    if (stamp) record.files[std::string(model_name) + "/" + entry.path] = *stamp;
    return {};
  }
  std::error_code error;
  // Clears the way for the download; if that then fails, the target stays absent and no wrong file
  // is left under its name. A failure to remove is ignored, as the final rename replaces the
  // target.
  std::filesystem::remove(target, error);

  // Names and paths come from the manifest: a space, "#" or "?" in them must stay part of the
  // path, and "/" keeps separating its folders.
  const std::string url = fmt::format("{}/models/{}/{}", download_base, percent_encode(model_name),
                                      percent_encode(entry.path, "/"));
  std::filesystem::path part = target;
  // Appended to the file name, so "a/model.bin" gives "a/model.bin.part". Sharing the folder keeps
  // the later rename within one file system.
  part += ".part";
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return file_failure(target.parent_path(), error);
  }
  if (auto streamed =
          download_part(client, {.url = url, .headers = {}, .part = part, .size = entry.size});
      !streamed) {
    if (streamed.error().overlong) return check_failure(entry.path);
    return fail_as(streamed.error().kind, std::move(streamed.error().message));
  }

  hashed.fetch_add(1);
  // Reads the whole part from disk, so bytes resumed from an earlier run are checked along with
  // the new ones.
  TRY(digest, sha256_of_file(part));
  if (digest != entry.sha256) {
    // A part with the wrong content must go, or a short one would be resumed on the next run and
    // fail again.
    std::filesystem::remove(part, error);
    return check_failure(entry.path);
  }
  std::filesystem::rename(part, target, error);
  if (error) return file_failure(target, error);
  record_verified_file(record, models_dir, model_name, entry);
  return {};
}

} // namespace

Result<std::string> hash_file_sha256(const std::filesystem::path &file) {
  // Checked before opening, because opening something like a named pipe could block.
  TRY_VOID(check_regular_file(file));
  FilePtr in(std::fopen(file.c_str(), "rb"));
  if (!in) return fail(errno_text(file));
  std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
    return fail("SHA-256 is not available");
  std::array<char, 8192> buffer{};
  while (true) {
    const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), in.get());
    // Hashed before the error test, so bytes that arrived ahead of an interruption are not lost
    // when the loop continues.
    if (read > 0) EVP_DigestUpdate(context.get(), buffer.data(), read);
    // A short read means the end or an error. A file of exactly 8192 bytes takes a second read,
    // which returns 0 and ends the loop.
    if (read < buffer.size()) {
      if (std::ferror(in.get())) {
        if (errno == EINTR) {
          // The stream's error mark stays set until cleared, and would make a later normal end
          // look like a failure.
          std::clearerr(in.get());
          continue;
        }
        return fail(errno_text(file));
      }
      break;
    }
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  return to_hex(digest, length);
}

Result<std::string> sha256_of_file(const std::filesystem::path &file) {
  // The task holds its own copy of the path. Two results are nested: the outer one tells whether
  // the task ran, the inner one is the hash or its error.
  auto hashed = run_blocking([file] { return hash_file_sha256(file); });
  if (!hashed) return fail("background task failed");
  return std::move(*hashed);
}

Result<void, PartError> download_part(const HttpClient &client, const PartDownload &download) {
  for (int attempt = 1;; ++attempt) {
    // Measured anew on each round. With size 1000 and three attempts, a first transfer cut at 400
    // bytes is followed by "bytes=400-"; if that brings 300 more, the third asks from 700.
    const std::uint64_t offset = resume_offset(download.part, download.size);
    std::vector<cloud::api::Header> headers = download.headers;
    if (offset != 0) headers.emplace_back("Range", fmt::format("bytes={}-", offset));
    PartWriter writer(download.part, offset, download.size);
    long refused = 0;
    Status streamed = client.stream(
        download.url, headers, [&](long status) { return writer.start(status); },
        [&](std::string_view chunk) { return writer.write(chunk); }, &refused);
    const bool grew = writer.grew();
    // A failed flush replaces only a success; an earlier stream error is kept, being the first
    // cause.
    if (Status finished = writer.finish(); streamed && !finished) streamed = finished;
    if (writer.overlong()) {
      std::error_code ignored;
      // The part now holds the full size of a body known to be wrong, so it is of no use for
      // resuming.
      std::filesystem::remove(download.part, ignored);
      return tl::unexpected(
          PartError{.message = streamed ? std::string() : streamed.error().message,
                    .overlong = true,
                    .refused = 0});
    }
    if (streamed) return {};
    // A cut after some bytes came is taken up where it stopped; a refusal, a cancel or a
    // transfer that brought nothing ends the download here.
    if (!grew || attempt >= download.attempts || client.cancelled())
      return tl::unexpected(PartError{.message = std::move(streamed.error().message),
                                      .overlong = false,
                                      .refused = refused,
                                      .kind = streamed.error().kind});
  }
}

Status download_model_files(const HttpClient &client, std::string_view download_base,
                            const std::filesystem::path &models_dir, std::string_view model_name,
                            const Manifest &manifest, Verified &record,
                            std::atomic<std::uint64_t> &hashed) {
  auto model = manifest.models.find(std::string(model_name));
  if (model == manifest.models.end()) return fail("{} is not in the manifest", model_name);
  // Stops at the first failure. Files finished before it keep their entries in `record`, so a
  // caller that saves the record spares them the next time.
  for (const FileEntry &entry : model->second.files)
    if (auto done =
            download_file(client, download_base, models_dir, model_name, entry, record, hashed);
        !done)
      return done;
  return {};
}

} // namespace tessaly::recognition::voice_model
