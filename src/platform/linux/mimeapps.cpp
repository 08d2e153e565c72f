// Edits the file line by line, so what the user or another program wrote stays as it was;
// reads it through GLib's key-file reader, the one GIO itself uses.
#include "src/platform/linux/mimeapps.h"

#include "src/common/files.h"

#include <glib.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace tessaly::platform::linux_backend {
namespace {

// Reads and changes the default program for a MIME type in a mimeapps list, and tells whether an
// installed desktop entry starts a given program. `set_default_application` has `with_default`
// build the new text around one entry, then reads that text back through `default_application`
// before replacing the file. `system_entry_starts` searches data folders, such as those from
// `xdg_data_dirs`, in their order.
constexpr std::string_view kGroup = "Default Applications";

struct KeyFileFree {
  void operator()(GKeyFile *file) const { g_key_file_free(file); }
};
struct StrvFree {
  void operator()(gchar **list) const { g_strfreev(list); }
};
constexpr std::uint64_t kMostEntryBytes = 1024 * 1024;

struct GFree {
  void operator()(gchar *text) const { g_free(text); }
};

std::string_view trim_start(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
    line.remove_prefix(1);
  return line;
}

// A line as the key-file reader takes it: a group header's name, or a key before its "=".
std::optional<std::string_view> group_of(std::string_view line) {
  line = trim_start(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  // Searching from the end lets a carriage return or other text follow the bracket.
  const auto close = line.rfind(']');
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  return line.substr(1, close - 1);
}

// "text/html = a.desktop" gives "text/html"; a blank line, a comment or a line without "=" gives
// nothing.
std::optional<std::string_view> key_of(std::string_view line) {
  line = trim_start(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  const auto equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  auto key = line.substr(0, equals);
  while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
    key.remove_suffix(1);
  return key;
}

// "a\n\nb\n" gives "a", "" and "b": the final newline adds no empty line. The pieces are views, so
// `text` must outlive them.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return lines;
}

// Leaves one entry for the type in the default group: the first is replaced where it stands and
// later duplicates are dropped, even when the group appears twice. The same key under another
// group is untouched.
std::string with_default(std::string_view text, std::string_view mime_type,
                         const std::string &line) {
  const auto lines = lines_of(text);
  // Holds views into `text` and `line`, which both stay alive until the pieces are joined.
  std::vector<std::string_view> out;
  std::optional<std::size_t> end_of_group; // after the last key of the last such group
  bool in_group = false, placed = false;
  for (const auto current : lines) {
    if (const auto group = group_of(current)) {
      in_group = *group == kGroup;
      out.push_back(current);
      if (in_group) end_of_group = out.size();
      continue;
    }
    const auto key = key_of(current);
    if (in_group && key == mime_type) {
      if (!placed) out.push_back(line);
      placed = true;
      continue;
    }
    out.push_back(current);
    // Only keys move the mark, so a new entry goes above trailing blanks and comments. With a
    // header, one key, a blank line and "[Other]", the mark stays at 2 and the entry lands before
    // the blank.
    if (in_group && key) end_of_group = out.size();
  }
  if (!placed && end_of_group) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(*end_of_group), line);
  } else if (!placed) {
    // A blank line sets the new group apart, unless the text is empty or already ends in one.
    if (!out.empty() && !trim_start(out.back()).empty()) out.push_back("");
    out.push_back("[Default Applications]");
    out.push_back(line);
  }
  std::string joined;
  for (const auto piece : out) {
    joined += piece;
    joined += '\n';
  }
  return joined;
}

} // namespace

// The value may list several programs separated by semicolons; the first one is the answer. Text
// that does not parse, a missing key and an empty first name all give nothing.
std::optional<std::string> default_application(std::string_view mimeapps_text,
                                               std::string_view mime_type) {
  const std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), mimeapps_text.data(), mimeapps_text.size(),
                                 G_KEY_FILE_NONE, nullptr))
    return std::nullopt;
  const std::string group(kGroup), key(mime_type);
  const std::unique_ptr<gchar *, StrvFree> names(
      g_key_file_get_string_list(file.get(), group.c_str(), key.c_str(), nullptr, nullptr));
  if (!names || names.get()[0] == nullptr || *names.get()[0] == '\0') return std::nullopt;
  return std::string(names.get()[0]);
}

Status set_default_application(const std::filesystem::path &mimeapps, std::string_view mime_type,
                               std::string_view desktop_id) {
  const auto current = read_file_bytes(mimeapps);
  std::error_code missing;
  // A missing file counts as empty, but one that exists and cannot be read stops here, since
  // writing would lose its contents.
  if (!current && std::filesystem::exists(mimeapps, missing))
    return fail("could not read {}: {}", mimeapps.string(), current.error().message);
  const auto text = with_default(current.value_or(""), mime_type,
                                 std::string(mime_type) + "=" + std::string(desktop_id));
  // Also catches an id that does not survive reading: "a;b" comes back as "a", which differs, so
  // nothing is written.
  if (default_application(text, mime_type) != desktop_id)
    return fail("{} cannot be read as a list of default applications; left as it is",
                mimeapps.string());
  std::error_code error;
  std::filesystem::create_directories(mimeapps.parent_path(), error);
  return replace_file(mimeapps, text);
}

std::vector<std::filesystem::path> xdg_data_dirs() {
  std::vector<std::filesystem::path> folders;
  const char *listed = std::getenv("XDG_DATA_DIRS");
  std::string_view rest = listed != nullptr ? listed : "";
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const auto folder = rest.substr(0, colon);
    // Empty and relative items are skipped: "/a::b:/c" gives "/a" and "/c". If none is left, the
    // two standard folders are used.
    if (folder.starts_with('/')) folders.emplace_back(folder);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  if (folders.empty()) folders = {"/usr/local/share", "/usr/share"};
  return folders;
}

// True only when the first entry that can be read and parsed is not hidden, lists the type, and
// has a command whose first word leads to `program`.
bool system_entry_starts(const std::vector<std::filesystem::path> &data_dirs,
                         std::string_view desktop_id, std::string_view mime_type,
                         const std::filesystem::path &program) {
  constexpr const char *kEntry = "Desktop Entry";
  for (const auto &folder : data_dirs) {
    const auto path = folder / "applications" / desktop_id;
    // A desktop entry is a few lines; a folder in the list may be the user's, so a pipe or a
    // huge file in the entry's place is passed over rather than waited on or read whole.
    const auto text = read_file_bytes(path, kMostEntryBytes);
    if (!text) continue;
    const std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), text->data(), text->size(), G_KEY_FILE_NONE,
                                   nullptr))
      continue;
    // The first entry of the name is the one GIO uses, even when it is not ours.
    if (g_key_file_get_boolean(file.get(), kEntry, "Hidden", nullptr)) return false;
    const std::unique_ptr<gchar *, StrvFree> types(
        g_key_file_get_string_list(file.get(), kEntry, "MimeType", nullptr, nullptr));
    bool takes = false;
    // The list is null when the entry has no MimeType key, which leaves `takes` false.
    for (gchar **type = types.get(); type != nullptr && *type != nullptr; ++type)
      takes = takes || mime_type == *type;
    const std::unique_ptr<gchar, GFree> exec(
        g_key_file_get_string(file.get(), kEntry, "Exec", nullptr));
    gchar **words = nullptr;
    if (!takes || !exec || !g_shell_parse_argv(exec.get(), nullptr, &words, nullptr)) return false;
    // `words` is filled only by a successful parse, so ownership is taken after the check above.
    const std::unique_ptr<gchar *, StrvFree> argv(words);
    const std::unique_ptr<gchar, GFree> found(g_find_program_in_path(argv.get()[0]));
    std::error_code error;
    // Compares the files themselves, not their paths, so a symbolic link to the program matches. A
    // failed comparison counts as no match.
    return found && std::filesystem::equivalent(found.get(), program, error);
  }
  return false;
}

} // namespace tessaly::platform::linux_backend
