// The clipboard keeper: see x11_clipboard_keeper.h. Plain Xlib on a connection of its own, so
// the keeper needs no toolkit and the hand-over none of GTK's state.
#include "src/platform/linux/x11_clipboard_keeper.h"

#include "src/platform/signals.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

// Last: Xlib's macros (None, Status) would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef Status

extern char **environ;

namespace tessaly::platform::linux_backend {
namespace {

// Xlib, loaded when a keeper or a hand-over first needs it: the executable runs the keeper
// without the desktop library, and its tool server must not map X11 for it.
struct Xlib {
  decltype(&::XOpenDisplay) XOpenDisplay = nullptr;
  decltype(&::XCloseDisplay) XCloseDisplay = nullptr;
  decltype(&::XCreateSimpleWindow) XCreateSimpleWindow = nullptr;
  decltype(&::XSelectInput) XSelectInput = nullptr;
  decltype(&::XInternAtom) XInternAtom = nullptr;
  decltype(&::XChangeProperty) XChangeProperty = nullptr;
  decltype(&::XFlush) XFlush = nullptr;
  decltype(&::XCheckTypedWindowEvent) XCheckTypedWindowEvent = nullptr;
  decltype(&::XGetSelectionOwner) XGetSelectionOwner = nullptr;
  decltype(&::XSetSelectionOwner) XSetSelectionOwner = nullptr;
  decltype(&::XNextEvent) XNextEvent = nullptr;
  decltype(&::XSendEvent) XSendEvent = nullptr;
  decltype(&::XMaxRequestSize) XMaxRequestSize = nullptr;
  decltype(&::XConvertSelection) XConvertSelection = nullptr;
  decltype(&::XGetWindowProperty) XGetWindowProperty = nullptr;
  decltype(&::XFree) XFree = nullptr;
  decltype(&::XSetErrorHandler) XSetErrorHandler = nullptr;
};
const Xlib *x11 = nullptr;

// False when libX11 is not there (a machine without X11 has no clipboard for us to keep).
bool load_xlib() {
  static const Xlib *const loaded = []() -> const Xlib * {
    void *library = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return nullptr;
    auto *table = new Xlib; // for the life of the process, as the library itself
    bool complete = true;
    const auto take = [&](auto &slot, const char *name) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(library, name));
      complete = complete && slot != nullptr;
    };
    take(table->XOpenDisplay, "XOpenDisplay");
    take(table->XCloseDisplay, "XCloseDisplay");
    take(table->XCreateSimpleWindow, "XCreateSimpleWindow");
    take(table->XSelectInput, "XSelectInput");
    take(table->XInternAtom, "XInternAtom");
    take(table->XChangeProperty, "XChangeProperty");
    take(table->XFlush, "XFlush");
    take(table->XCheckTypedWindowEvent, "XCheckTypedWindowEvent");
    take(table->XGetSelectionOwner, "XGetSelectionOwner");
    take(table->XSetSelectionOwner, "XSetSelectionOwner");
    take(table->XNextEvent, "XNextEvent");
    take(table->XSendEvent, "XSendEvent");
    take(table->XMaxRequestSize, "XMaxRequestSize");
    take(table->XConvertSelection, "XConvertSelection");
    take(table->XGetWindowProperty, "XGetWindowProperty");
    take(table->XFree, "XFree");
    take(table->XSetErrorHandler, "XSetErrorHandler");
    return complete ? table : nullptr;
  }();
  x11 = loaded;
  return x11 != nullptr;
}

constexpr std::string_view kMagic = "tessaly-clipboard 1\n";
constexpr std::size_t kMaxName = 128;
constexpr std::chrono::milliseconds kManagerWait{300};
constexpr std::chrono::milliseconds kWriteWait{2000};
constexpr std::size_t kMaxChunk = 256u << 10; // the piece of one step of a transfer in parts

bool printable_name(std::string_view name) {
  return !name.empty() && name.size() <= kMaxName &&
         std::all_of(name.begin(), name.end(), [](char c) { return c > ' ' && c < 127; });
}

// The next line of `bytes` from `at` (without its "\n"), at most `max` long.
std::optional<std::string_view> next_line(std::string_view bytes, std::size_t &at,
                                          std::size_t max = 512) {
  const std::size_t end = bytes.find('\n', at);
  if (end == std::string_view::npos || end - at > max) return std::nullopt;
  const std::string_view line = bytes.substr(at, end - at);
  at = end + 1;
  return line;
}

template <class T> std::optional<T> number(std::string_view digits) {
  T value{};
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Each space-separated word of `line`.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= line.size()) {
    const std::size_t end = std::min(line.find(' ', at), line.size());
    out.push_back(line.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

using Clock = std::chrono::steady_clock;

// Waits for an event of `type` on `window` until `deadline`.
std::optional<XEvent> wait_for(Display *d, Window window, int type, Clock::time_point deadline) {
  XEvent event;
  for (;;) {
    if (x11->XCheckTypedWindowEvent(d, window, type, &event)) return event;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    (void)poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
}

// A requestor that went away in the middle of a transfer is no reason to stop serving.
int ignore_error(Display *, XErrorEvent *) {
  return 0;
}

Window make_window(Display *d) {
  const Window w = x11->XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  x11->XSelectInput(d, w, PropertyChangeMask);
  return w;
}

struct Atoms {
  Atom clipboard, targets, timestamp, incr, manager, save_targets, stamp, reply;
  explicit Atoms(Display *d)
      : clipboard(x11->XInternAtom(d, "CLIPBOARD", False)),
        targets(x11->XInternAtom(d, "TARGETS", False)),
        timestamp(x11->XInternAtom(d, "TIMESTAMP", False)),
        incr(x11->XInternAtom(d, "INCR", False)),
        manager(x11->XInternAtom(d, "CLIPBOARD_MANAGER", False)),
        save_targets(x11->XInternAtom(d, "SAVE_TARGETS", False)),
        stamp(x11->XInternAtom(d, "TESSALY_KEEPER_STAMP", False)),
        reply(x11->XInternAtom(d, "TESSALY_KEEPER_REPLY", False)) {}
};

// The server's time now, from a change to a property of our own window.
Time server_time(Display *d, Window w, const Atoms &a) {
  x11->XChangeProperty(d, w, a.stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  x11->XFlush(d);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (auto event = wait_for(d, w, PropertyNotify, deadline))
    if (event->xproperty.atom == a.stamp) return event->xproperty.time;
  return CurrentTime;
}

class Keeper {
public:
  Keeper(Display *d, Window w, KeptClipboard content)
      : d_(d), w_(w), a_(d), content_(std::move(content)),
        chunk_(std::min(kMaxChunk, static_cast<std::size_t>(x11->XMaxRequestSize(d)) * 4 - 256)) {
    for (const KeptTarget &target : content_.targets)
      atoms_.push_back({x11->XInternAtom(d, target.target.c_str(), False),
                        x11->XInternAtom(d, target.type.c_str(), False)});
  }

  // Takes the clipboard unless another program has taken it since our process let it go (an
  // owner other than our process's window: a later time than ours).
  bool take() {
    since_ = server_time(d_, w_, a_);
    const Window owner = x11->XGetSelectionOwner(d_, a_.clipboard);
    if (owner != None && owner != static_cast<Window>(content_.owner)) return false;
    // At our time, not the server's current one: a program that takes the clipboard from now
    // on keeps it, whichever request the server sees first.
    x11->XSetSelectionOwner(d_, a_.clipboard, w_, since_);
    return x11->XGetSelectionOwner(d_, a_.clipboard) == w_;
  }

  // Until another program takes the clipboard.
  void serve() {
    for (;;) {
      XEvent event;
      x11->XNextEvent(d_, &event);
      if (event.type == SelectionClear && event.xselectionclear.selection == a_.clipboard) return;
      if (event.type == SelectionRequest) answer(event.xselectionrequest);
      if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete)
        next_part(event.xproperty.window, event.xproperty.atom);
    }
  }

private:
  struct Transfer {
    Window requestor;
    Atom property;
    std::size_t target;
    std::size_t sent;
  };

  void answer(const XSelectionRequestEvent &request) {
    // A requestor of the old kind names no property: the target stands for it.
    const Atom property = request.property == None ? request.target : request.property;
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = d_;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property =
        request.selection == a_.clipboard && put(request, property) ? property : None;
    x11->XSendEvent(d_, request.requestor, False, NoEventMask, &reply);
    x11->XFlush(d_);
  }

  bool put(const XSelectionRequestEvent &request, Atom property) {
    if (request.target == a_.targets) {
      std::vector<long> list{static_cast<long>(a_.targets), static_cast<long>(a_.timestamp)};
      for (const auto &[target, type] : atoms_)
        list.push_back(static_cast<long>(target));
      x11->XChangeProperty(d_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                           reinterpret_cast<const unsigned char *>(list.data()),
                           static_cast<int>(list.size()));
      return true;
    }
    if (request.target == a_.timestamp) {
      const long when = static_cast<long>(since_);
      x11->XChangeProperty(d_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                           reinterpret_cast<const unsigned char *>(&when), 1);
      return true;
    }
    for (std::size_t i = 0; i < atoms_.size(); ++i) {
      if (atoms_[i].first != request.target) continue;
      const std::string &data = content_.targets[i].data;
      if (data.size() <= chunk_) {
        x11->XChangeProperty(d_, request.requestor, property, atoms_[i].second, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char *>(data.data()),
                             static_cast<int>(data.size()));
        return true;
      }
      // In parts (ICCCM's INCR): the size first, then a part each time the requestor has
      // taken the one before, and an empty part at the end.
      x11->XSelectInput(d_, request.requestor, PropertyChangeMask);
      const long size = static_cast<long>(data.size());
      x11->XChangeProperty(d_, request.requestor, property, a_.incr, 32, PropModeReplace,
                           reinterpret_cast<const unsigned char *>(&size), 1);
      transfers_.push_back({request.requestor, property, i, 0});
      return true;
    }
    return false;
  }

  void next_part(Window requestor, Atom property) {
    const auto transfer =
        std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer &t) {
          return t.requestor == requestor && t.property == property;
        });
    if (transfer == transfers_.end()) return;
    const std::string &data = content_.targets[transfer->target].data;
    const std::size_t part = std::min(chunk_, data.size() - transfer->sent);
    x11->XChangeProperty(d_, requestor, property, atoms_[transfer->target].second, 8,
                         PropModeReplace,
                         reinterpret_cast<const unsigned char *>(data.data() + transfer->sent),
                         static_cast<int>(part));
    transfer->sent += part;
    if (part == 0) {
      if (std::none_of(transfers_.begin(), transfers_.end(), [&](const Transfer &t) {
            return &t != &*transfer && t.requestor == requestor;
          }))
        x11->XSelectInput(d_, requestor, NoEventMask);
      transfers_.erase(transfer);
    }
    x11->XFlush(d_);
  }

  Display *d_;
  Window w_;
  Atoms a_;
  KeptClipboard content_;
  std::size_t chunk_;
  std::vector<std::pair<Atom, Atom>> atoms_; // each target's name and type
  std::vector<Transfer> transfers_;
  Time since_ = CurrentTime;
};

Result<std::string> read_all(int input) {
  std::string bytes;
  char buffer[64 << 10];
  for (;;) {
    const ssize_t got = ::read(input, buffer, sizeof buffer);
    if (got == 0) return bytes;
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("could not read the content: {}", std::strerror(errno)));
    }
    if (bytes.size() + static_cast<std::size_t>(got) > kMaxKeptBytes + (1u << 16))
      return fail("the content is over the bound");
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

Status write_all(int output, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(output, bytes.data(), bytes.size());
    if (put > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(put));
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN) return fail(fmt::format("{}", std::strerror(errno)));
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail("the keeper did not take the content in time");
    pollfd fd{output, POLLOUT, 0};
    (void)poll(&fd, 1, static_cast<int>(left.count()));
  }
  return {};
}

} // namespace

std::string encode_kept_clipboard(const KeptClipboard &content) {
  std::string out(kMagic);
  out += fmt::format("owner {}\n", content.owner);
  for (const KeptTarget &target : content.targets) {
    out += fmt::format("target {} {} {}\n", target.target, target.type, target.data.size());
    out += target.data;
  }
  out += "end\n";
  return out;
}

Result<KeptClipboard> decode_kept_clipboard(std::string_view bytes) {
  if (!bytes.starts_with(kMagic)) return fail("not a kept clipboard");
  std::size_t at = kMagic.size();
  KeptClipboard content;
  const auto owner_line = next_line(bytes, at);
  const auto owner = owner_line && owner_line->starts_with("owner ")
                         ? number<std::uint64_t>(owner_line->substr(6))
                         : std::nullopt;
  if (!owner) return fail("no owner");
  content.owner = *owner;
  std::size_t total = 0;
  for (;;) {
    const auto line = next_line(bytes, at);
    if (!line) return fail("the content ends early");
    if (*line == "end") break;
    const auto parts = words(*line);
    if (parts.size() != 4 || parts[0] != "target" || !printable_name(parts[1]) ||
        !printable_name(parts[2]))
      return fail("a target line is malformed");
    const auto size = number<std::size_t>(parts[3]);
    if (!size || *size > bytes.size() - at) return fail("a target's data is cut short");
    total += *size;
    if (total > kMaxKeptBytes) return fail("the content is over the bound");
    if (content.targets.size() == kMaxKeptTargets) return fail("too many targets");
    content.targets.push_back(
        {std::string(parts[1]), std::string(parts[2]), std::string(bytes.substr(at, *size))});
    at += *size;
  }
  if (at != bytes.size()) return fail("bytes after the end");
  if (content.targets.empty()) return fail("no target");
  return content;
}

bool clipboard_manager_running(const std::string &display_name) {
  if (!load_xlib()) return false;
  Display *d = x11->XOpenDisplay(display_name.c_str());
  if (d == nullptr) return false;
  const Atoms a(d);
  bool saves = false;
  if (x11->XGetSelectionOwner(d, a.manager) != None) {
    // It says what it does: a manager that cannot take the targets over (SAVE_TARGETS) would
    // let the clipboard go with us.
    const Window w = make_window(d);
    x11->XConvertSelection(d, a.manager, a.targets, a.reply, w, CurrentTime);
    x11->XFlush(d);
    if (auto notify = wait_for(d, w, SelectionNotify, Clock::now() + kManagerWait);
        notify && notify->xselection.property != None) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char *data = nullptr;
      if (x11->XGetWindowProperty(d, w, a.reply, 0, 1024, True, XA_ATOM, &type, &format, &items,
                                  &after, &data) == Success &&
          data != nullptr) {
        const auto *atoms = reinterpret_cast<const Atom *>(data);
        saves = format == 32 && std::find(atoms, atoms + items, a.save_targets) != atoms + items;
        x11->XFree(data);
      }
    }
  }
  x11->XCloseDisplay(d);
  return saves;
}

Status start_clipboard_keeper(const std::filesystem::path &program, const std::string &display_name,
                              const KeptClipboard &content) {
  std::size_t total = 0;
  for (const KeptTarget &target : content.targets)
    total += target.data.size();
  if (total > kMaxKeptBytes || content.targets.size() > kMaxKeptTargets)
    return fail("the content is over the bound of what is kept");
  const std::string bytes = encode_kept_clipboard(content);
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0)
    return fail(fmt::format("no pipe for the keeper: {}", std::strerror(errno)));
  // Room for the whole content where the system allows it, so our end rarely waits for the
  // keeper to start.
  (void)::fcntl(ends[1], F_SETPIPE_SZ,
                static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 20)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session: the end of ours (a terminal closed, the desktop's process group) is not
  // the end of the user's clipboard.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  std::string name = program.filename().string();
  std::string argument = kKeepClipboardArgument;
  std::string display = display_name;
  char *argv[] = {name.data(), argument.data(), display.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(ends[0]);
  if (spawned != 0) {
    ::close(ends[1]);
    return fail(fmt::format("could not start {}: {}", program.string(), std::strerror(spawned)));
  }
  ignore_broken_pipe(); // a keeper that ends early is an error here, not our end
  (void)::fcntl(ends[1], F_SETFL, O_NONBLOCK);
  Status written = write_all(ends[1], bytes, Clock::now() + kWriteWait);
  ::close(ends[1]);
  if (!written) return fail(fmt::format("the keeper took no content: {}", written.error().message));
  return {};
}

int run_clipboard_keeper(int input, const char *display_name) {
  // It may outlive the folder it was started in; it keeps none of them busy.
  if (::chdir("/") != 0)
    std::fprintf(stderr, "clipboard: the keeper stays in its folder: %s\n", std::strerror(errno));
  const auto bytes = read_all(input);
  Result<KeptClipboard> content =
      bytes ? decode_kept_clipboard(*bytes) : Result<KeptClipboard>(tl::unexpected(bytes.error()));
  if (!content) {
    std::fprintf(stderr, "clipboard: nothing kept: %s\n", content.error().message.c_str());
    return 1;
  }
  Display *d = load_xlib() ? x11->XOpenDisplay(display_name) : nullptr;
  if (d == nullptr) {
    std::fprintf(stderr, "clipboard: nothing kept: no display\n");
    return 1;
  }
  x11->XSetErrorHandler(&ignore_error);
  Keeper keeper(d, make_window(d), std::move(*content));
  if (keeper.take()) keeper.serve();
  x11->XCloseDisplay(d);
  return 0;
}

} // namespace tessaly::platform::linux_backend
