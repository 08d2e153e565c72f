// AT-SPI2 focus: see atspi_focus.h. Accessible objects are reference counted GObjects; every
// one taken here is released before its function returns, except the cached focused element.
#include "src/platform/linux/atspi_focus.h"

#include "src/common/unicode_text.h"

#include <atspi/atspi.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace tessaly::platform::linux_backend {
namespace {

constexpr int kMaxNodes = 5000;
constexpr int kTimeoutMs = 1000;
constexpr std::chrono::milliseconds kCacheFor{250};
constexpr int kMaxText = 200000;

struct Ref {
  AtspiAccessible *p = nullptr;
  Ref() = default;
  explicit Ref(AtspiAccessible *a) : p(a) {}
  Ref(const Ref &o) : p(o.p ? static_cast<AtspiAccessible *>(g_object_ref(o.p)) : nullptr) {}
  Ref &operator=(Ref o) {
    std::swap(p, o.p);
    return *this;
  }
  ~Ref() {
    if (p) g_object_unref(p);
  }
  explicit operator bool() const { return p != nullptr; }
};

bool has_state(AtspiAccessible *a, AtspiStateType state) {
  AtspiStateSet *set = atspi_accessible_get_state_set(a);
  if (set == nullptr) return false;
  const bool on = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return on;
}

Ref child(AtspiAccessible *a, int i) {
  return Ref(atspi_accessible_get_child_at_index(a, i, nullptr));
}

int child_count(AtspiAccessible *a) {
  const int n = atspi_accessible_get_child_count(a, nullptr);
  return n < 0 ? 0 : n;
}

// The focused element below `root`, depth first, within the node budget.
Ref find_focused(AtspiAccessible *root, int &budget) {
  if (--budget < 0) return {};
  if (has_state(root, ATSPI_STATE_FOCUSED))
    return Ref(static_cast<AtspiAccessible *>(g_object_ref(root)));
  const int n = child_count(root);
  for (int i = 0; i < n && budget > 0; ++i) {
    Ref c = child(root, i);
    if (!c) continue;
    if (Ref found = find_focused(c.p, budget)) return found;
  }
  return {};
}

std::string text_between(AtspiText *text, int from, int to) {
  gchar *got = atspi_text_get_text(text, from, to, nullptr);
  if (got == nullptr) return {};
  std::string out(got);
  g_free(got);
  return out;
}

// Byte offset of character `chars` in `text`.
std::size_t byte_offset(std::string_view text, std::size_t chars) {
  return text::substr_chars(text, 0, chars).size();
}

// Whether the accessibility bus could be reached, decided once per process: libatspi answers
// 0 when it connected, 1 when it was initialised before and 2 when there is no bus, and any
// call after a failed start ends the process (it logs a fatal error).
bool accessibility_bus_reached() {
  static const bool reached = [] {
    const int init = atspi_init();
    return init == 0 || (init == 1 && atspi_get_a11y_bus() != nullptr);
  }();
  return reached;
}

class AtspiFocus final : public Focus {
public:
  AtspiFocus() {
    available_ = accessibility_bus_reached();
    if (available_) atspi_set_timeout(kTimeoutMs, kTimeoutMs);
  }

  bool has_element() override { return static_cast<bool>(focused()); }

  PasswordState password_state() override {
    Ref element = focused();
    if (!element) return PasswordState::Unknown;
    GError *error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(element.p, &error);
    if (error != nullptr) {
      g_error_free(error);
      return PasswordState::Unknown;
    }
    return role == ATSPI_ROLE_PASSWORD_TEXT ? PasswordState::Yes : PasswordState::No;
  }

  std::optional<FocusedText> read_text() override {
    if (password_state() != PasswordState::No) return std::nullopt;
    Ref element = focused();
    AtspiText *text = element ? atspi_accessible_get_text_iface(element.p) : nullptr;
    if (text == nullptr) return std::nullopt;
    const int count = atspi_text_get_character_count(text, nullptr);
    std::optional<FocusedText> out;
    if (count >= 0 && count < kMaxText) {
      FocusedText read;
      read.text = text_between(text, 0, count);
      const int caret = atspi_text_get_caret_offset(text, nullptr);
      read.caret_known = caret >= 0 && atspi_text_get_n_selections(text, nullptr) == 0;
      if (read.caret_known) read.caret = byte_offset(read.text, static_cast<std::size_t>(caret));
      out = std::move(read);
    }
    g_object_unref(text);
    return out;
  }

  bool select_before_caret(std::string_view wanted) override {
    if (password_state() != PasswordState::No) return false;
    Ref element = focused();
    AtspiText *text = element ? atspi_accessible_get_text_iface(element.p) : nullptr;
    if (text == nullptr) return false;
    bool selected = false;
    const int caret = atspi_text_get_caret_offset(text, nullptr);
    const int n = static_cast<int>(text::char_count(wanted));
    if (caret >= n && atspi_text_get_n_selections(text, nullptr) == 0 &&
        text_between(text, caret - n, caret) == wanted)
      selected = atspi_text_add_selection(text, caret - n, caret, nullptr) != FALSE;
    g_object_unref(text);
    return selected;
  }

  Selection selection() override {
    Ref element = focused();
    if (!element) return {};
    AtspiText *text = atspi_accessible_get_text_iface(element.p);
    if (text == nullptr) return {};
    std::string joined;
    const int n = atspi_text_get_n_selections(text, nullptr);
    for (int i = 0; i < n; ++i) {
      AtspiRange *range = atspi_text_get_selection(text, i, nullptr);
      if (range == nullptr) continue;
      joined +=
          text::substr_chars(text_between(text, range->start_offset, range->end_offset), 0, 8001);
      g_free(range);
    }
    g_object_unref(text);
    if (!joined.empty()) return {SelectionKind::Text, std::move(joined)};
    const bool editable = has_state(element.p, ATSPI_STATE_EDITABLE);
    return {editable ? SelectionKind::Empty : SelectionKind::Unreadable, {}};
  }

private:
  Ref focused() {
    std::lock_guard lock(lock_);
    if (!available_) return {};
    const auto now = std::chrono::steady_clock::now();
    if (cached_ && now - cached_at_ < kCacheFor) return cached_;
    Ref found = look_up();
    if (found) {
      cached_ = found;
      cached_at_ = now;
    }
    return found;
  }

  Ref look_up() {
    Ref desktop(atspi_get_desktop(0));
    if (!desktop) return {};
    int budget = kMaxNodes;
    const int apps = child_count(desktop.p);
    for (int a = 0; a < apps && budget > 0; ++a) {
      Ref app = child(desktop.p, a);
      if (!app) continue;
      const int windows = child_count(app.p);
      for (int w = 0; w < windows && budget > 0; ++w) {
        Ref window = child(app.p, w);
        if (!window || !has_state(window.p, ATSPI_STATE_ACTIVE)) continue;
        if (Ref found = find_focused(window.p, budget)) return found;
      }
    }
    return {};
  }

  std::mutex lock_;
  bool available_ = false;
  Ref cached_;
  std::chrono::steady_clock::time_point cached_at_{};
};

} // namespace

std::shared_ptr<Focus> make_atspi_focus() {
  return std::make_shared<AtspiFocus>();
}

} // namespace tessaly::platform::linux_backend
