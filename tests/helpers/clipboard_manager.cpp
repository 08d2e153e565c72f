// A clipboard manager for the display tests, as a desktop session runs one. It owns the
// "CLIPBOARD_MANAGER" selection; when a program that is about to exit asks it to keep the
// clipboard ("SAVE_TARGETS", the freedesktop clipboard-manager protocol), it copies the targets
// offered, takes the clipboard over, answers, and from then on serves those targets itself.
// When another program takes the clipboard, what it kept is dropped. It prints "ready" once it
// is the manager and "saved N" after keeping N targets, and ends with its standard input.
// (Data sent in pieces, X11's INCR, is not kept: the tests' contents are small.)
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

struct Kept {
  Atom target = 0;
  Atom type = 0;
  int format = 8;
  unsigned long items = 0;
  std::vector<unsigned char> data; // as Xlib gives and takes it (format 32: longs)
};

struct Atoms {
  Atom manager, clipboard, save_targets, targets, timestamp, multiple, incr, kept, stamp;
  explicit Atoms(Display *d)
      : manager(XInternAtom(d, "CLIPBOARD_MANAGER", False)),
        clipboard(XInternAtom(d, "CLIPBOARD", False)),
        save_targets(XInternAtom(d, "SAVE_TARGETS", False)),
        targets(XInternAtom(d, "TARGETS", False)), timestamp(XInternAtom(d, "TIMESTAMP", False)),
        multiple(XInternAtom(d, "MULTIPLE", False)), incr(XInternAtom(d, "INCR", False)),
        kept(XInternAtom(d, "TESSALY_KEPT", False)), stamp(XInternAtom(d, "TESSALY_STAMP", False)) {
  }
};

std::size_t unit_size(int format) {
  return format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
}

// Waits for an event of `type` on `window`, at most `ms`.
std::optional<XEvent> wait_for(Display *d, Window window, int type, int ms) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  XEvent event;
  while (std::chrono::steady_clock::now() < give_up) {
    if (XCheckTypedWindowEvent(d, window, type, &event)) return event;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    (void)poll(&fd, 1, 10);
  }
  return std::nullopt;
}

// The server's time now, from a change to a property of our own window (the changes to the
// property that conversions arrive in are passed over).
Time server_time(Display *d, Window w, const Atoms &a) {
  XChangeProperty(d, w, a.stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XFlush(d);
  while (auto event = wait_for(d, w, PropertyNotify, 2000))
    if (event->xproperty.atom == a.stamp) return event->xproperty.time;
  return CurrentTime;
}

// A requestor that went away meanwhile is no reason to stop.
int ignore_error(Display *, XErrorEvent *) {
  return 0;
}

std::optional<Kept> take_property(Display *d, Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char *data = nullptr;
  if (XGetWindowProperty(d, w, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items,
                         &after, &data) != Success)
    return std::nullopt;
  Kept kept;
  kept.type = type;
  kept.format = format;
  kept.items = items;
  if (data != nullptr) {
    kept.data.assign(data, data + items * unit_size(format));
    XFree(data);
  }
  if (type == None) return std::nullopt;
  return kept;
}

// One target of the clipboard's current owner, into our window.
std::optional<Kept> convert(Display *d, Window w, const Atoms &a, Atom target) {
  XConvertSelection(d, a.clipboard, target, a.kept, w, CurrentTime);
  XFlush(d);
  auto notify = wait_for(d, w, SelectionNotify, 5000);
  if (!notify || notify->xselection.property == None) return std::nullopt;
  auto kept = take_property(d, w, a.kept);
  if (!kept || kept->type == a.incr) return std::nullopt;
  kept->target = target;
  return kept;
}

std::vector<Atom> atoms_of(const Kept &list) {
  std::vector<Atom> out;
  if (list.format != 32) return out;
  const auto *values = reinterpret_cast<const long *>(list.data.data());
  for (unsigned long i = 0; i < list.items; ++i)
    out.push_back(static_cast<Atom>(values[i]));
  return out;
}

void answer(Display *d, const XSelectionRequestEvent &request, Atom property) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = d;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = property;
  reply.xselection.time = request.time;
  XSendEvent(d, request.requestor, False, NoEventMask, &reply);
  XFlush(d);
}

void put_atoms(Display *d, const XSelectionRequestEvent &request, Atom property,
               const std::vector<Atom> &atoms) {
  std::vector<long> values(atoms.begin(), atoms.end());
  XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(values.data()),
                  static_cast<int>(values.size()));
}

class Manager {
public:
  Manager(Display *d, Window w) : d_(d), w_(w), a_(d) {}

  bool become_manager() {
    const Time now = server_time(d_, w_, a_);
    XSetSelectionOwner(d_, a_.manager, w_, now);
    if (XGetSelectionOwner(d_, a_.manager) != w_) return false;
    // Announced as ICCCM asks of a manager taking a selection.
    XEvent announce{};
    announce.xclient.type = ClientMessage;
    announce.xclient.window = DefaultRootWindow(d_);
    announce.xclient.message_type = XInternAtom(d_, "MANAGER", False);
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = static_cast<long>(now);
    announce.xclient.data.l[1] = static_cast<long>(a_.manager);
    announce.xclient.data.l[2] = static_cast<long>(w_);
    XSendEvent(d_, DefaultRootWindow(d_), False, StructureNotifyMask, &announce);
    XFlush(d_);
    return true;
  }

  void handle(const XEvent &event) {
    if (event.type == SelectionClear && event.xselectionclear.selection == a_.clipboard) {
      kept_.clear(); // another program has the clipboard now
    } else if (event.type == SelectionRequest) {
      const XSelectionRequestEvent &request = event.xselectionrequest;
      // A requestor of the old kind names no property: the target stands for it.
      const Atom property = request.property == None ? request.target : request.property;
      if (request.selection == a_.manager)
        answer(d_, request, for_manager(request, property));
      else if (request.selection == a_.clipboard)
        answer(d_, request, for_clipboard(request, property));
      else
        answer(d_, request, None);
    }
  }

private:
  Atom for_manager(const XSelectionRequestEvent &request, Atom property) {
    if (request.target == a_.targets) {
      put_atoms(d_, request, property, {a_.targets, a_.save_targets, a_.timestamp});
      return property;
    }
    if (request.target != a_.save_targets) return None;
    // The targets to keep are in the request's property; none there means all of them.
    std::vector<Atom> wanted;
    if (request.property != None)
      if (auto list = take_property(d_, request.requestor, request.property))
        wanted = atoms_of(*list);
    if (wanted.empty())
      if (auto list = convert(d_, w_, a_, a_.targets)) wanted = atoms_of(*list);
    std::vector<Kept> kept;
    for (Atom target : wanted) {
      if (target == a_.targets || target == a_.save_targets || target == a_.multiple ||
          target == a_.timestamp)
        continue;
      if (auto one = convert(d_, w_, a_, target)) kept.push_back(std::move(*one));
    }
    if (kept.empty()) return None;
    XSetSelectionOwner(d_, a_.clipboard, w_, server_time(d_, w_, a_));
    if (XGetSelectionOwner(d_, a_.clipboard) != w_) return None;
    kept_ = std::move(kept);
    std::printf("saved %zu\n", kept_.size());
    std::fflush(stdout);
    return property;
  }

  Atom for_clipboard(const XSelectionRequestEvent &request, Atom property) {
    if (request.target == a_.targets) {
      std::vector<Atom> atoms{a_.targets, a_.timestamp};
      for (const Kept &k : kept_)
        atoms.push_back(k.target);
      put_atoms(d_, request, property, atoms);
      return property;
    }
    for (const Kept &k : kept_) {
      if (k.target != request.target) continue;
      XChangeProperty(d_, request.requestor, property, k.type, k.format, PropModeReplace,
                      k.data.data(), static_cast<int>(k.items));
      return property;
    }
    return None;
  }

  Display *d_;
  Window w_;
  Atoms a_;
  std::vector<Kept> kept_;
};

} // namespace

int main() {
  Display *d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    std::fprintf(stderr, "clipboard manager: no display\n");
    return 1;
  }
  XSetErrorHandler(&ignore_error);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  Manager manager(d, w);
  if (!manager.become_manager()) {
    std::fprintf(stderr, "clipboard manager: another manager is running\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      manager.handle(event);
    }
    pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) {
      char buffer[256];
      if (read(STDIN_FILENO, buffer, sizeof buffer) <= 0) break;
    }
  }
  XCloseDisplay(d);
  return 0;
}
