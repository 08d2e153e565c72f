// A stand-in meeting application for the call-detection tests: an X11 window with the title it
// is given (naming its process in _NET_WM_PID and its program in WM_CLASS) and a recording from
// the default PulseAudio source, as a meeting client in a call has. Copied under a meeting
// application's executable name, it is seen by the sound server and /proc under that name.
// It prints "ready" once both are up, and "ended: signal" or "ended: input closed" as it ends
// (on SIGTERM, or when its standard input closes).
//   tessaly_meeting_client TITLE [APPLICATION-NAME]
#include "tests/helpers/meeting_microphone.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

enum class Ending { Running, Terminated, InputClosed };
std::atomic<Ending> ending{Ending::Running};

void on_term(int) {
  Ending running = Ending::Running;
  ending.compare_exchange_strong(running, Ending::Terminated);
}

std::string base_name(const char *path) {
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

Window open_window(Display *d, const std::string &title, const std::string &program,
                   const std::string &app) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 640, 400, 0, 0, 0);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), XInternAtom(d, "UTF8_STRING", False),
                  8, PropModeReplace, reinterpret_cast<const unsigned char *>(title.data()),
                  static_cast<int>(title.size()));
  XStoreName(d, w, title.c_str());
  const long pid = static_cast<long>(::getpid());
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char *>(&pid), 1);
  XClassHint hint{};
  std::string name = program;
  std::string klass = app;
  hint.res_name = name.data();
  hint.res_class = klass.data();
  XSetClassHint(d, w, &hint);
  XMapWindow(d, w);
  XSync(d, False);
  return w;
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s TITLE [APPLICATION-NAME]\n", argv[0]);
    return 2;
  }
  const std::string title = argv[1];
  const std::string app = argc > 2 ? argv[2] : "Meeting";

  struct sigaction term {};
  term.sa_handler = on_term;
  sigaction(SIGTERM, &term, nullptr);

  Display *display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "meeting client: no X display\n");
    return 1;
  }
  const Window window = open_window(display, title, base_name(argv[0]), app);

  int error = 0;
  pa_simple *recording = tessaly::helpers::open_meeting_microphone(app.c_str(), error);
  if (recording == nullptr) {
    std::fprintf(stderr, "meeting client: %s\n", pa_strerror(error));
    XCloseDisplay(display);
    return 1;
  }

  std::thread([] {
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    Ending running = Ending::Running;
    ending.compare_exchange_strong(running, Ending::InputClosed);
  }).detach();

  std::printf("ready\n");
  std::fflush(stdout);

  char block[640];
  int status = 0;
  while (ending.load() == Ending::Running) {
    if (pa_simple_read(recording, block, sizeof block, &error) < 0) {
      std::fprintf(stderr, "meeting client: %s\n", pa_strerror(error));
      status = 1;
      break;
    }
  }
  pa_simple_free(recording);
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  if (status == 0)
    std::printf("ended: %s\n", ending.load() == Ending::Terminated ? "signal" : "input closed");
  std::fflush(stdout);
  return status;
}
