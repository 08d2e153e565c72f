#include "src/app/deep_links.h"

#include "src/app/account.h"
#include "src/app/dictate_command.h"
#include "src/app/shortcut_gate.h"
#include "src/cloud/auth/auth_state.h"
#include "src/cloud/auth/hosted_sign_in.h"
#include "src/common/log.h"
#include "src/common/net/url_reader.h"
#include "src/dictation/base/events.h"
#include "src/dictation/shortcuts/voice_shortcuts.h"

namespace tessaly::app {
namespace {

constexpr std::string_view kMainWindow = "main";
const Logger kLinkLog{"brevant_desktop::deep_link"};

// The key of a desktop shortcut, as the dictate shortcut's own handler would send it.
void dictate_from_command(AppHost *host, DictateCommand command, std::optional<std::int64_t> at) {
  const auto tx = host ? host->states().try_state<dictation::DictationTx>() : nullptr;
  if (!tx) {
    kLinkLog.warn("dictation: the dictate command came before dictation was set up, dropped");
    return;
  }
  (void)host->states().emplace<DictateKeyOrder>(); // kept when there already
  for (const DictateCommand key :
       order_dictate_key(*host->states().try_state<DictateKeyOrder>(), command, at)) {
    // The desktop's binding of the dictate command stands in for the dictate shortcut, and is
    // held back with it.
    const auto gate = host->states().try_state<VoiceShortcutGate>();
    if (key != DictateCommand::Release && gate && !voice_shortcut_allowed(*gate)) continue;
    std::optional<dictation::DictationEvent> event;
    switch (key) {
    case DictateCommand::Press: event = dictation::shortcuts::on_dictate_key(true); break;
    case DictateCommand::Release: event = dictation::shortcuts::on_dictate_key(false); break;
    case DictateCommand::Toggle: event = dictation::shortcuts::on_dictate_toggle(); break;
    }
    if (event) (void)tx->sender.send(std::move(*event)); // a closed controller drops it
  }
}

} // namespace

void on_second_instance(shell::Shell &shell, AppHost *host,
                        const std::vector<std::string> &arguments) {
  // A shortcut, not the user coming back to the program: the window stays where it is, and
  // the focus with the application the words go to.
  if (const auto command = handed_dictate_command(arguments)) {
    dictate_from_command(host, *command, handed_key_time(arguments));
    return;
  }
  if (host != nullptr) host->later_start(arguments);
  bring_main_window_forward(shell);
}

void bring_main_window_forward(shell::Shell &shell) {
  if (!shell.has_window(kMainWindow)) return;
  // A window hidden in the tray is shown too: the user who starts the program again wants to
  // see it, and focusing a hidden window would do nothing. Best effort: a window that cannot
  // be shown or focused is left as it is.
  (void)shell.show_window(kMainWindow);
  (void)shell.focus_window(kMainWindow);
}

void on_deep_link_event(shell::Shell &shell, AppHost &host, const Json &payload) {
  if (!payload.is_array()) return;
  std::vector<std::string> links;
  for (const Json &item : payload) {
    if (!item.is_string() || !parse_url(item.get<std::string>())) return;
    links.push_back(item.get<std::string>());
  }
  kLinkLog.debug("deep-link: {} URLs", links.size());
  for (const auto &link : links) {
    if (!cloud::auth::is_auth_callback_url(link)) continue;
    const auto auth = host.states().try_state<cloud::auth::AuthState>();
    const auto sign_in = host.states().try_state<cloud::auth::SignInHost>();
    if (auth && sign_in) cloud::auth::handle_auth_callback(*auth, *sign_in, link);
    return;
  }
  for (const auto &link : links)
    if (const auto text = scheme_link_text(link))
      kLinkLog.info("deep link: not a sign-in callback: {}", *text);
  bring_main_window_forward(shell);
}

std::optional<Json> start_links(const std::vector<std::string> &arguments) {
  Json links = Json::array();
  for (std::size_t i = 1; i < arguments.size(); ++i)
    if (scheme_link_text(arguments[i])) links.push_back(arguments[i]);
  if (links.empty()) return std::nullopt;
  return links;
}

std::vector<std::string> restart_arguments(const std::vector<std::string> &arguments) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < arguments.size(); ++i)
    if (i == 0 || !scheme_link_text(arguments[i])) kept.push_back(arguments[i]);
  return kept;
}

} // namespace tessaly::app
