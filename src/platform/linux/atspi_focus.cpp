// AT-SPI2 focus: see atspi_focus.h. The look-ups run on a connection of our own to the
// accessibility bus (atspi_bus.h says why), one look-up at a time under the lock.
#include "src/platform/linux/atspi_focus.h"

#include "src/common/unicode_text.h"
#include "src/platform/linux/atspi_bus.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tessaly::platform::linux_backend {
namespace {

// Elements one look-up may visit, summed over all the active windows it searches.
constexpr int kMaxNodes = 5000;
// Only a found element is kept this long; a look-up that finds none is repeated on the next call.
constexpr std::chrono::milliseconds kCacheFor{250};
// In characters, and the limit itself is refused: 199999 is read, 200000 is not.
constexpr int kMaxText = 200000;

constexpr const char *kText = "org.a11y.atspi.Text";

constexpr unsigned kRolePasswordText = 40;

using atspi::kStateActive;
using atspi::kStateEditable;
using atspi::kStateFocused;
using atspi::Node;
using atspi::Reply;

// Each public method takes the lock once and gets its element through focused(); the private
// helpers expect the lock to be held already, since a std::mutex can't be locked twice by one
// thread.
class AtspiFocus final : public Focus {
public:
  bool has_element() override {
    std::lock_guard lock(lock_);
    return static_cast<bool>(focused());
  }

  PasswordState password_state() override {
    std::lock_guard lock(lock_);
    return password_state_locked();
  }

  std::optional<FocusedText> read_text() override {
    std::lock_guard lock(lock_);
    // Unknown refuses as well as Yes: text is read only once the role was fetched and is not the
    // password one.
    if (password_state_locked() != PasswordState::No) return std::nullopt;
    const Node element = focused();
    const auto count = bus_.int_property(element, kText, "CharacterCount");
    if (!count || *count < 0 || *count >= kMaxText) return std::nullopt;
    auto text = text_between(element, 0, *count);
    if (!text) return std::nullopt;
    FocusedText read;
    read.text = std::move(*text);
    const auto caret = bus_.int_property(element, kText, "CaretOffset");
    const auto selections = selection_count(element);
    // With a selection, or when the count of selections can't be had, the caret is reported as
    // unknown.
    read.caret_known = caret && *caret >= 0 && selections && *selections == 0;
    // Turns the character offset into bytes by measuring the text before it: in "né", caret 2
    // becomes 3, as é takes two bytes.
    if (read.caret_known)
      read.caret = text::substr_chars(read.text, 0, static_cast<std::size_t>(*caret)).size();
    return read;
  }

  bool select_before_caret(std::string_view wanted) override {
    std::lock_guard lock(lock_);
    if (password_state_locked() != PasswordState::No) return false;
    const Node element = focused();
    const auto caret = bus_.int_property(element, kText, "CaretOffset");
    const int n = static_cast<int>(text::char_count(wanted));
    const auto selections = selection_count(element);
    // Without the check against n the range would begin below zero: three wanted characters with
    // the caret at 2 would start at -1.
    if (!caret || *caret < n || !selections || *selections != 0) return false;
    // With the caret at 10 and three wanted characters this compares 7 to 10. A failed read is an
    // empty optional, which equals no text, so it ends here too.
    if (text_between(element, *caret - n, *caret) != wanted) return false;
    Reply added = bus_.call(element, kText, "AddSelection",
                            g_variant_new("(ii)", *caret - n, *caret), G_VARIANT_TYPE("(b)"));
    if (!added) return false;
    // The call can succeed while the program answers that it selected nothing, so the reply's own
    // boolean decides.
    gboolean ok = FALSE;
    g_variant_get(added.get(), "(b)", &ok);
    return ok != FALSE;
  }

  Selection selection() override {
    std::lock_guard lock(lock_);
    const Node element = focused();
    if (!element) return {};
    std::string joined;
    // A failed count is taken as no selections, which leaves the answer to the editable state
    // below.
    const int n = selection_count(element).value_or(0);
    for (int i = 0; i < n; ++i) {
      Reply range = bus_.call(element, kText, "GetSelection", g_variant_new("(i)", i),
                              G_VARIANT_TYPE("(ii)"));
      if (!range) continue;
      gint32 start = 0;
      gint32 end = 0;
      g_variant_get(range.get(), "(ii)", &start, &end);
      // The cut at 8001 characters applies to each range, so several ranges can join to more.
      if (auto part = text_between(element, start, end))
        joined += text::substr_chars(*part, 0, 8001);
    }
    if (!joined.empty()) return {SelectionKind::Text, std::move(joined)};
    const bool editable = bus_.has_state(element, kStateEditable);
    return {editable ? SelectionKind::Empty : SelectionKind::Unreadable, {}};
  }

private:
  // ---- the calls ----

  std::optional<int> selection_count(const Node &node) {
    // None means the call failed, which callers must tell apart from a true zero.
    Reply reply = bus_.call(node, kText, "GetNSelections", nullptr, G_VARIANT_TYPE("(i)"));
    if (!reply) return std::nullopt;
    gint32 n = 0;
    g_variant_get(reply.get(), "(i)", &n);
    return n;
  }

  std::optional<std::string> text_between(const Node &node, int from, int to) {
    Reply reply =
        bus_.call(node, kText, "GetText", g_variant_new("(ii)", from, to), G_VARIANT_TYPE("(s)"));
    if (!reply) return std::nullopt;
    const gchar *text = nullptr;
    // "&s" borrows the string from the reply, so it is copied before the reply is released.
    g_variant_get(reply.get(), "(&s)", &text);
    return std::string(text ? text : "");
  }

  // ---- the focused element ----

  PasswordState password_state_locked() {
    const Node element = focused();
    if (!element) return PasswordState::Unknown;
    const auto role = bus_.role(element);
    if (!role) return PasswordState::Unknown;
    return *role == kRolePasswordText ? PasswordState::Yes : PasswordState::No;
  }

  Node focused() {
    const auto now = std::chrono::steady_clock::now();
    if (cached_ && now - cached_at_ < kCacheFor) return cached_;
    Node found = look_up();
    if (found) {
      cached_ = found;
      cached_at_ = now;
    }
    return found;
  }

  // The focused element below `root`, depth first, within the node budget.
  Node find_focused(const Node &root, int &budget) {
    // The budget is shared by the whole recursion, so even a tree that loops back on itself comes
    // to an end.
    if (--budget < 0) return {};
    // Tested before the children, so the outermost focused element wins.
    if (bus_.has_state(root, kStateFocused)) return root;
    const int n = bus_.child_count(root);
    for (int i = 0; i < n && budget > 0; ++i) {
      const Node c = bus_.child(root, i);
      if (!c) continue;
      if (Node found = find_focused(c, budget)) return found;
    }
    return {};
  }

  Node look_up() {
    const Node desktop = atspi::desktop();
    int budget = kMaxNodes;
    const int apps = bus_.child_count(desktop);
    for (int a = 0; a < apps && budget > 0; ++a) {
      const Node app = bus_.child(desktop, a);
      if (!app) continue;
      const int windows = bus_.child_count(app);
      for (int w = 0; w < windows && budget > 0; ++w) {
        const Node window = bus_.child(app, w);
        // Checking windows takes nothing from the budget. An active window without a focused
        // element doesn't end the search; the next one is tried.
        if (!window || !bus_.has_state(window, kStateActive)) continue;
        if (Node found = find_focused(window, budget)) return found;
      }
    }
    return {};
  }

  std::mutex lock_; // one look-up at a time; guards everything below
  atspi::Bus bus_{"focus"};
  Node cached_;
  std::chrono::steady_clock::time_point cached_at_{};
};

} // namespace

std::shared_ptr<Focus> make_atspi_focus() {
  return std::make_shared<AtspiFocus>();
}

} // namespace tessaly::platform::linux_backend
