// Key chords and typed text through the desktop's remote-input service (the RemoteDesktop
// portal), for Wayland sessions, where a program cannot send keys to another program's window
// itself. A session is asked once, with the user's consent (CreateSession, SelectDevices for
// the keyboard, Start), and kept; where the portal offers one, its restore token is kept in a
// file of its own so the next start is not asked again. Keys go as key symbols
// (NotifyKeyboardKeysym). Every key pressed through the session is released, also when a chord
// fails half way or the session ends under it. Used from one thread (the dictation
// controller's).
#pragma once

#include "src/platform/keyboard.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace tessaly::platform::linux_backend {

struct PortalKeyboardOptions {
  // Where the restore token is kept; empty keeps none.
  std::filesystem::path token_file;
  // A call to the portal, and the answer of a request that needs no one's consent.
  std::chrono::milliseconds call_wait{5000};
  std::chrono::milliseconds answer_wait{10000};
  // The Start request shows the consent dialog: the user has this long to answer it.
  std::chrono::milliseconds consent_wait{120000};
};

// Fails without a session bus, without the portal or its keyboard, when the user declines, or
// when a request is not answered in time (the error says which).
Result<std::unique_ptr<Keyboard>> open_portal_keyboard(const PortalKeyboardOptions &options);

// The key symbols that type `text`, one per character: Latin-1 characters as themselves, line
// breaks as Return (a CR LF pair is one), a tab as Tab, others as Unicode key symbols.
std::vector<std::uint32_t> text_key_symbols(std::string_view text);

} // namespace tessaly::platform::linux_backend
