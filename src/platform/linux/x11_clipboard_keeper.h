// The user's clipboard after our process has ended, on an X11 display that runs no clipboard
// manager: the content we hold for the user is handed, through a pipe, to a small process of
// our own (this executable run with `kKeepClipboardArgument`), which owns the CLIPBOARD
// selection and serves each target until another program takes the clipboard, then ends.
// The content never touches a file. Where a clipboard manager runs (an owner of
// CLIPBOARD_MANAGER that offers SAVE_TARGETS), GTK's own hand-over to it is left to work.
#pragma once

#include "src/common/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaly::platform::linux_backend {

inline constexpr const char *kKeepClipboardArgument = "--keep-clipboard";

// One target of the selection: its name ("UTF8_STRING", "image/png"), the type its data is
// given as, and the data (8-bit units).
struct KeptTarget {
  std::string target;
  std::string type;
  std::string data;
  bool operator==(const KeptTarget &) const = default;
};

struct KeptClipboard {
  std::uint64_t owner = 0; // our window that owns the selection now
  std::vector<KeptTarget> targets;
  bool operator==(const KeptClipboard &) const = default;
};

// What the pipe carries, and its reading back. Bounded: at most kMaxKeptTargets targets,
// names of at most 128 printable bytes, kMaxKeptBytes of data in all.
inline constexpr std::size_t kMaxKeptTargets = 32;
inline constexpr std::size_t kMaxKeptBytes = 64u << 20;
std::string encode_kept_clipboard(const KeptClipboard &content);
Result<KeptClipboard> decode_kept_clipboard(std::string_view bytes);

// Whether the display `display_name` has a clipboard manager that takes the clipboard over
// at an exit (it answers within 300 ms); false when the display cannot be opened.
bool clipboard_manager_running(const std::string &display_name);

// Starts `program` with `kKeepClipboardArgument` and the display's name, in a session of its
// own, and writes `content` to its standard input (at most 2 s; the keeper reads it while it
// starts). Returns once the content is written.
Status start_clipboard_keeper(const std::filesystem::path &program, const std::string &display_name,
                              const KeptClipboard &content);

// The keeper's own run: reads the content from `input` to its end, takes the clipboard unless
// another program has taken it since our process let go, and serves it until another program
// takes it. The process's exit status: 0 when it served or had nothing to do, 1 on bad input
// or no display.
int run_clipboard_keeper(int input, const char *display_name);

} // namespace tessaly::platform::linux_backend
