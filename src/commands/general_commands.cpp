// The commands the dispatcher answers itself. They run on the event-loop thread, so none of
// them waits: `bookmark_notes_recording` only sends on a channel, `pause_voice_shortcuts` only
// talks to the shortcut registrar while it holds the bindings' lock.
#include "src/commands/general_commands.h"

#include "src/commands/feedback.h"
#include "src/commands/handler.h"
#include "src/commands/tray_commands.h"
#include "src/common/log.h"
#include "src/devices/mic_directory.h"
#include "src/recording/controller/messages.h"

#include <atomic>

namespace tessaly::commands {

namespace {

constexpr Logger logger{"brevant_desktop::commands"};

// Relaxed loads and stores are enough for this flag: it stands alone and no other data is
// published through it.
std::atomic<bool> g_try_it{false};

// Takes a plain int because that is how a device carries its transport. Any value without a case
// becomes "other", so the result is one of three fixed words that `mic_list_json` can put between
// quotes without escaping.
std::string_view transport_name(int kind) {
  switch (kind) {
  case static_cast<int>(devices::mic_choice::MicTransport::BuiltIn): return "built_in";
  case static_cast<int>(devices::mic_choice::MicTransport::Bluetooth): return "bluetooth";
  default: return "other";
  }
}

} // namespace

bool try_it_open() {
  return g_try_it.load(std::memory_order_relaxed);
}

// Builds the array by hand, with a comma before each element but the first. An empty span gives
// `[]`; one built-in default microphone called Desk gives
// `[{"name":"Desk","transport":"built_in","default":true}]`.
std::string mic_list_json(std::span<const devices::mic_choice::MicDevice> devices) {
  std::string out;
  out.reserve(128);
  out.push_back('[');
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const devices::mic_choice::MicDevice &device = devices[i];
    if (i > 0) out.push_back(',');
    out += R"({"name":)";
    // The name is the only free text here, so it goes through the serialiser for its quotes and
    // escapes. With `replace`, a name that is not UTF-8 gets replacement characters instead of
    // throwing and losing the whole list.
    out += Json(device.name).dump(-1, ' ', false, Json::error_handler_t::replace);
    out += R"(,"transport":")";
    out += transport_name(device.transport);
    out += R"(","default":)";
    out += device.is_default ? "true" : "false";
    out.push_back('}');
  }
  out.push_back(']');
  return out;
}

void list_mics(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app) {
        std::vector<devices::mic_choice::MicDevice> devices;
        // No application, no registered directory or an unset `enumerate` all leave the list
        // empty, so the page gets `[]`. Taking the directory through `StateOf` would reject the
        // call instead.
        if (auto directory =
                app ? app->states().try_state<devices::mic_choice::MicDirectory>() : nullptr;
            directory && directory->enumerate) {
          devices = directory->enumerate();
        }
        return JsonText{mic_list_json(devices)};
      },
      AppHandle{});
}

void screen_recording_status(CommandCall call) {
  run_at_once(std::move(call), []() -> Outcome { return Json(true); });
}

void set_try_it(CommandCall call) {
  run_at_once(
      std::move(call),
      [](bool open) {
        g_try_it.store(open, std::memory_order_relaxed);
        return done();
      },
      Arg<bool>{"open"});
}

void set_tray_visible(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<CommandHost> &app, bool visible) -> Outcome {
        // `AppHandle` passes a null host on without failing, so this check must come before `*app`
        // is dereferenced.
        if (!app) return refuse("Tray icon not found");
        if (auto shown = set_tray_icon_visible(*app, visible); !shown) {
          return refuse(shown.error());
        }
        return done();
      },
      AppHandle{}, Arg<bool>{"visible"});
}

void quit_app(CommandCall call) {
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<AppQuit> &app_quit) -> Outcome {
        // `StateOf` guarantees the `AppQuit` object but not that its callable is set, and an unset
        // one must be refused before the call below.
        if (!app_quit->quit) return refuse("Tessaly can't be quit from here");
        app_quit->quit();
        return done();
      },
      StateOf<AppQuit>{"quit"});
}

void bookmark_notes_recording(CommandCall call) {
  // An unregistered sender still rejects the call, because `StateOf` fails before the body runs;
  // only the result of the send is ignored.
  run_at_once(
      std::move(call),
      [](const std::shared_ptr<recording::NotesTx> &tx) {
        // A controller whose loop has ended drops the bookmark; the call still succeeds.
        (void)tx->sender.send(recording::notes_msg::Bookmark{});
        return done();
      },
      StateOf<recording::NotesTx>{"tx"});
}

void feedback_mail(CommandCall call) {
  run_at_once(std::move(call), []() -> Outcome {
    return Json(feedback_link(feedback_address(), os_version_string()));
  });
}

void noop_command(CommandCall call) {
  run_at_once(std::move(call), []() { return done(); });
}

} // namespace tessaly::commands
