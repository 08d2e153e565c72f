/*
 * Reads a note's Markdown and title under the store lock, then does the file work with the lock
 * released. The title is turned into a base name, numbered names are tried until one can be
 * created, and the text is written and closed before the opener, if there is one, shows the file.
 */
#include "src/finishing/finalize/markdown_export.h"

#include "src/common/log.h"
#include "src/common/unicode_text.h"
#include "src/store/notes/listing.h"
#include "src/store/notes/markdown.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace tessaly::finishing {
namespace {

constexpr std::string_view kForbidden = "\"*/:<>?\\|";

bool replaced(char32_t c) {
  if (c < 32 || (c >= 127 && c <= 159)) return true;
  // The range test must precede the narrowing cast: U+012A cut to one byte would become "*" and be
  // replaced by mistake.
  return c < 128 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

std::string try_name(const std::string &base, int attempt) {
  if (attempt == 1) return fmt::format("{}.{}", base, "md");
  return fmt::format("{} {}.{}", base, attempt, "md");
}

// write may take fewer bytes than offered, so the part taken is cut off and the rest offered
// again. A call interrupted by a signal is repeated.
Status write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t wrote = ::write(fd, text.data(), text.size());
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

} // namespace

std::string export_file_name(std::string_view title) {
  std::string out;
  for (const text::Char &c : text::chars(title)) {
    // Undecodable bytes are copied as they stand. "Q3: plan/review" becomes "Q3- plan-review".
    if (c.cp != text::kInvalid && replaced(c.cp))
      out += '-';
    else
      out.append(c.bytes);
  }
  return std::string(text::trim(out));
}

Result<std::optional<std::string>> note_markdown(store::NotesStore &store, std::int64_t note_id) {
  auto locked = store.lock();
  return store::note_to_markdown(locked.db(), note_id);
}

Result<std::string> export_note_markdown(store::NotesStore &store, std::int64_t note_id,
                                         const Result<std::filesystem::path> &downloads,
                                         platform::SystemOpener *opener) {
  std::optional<std::string> markdown;
  std::optional<std::string> title;
  {
    auto locked = store.lock();
    TRY(made, store::note_to_markdown(locked.db(), note_id));
    TRY(note, store::load_note(locked.db(), note_id));
    markdown = std::move(made);
    if (note) title = (*note).summary.title;
  }
  if (!title || !markdown) return fail(std::string(kNothingToExport));
  const std::string base = export_file_name(*title);
  if (!downloads) return tl::unexpected(downloads.error());

  for (int attempt = 1;; ++attempt) {
    const std::string path = (*downloads / try_name(base, attempt)).string();
    // O_EXCL makes the existence test and the creation one step. A taken name leads to the next
    // number; other errors end the loop.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(std::strerror(errno));
    }
    Status written = write_all(fd, *markdown);
    // close can report a late write error, which counts unless write_all has already failed.
    if (::close(fd) != 0 && written) written = fail(std::strerror(errno));
    if (!written) return tl::unexpected(written.error());
    if (opener) store::reveal_in_explorer(*opener, path);
    return path;
  }
}

} // namespace tessaly::finishing
