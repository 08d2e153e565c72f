// A paster over fake platform parts with a fake clock whose sleeps only move the clock on.
#pragma once

#include "src/dictation/paste/paste.h"
#include "src/platform/fake/fake_clipboard.h"
#include "src/platform/fake/fake_focus.h"
#include "src/platform/fake/fake_keyboard.h"

namespace tessaly::testing {

// Wires a Paster to fake clipboard, foreground, focus and keyboard parts that a test can script
// and inspect. make() runs as the initializer of the last data member, so the shared parts it
// hands over already exist. The clock, now and sleep work on one time point, so a wait inside a
// paste costs no real time and shows up exactly in the difference between two readings.
struct PasteFixture {
  std::shared_ptr<platform::fake::FakeDesktopClipboard> clipboard =
      std::make_shared<platform::fake::FakeDesktopClipboard>();
  std::shared_ptr<platform::fake::FakeForeground> foreground =
      std::make_shared<platform::fake::FakeForeground>();
  std::shared_ptr<platform::fake::FakeFocus> focus = std::make_shared<platform::fake::FakeFocus>();
  std::shared_ptr<platform::fake::FakeKeys> keys = std::make_shared<platform::fake::FakeKeys>();
  std::shared_ptr<dictation::Clock::time_point> clock =
      std::make_shared<dictation::Clock::time_point>(dictation::Clock::time_point{} +
                                                     std::chrono::hours(1));
  dictation::Paster paster = make();

  dictation::Paster make() {
    dictation::Paster p;
    p.clipboard = clipboard;
    p.foreground = foreground;
    p.focus = focus;
    p.open_keyboard = platform::fake::fake_keyboard_opener(keys);
    p.now = [c = clock] { return *c; };
    p.sleep = [c = clock](dictation::Duration d) { *c += d; };
    foreground->set(1, "gedit");
    return p;
  }
  void advance(dictation::Duration d) { *clock += d; }
  // A delayed restore has no timer behind it: a test first advances the clock, then calls this.
  void settle() { (void)dictation::settle_pending_restore(paster, *clock, false); }
  std::vector<platform::Chord> sent() {
    std::lock_guard lock(keys->lock);
    return keys->sent;
  }
};

} // namespace tessaly::testing
