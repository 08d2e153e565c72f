// Top-level windows, processes and element trees for tests, set whole; every move is recorded.
#pragma once

#include "src/platform/desktop_windows.h"
#include "src/platform/processes.h"
#include "src/platform/ui_tree.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace tessaly::platform::fake {

// Three independent fakes model a desktop: a window list, a process list and element trees looked
// up by window id. A test replaces their contents through the set() methods, and the code under
// test reads copies, so a later change never alters a result already handed out. Moves and
// restores write back into the window list, so later queries see their effect. Each fake has its
// own mutex.
class FakeDesktopWindows final : public DesktopWindows {
public:
  struct Window {
    TopWindow top;
    WindowRect frame;
    double scale = 1.0;
    bool maximized = false;
  };

  // Replaces the windows only; the recorded moves and restores carry over, as does a refusal to
  // move.
  void set(std::vector<Window> windows) {
    std::lock_guard lock(mutex_);
    windows_ = std::move(windows);
  }
  // Moves fail from now on (a window manager that refuses).
  void refuse_moves(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
  }
  std::vector<std::pair<WindowId, WindowRect>> moves() {
    std::lock_guard lock(mutex_);
    return moves_;
  }
  std::vector<WindowId> restored() {
    std::lock_guard lock(mutex_);
    return restored_;
  }

  std::vector<TopWindow> visible_titled_windows() override {
    std::lock_guard lock(mutex_);
    std::vector<TopWindow> out;
    // A window without a title is left out of this list but can still be queried, restored and
    // moved by its id.
    for (const auto &w : windows_)
      if (!w.top.title.empty()) out.push_back(w.top);
    return out;
  }
  std::optional<WindowRect> frame_rect(WindowId id) override {
    std::lock_guard lock(mutex_);
    if (const Window *w = find(id)) return w->frame;
    return std::nullopt;
  }
  double scale(WindowId id) override {
    std::lock_guard lock(mutex_);
    const Window *w = find(id);
    // An unknown id gets the neutral scale 1.0 rather than an error.
    return w ? w->scale : 1.0;
  }
  bool is_maximized(WindowId id) override {
    std::lock_guard lock(mutex_);
    const Window *w = find(id);
    return w && w->maximized;
  }
  bool restore(WindowId id) override {
    std::lock_guard lock(mutex_);
    Window *w = find(id);
    if (!w) return false;
    // Recorded for a known window even if it wasn't maximized, and refuse_moves() has no effect
    // here.
    restored_.push_back(id);
    w->maximized = false;
    return true;
  }
  bool move_resize(WindowId id, const WindowRect &frame) override {
    std::lock_guard lock(mutex_);
    Window *w = find(id);
    // An unknown window or a refusal returns before the record is made, so moves() lists
    // successful moves only.
    if (!w || refuse_) return false;
    moves_.emplace_back(id, frame);
    w->frame = frame;
    return true;
  }

private:
  // The caller must already hold the mutex, and the pointer is good only while it does, because
  // set() replaces the vector. If two windows share an id, the first one is used.
  Window *find(WindowId id) {
    for (auto &w : windows_)
      if (w.top.id == id) return &w;
    return nullptr;
  }
  std::mutex mutex_;
  std::vector<Window> windows_;
  bool refuse_ = false;
  std::vector<std::pair<WindowId, WindowRect>> moves_;
  std::vector<WindowId> restored_;
};

class FakeProcessTable final : public ProcessTable {
public:
  void set(std::vector<ProcessEntry> processes) {
    std::lock_guard lock(mutex_);
    processes_ = std::move(processes);
  }
  std::vector<ProcessEntry> list() override {
    std::lock_guard lock(mutex_);
    return processes_;
  }

private:
  std::mutex mutex_;
  std::vector<ProcessEntry> processes_;
};

// The elements of each window by id; every look is counted.
class FakeUiTree final : public UiTree {
public:
  void set(WindowId window, std::vector<UiElement> elements) {
    std::lock_guard lock(mutex_);
    trees_[window] = std::move(elements);
  }
  std::size_t looks() {
    std::lock_guard lock(mutex_);
    return looks_;
  }
  std::vector<UiElement> collect(const TopWindow &window, std::size_t max) override {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so a look at a window with no tree counts as well.
    ++looks_;
    auto it = trees_.find(window.id);
    if (it == trees_.end()) return {};
    std::vector<UiElement> out = it->second;
    // Keeps the leading elements: with 5 stored and a max of 3, the first 3 are returned and the
    // stored tree stays whole.
    if (out.size() > max) out.resize(max);
    return out;
  }

private:
  std::mutex mutex_;
  std::map<WindowId, std::vector<UiElement>> trees_;
  std::size_t looks_ = 0;
};

} // namespace tessaly::platform::fake
