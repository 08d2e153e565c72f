// GTK's loop on a thread of its own, as the application's event loop runs it; the clipboard is
// made on it. For display tests whose code under test works from other threads.
#pragma once

#include "src/platform/linux/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace tessaly::testing {

class GtkLoop {
public:
  // Returns once the loop runs, so that work handed over by the code under test (which GLib runs
  // at once on the caller's thread while no loop owns the default context) goes to the loop.
  GtkLoop() {
    std::promise<std::shared_ptr<platform::Clipboard>> made;
    auto future = made.get_future();
    thread_ = std::thread([this, &made] {
      ok_ = gtk_init_check(nullptr, nullptr);
      if (!ok_) return made.set_value(nullptr);
      post([&made, clipboard = platform::linux_backend::make_gtk_clipboard()] {
        made.set_value(clipboard);
      });
      g_main_loop_run(loop_);
    });
    clipboard = future.get();
  }
  // The quit is queued for the loop: it runs once the loop does.
  ~GtkLoop() {
    clipboard.reset();
    if (ok_) post([loop = loop_] { g_main_loop_quit(loop); });
    thread_.join();
    g_main_loop_unref(loop_);
  }
  GtkLoop(const GtkLoop &) = delete;
  GtkLoop &operator=(const GtkLoop &) = delete;

  // Null when GTK could not reach the display.
  std::shared_ptr<platform::Clipboard> clipboard;

  // Queues `work` for GTK's thread, from whichever thread, even GTK's own.
  void post(std::function<void()> work) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()> *>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()> *>(data); });
  }
  // Runs `work` on GTK's thread and waits for it.
  void run(std::function<void()> work) {
    std::promise<void> done;
    post([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }
  std::thread::id thread_id() const { return thread_.get_id(); }

private:
  std::thread thread_;
  std::atomic<bool> ok_{false};
  GMainLoop *const loop_ = g_main_loop_new(nullptr, FALSE); // on the default context
};

} // namespace tessaly::testing
