// A keyboard for tests: records the chords it was asked to send (and the texts it typed, when
// told it can type), holds modifiers (or another key) down for a given number of looks, and
// fails opening or sending when told.
#pragma once

#include "src/platform/keyboard.h"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::platform::fake {

struct FakeKeys {
  std::mutex lock;
  std::vector<Chord> sent;
  int modifier_looks_down = 0; // modifiers_down answers true this many times
  int modifier_looks = 0;
  int other_key_looks_down = 0; // other_keys_down answers true this many times
  bool fail_sends = false;
  int opens = 0;
  bool fail_opens = false;
  std::function<void(Chord)> on_send; // what the focused application does with a chord
  bool can_type = false;              // type_text fails unless set
  std::vector<std::string> typed;
};

class FakeKeyboard final : public Keyboard {
public:
  explicit FakeKeyboard(std::shared_ptr<FakeKeys> keys) : keys_(std::move(keys)) {}
  bool modifiers_down() override {
    std::lock_guard lock(keys_->lock);
    ++keys_->modifier_looks;
    if (keys_->modifier_looks_down <= 0) return false;
    --keys_->modifier_looks_down;
    return true;
  }
  bool other_keys_down() override {
    std::lock_guard lock(keys_->lock);
    if (keys_->other_key_looks_down <= 0) return false;
    --keys_->other_key_looks_down;
    return true;
  }
  Status send_chord(Chord chord) override {
    std::lock_guard lock(keys_->lock);
    if (keys_->fail_sends) return fail("key events refused");
    keys_->sent.push_back(chord);
    if (keys_->on_send) keys_->on_send(chord);
    return {};
  }
  Status type_text(std::string_view text) override {
    std::lock_guard lock(keys_->lock);
    if (!keys_->can_type || keys_->fail_sends) return fail("typing refused");
    keys_->typed.emplace_back(text);
    return {};
  }

private:
  std::shared_ptr<FakeKeys> keys_;
};

inline KeyboardOpener fake_keyboard_opener(std::shared_ptr<FakeKeys> keys) {
  return [keys]() -> Result<std::unique_ptr<Keyboard>> {
    std::lock_guard lock(keys->lock);
    ++keys->opens;
    if (keys->fail_opens) return fail("no key injection");
    return std::make_unique<FakeKeyboard>(keys);
  };
}

} // namespace tessaly::platform::fake
