#include "src/app/log_file.h"

#include "src/common/files.h"
#include "src/common/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace tessaly::app {
namespace {

namespace fs = std::filesystem;

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool colour_for_stderr() {
  const char *no_colour = std::getenv("NO_COLOR");
  return no_colour == nullptr || *no_colour == '\0';
}

class StderrSink final : public LogSink {
public:
  void write(const LogRecord &record) override { write_stderr(format_log_line(record, colour_)); }

private:
  bool colour_ = colour_for_stderr();
};

int open_append(const fs::path &file) {
  // What was said and done in the program: the user's alone, whatever the umask (a log of an
  // older build is made so too).
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) (void)::fchmod(fd, 0600);
  return fd;
}

// Moves the file to "{file}.1", replacing it. False (with errno) when the rename fails.
bool rotate(const fs::path &file) {
  fs::path previous = file;
  previous += ".1";
  return ::rename(file.c_str(), previous.c_str()) == 0;
}

class FileSink final : public LogSink {
public:
  FileSink(fs::path file, int fd, std::uintmax_t size, std::uintmax_t rotate_bytes)
      : file_(std::move(file)), fd_(fd), size_(size), rotate_bytes_(rotate_bytes) {}
  ~FileSink() override { ::close(fd_); }

  void write(const LogRecord &record) override {
    const std::string line = format_log_line(record, false);
    std::lock_guard lock(mutex_);
    // One write per line: with O_APPEND a line never mixes with another writer's.
    const ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0) {
      write_stderr("log: could not write to the log file: " + std::string(std::strerror(errno)) +
                   "\n");
      return;
    }
    size_ += static_cast<std::uintmax_t>(n);
    if (size_ > rotate_bytes_ && rotation_works_) rotate_now();
  }

private:
  void rotate_now() {
    if (!rotate(file_)) {
      // Keep appending to the file we have rather than losing the log.
      write_stderr("log: could not rotate the log file: " + std::string(std::strerror(errno)) +
                   "\n");
      rotation_works_ = false;
      return;
    }
    const int fd = open_append(file_);
    if (fd < 0) {
      // The old descriptor still points at the moved file; go on writing there.
      write_stderr("log: could not open a new log file: " + std::string(std::strerror(errno)) +
                   "\n");
      rotation_works_ = false;
      return;
    }
    ::close(fd_);
    fd_ = fd;
    size_ = 0;
  }

  std::mutex mutex_;
  fs::path file_;
  int fd_;
  std::uintmax_t size_;
  std::uintmax_t rotate_bytes_;
  bool rotation_works_ = true;
};

void report_not_opened(const std::string &why) {
  write_stderr("log file not opened: " + why + "\n");
}

} // namespace

LogSetup open_log(const fs::path &log_folder, std::uintmax_t rotate_bytes) {
  if (log_folder.empty()) return {std::make_shared<StderrSink>(), {}};
  const fs::path file = log_folder / "brevant.log";

  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (!ec && size > rotate_bytes && !rotate(file)) {
    // The old file stays in use; losing the log would be worse than a large file.
    write_stderr("log: could not rotate the log file: " + std::string(std::strerror(errno)) + "\n");
  }

  if (Status made = make_private_folder(log_folder); !made) {
    report_not_opened(made.error().message);
    return {std::make_shared<StderrSink>(), {}};
  }
  const int fd = open_append(file);
  if (fd < 0) {
    report_not_opened(std::strerror(errno));
    return {std::make_shared<StderrSink>(), {}};
  }
  struct stat info {};
  const std::uintmax_t current =
      ::fstat(fd, &info) == 0 ? static_cast<std::uintmax_t>(info.st_size) : 0;
  return {std::make_shared<FileSink>(file, fd, current, rotate_bytes), file};
}

LogSetup install_desktop_logger() {
  fs::path folder;
  if (auto local = local_data_dir()) folder = *local / "logs";
  LogSetup setup = open_log(folder);
  set_log_sink(setup.sink);
  return setup;
}

} // namespace tessaly::app
