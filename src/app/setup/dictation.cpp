/*
 * Connects dictation to the rest of the application in three calls that build on each other. The
 * first makes the event channel, queues the dictionary and registers shared state; the second
 * queues the stored settings on the same sender; the third gathers what the controller needs,
 * starts it and moves the receiver into it. Events sent before that start wait in the channel.
 * Callbacks look up parts such as the voice bar in the state registry when they run, because the
 * bar exists only after the controller has started.
 */
#include "src/app/setup/dictation.h"
#include "src/app/shortcut_gate.h"

#include "src/app/capture_callbacks.h"
#include "src/app/setup/desktop_paster.h"
#include "src/app/shared_routines.h"
#include "src/app/store_plugin.h"
#include "src/app/word_count.h"
#include "src/commands/windows.h"
#include "src/devices/mic_choice.h"
#include "src/devices/mic_directory.h"
#include "src/dictation/base/events.h"
#include "src/dictation/base/history_write.h"
#include "src/dictation/controller/dictation_states.h"
#include "src/dictation/controller/start.h"
#include "src/dictation/corrections/learner.h"
#include "src/dictation/paste/paste.h"
#include "src/dictation/polish/local_polish.h"
#include "src/dictation/polish/polish_task.h"
#include "src/dictation/polish_changes/polish_changes.h"
#include "src/dictation/shortcuts/voice_shortcuts.h"
#include "src/engine/text/dictionary_rules.h"
#include "src/engine/text/tuning.h"
#include "src/platform/desktop_backends.h"
#include "src/platform/linux/desktop_session.h"
#include "src/platform/linux/gtk_clipboard.h"
#include "src/platform/linux/portal_shortcuts.h"
#include "src/platform/linux/pulse_player.h"
#include "src/platform/linux/thread_priority.h"
#include "src/platform/linux/x11_hotkeys.h"
#include "src/platform/linux/x11_pointer_watch.h"
#include "src/recording/call/state.h"
#include "src/recording/controller/live_notes.h"

#include <array>
#include <mutex>
#include <shared_mutex>
#include <thread>

namespace tessaly::app {
namespace {

// Styles are matched to contexts by position: entry i is written under kStyleContexts[i]. A
// context without a style is still written, as null. The enum value is the index into kNames, so a
// style with value 2 becomes "veryCasual"; reordering the enum or this array alone would send the
// wrong names.
Json styles_json(const DictationStyles &styles) {
  constexpr std::array<std::string_view, 3> kNames = {"formal", "casual", "veryCasual"};
  Json out = Json::object();
  for (std::size_t i = 0; i < styles.size(); ++i)
    out[std::string(kStyleContexts[i])] =
        styles[i] ? Json(kNames[static_cast<std::size_t>(*styles[i])]) : Json(nullptr);
  return out;
}

// Starting from an explicit array makes an empty list go out as [] and not as null.
Json snippets_json(const std::vector<Snippet> &snippets) {
  Json out = Json::array();
  for (const Snippet &s : snippets)
    out.push_back({{"trigger", s.trigger}, {"text", s.text}});
  return out;
}

// The result is dropped on purpose: callers have nothing to do when the channel no longer takes
// events.
void send(const Sender<dictation::DictationEvent> &tx, dictation::DictationEvent event) {
  (void)tx.send(std::move(event));
}

// The question on the voice bar after a paste, and the store of its answer.
std::shared_ptr<dictation::corrections::Remembering>
remembering_corrections(AppHost &host, std::shared_ptr<engine::Dictionary> dictionary,
                        const Sender<dictation::DictationEvent> &tx) {
  auto remembering = std::make_shared<dictation::corrections::Remembering>();
  remembering->dictionary = std::move(dictionary);
  // Looked up at each use, because the bar is registered after the controller has started, later
  // than this object is built.
  remembering->bar = [&host] { return host.states().try_state<dictation::VoiceBar>(); };
  // The callback keeps its own copy of the sender, so it does not depend on the caller's. It sends
  // a whole list of entries, not a single addition.
  remembering->send_dictionary = [tx](std::vector<std::string> entries) {
    send(tx, dictation::dictation_event::SetDictionary{std::move(entries)});
  };
  return remembering;
}

// A learner per paste, over the paster's own focus and foreground reads; only a stored false
// in "learnCorrections" keeps it from starting.
std::function<void(const std::string &)>
correction_learner(AppHost &host, const dictation::Paster &paster,
                   std::shared_ptr<dictation::corrections::Remembering> remembering) {
  // The learner takes copies of the paster's foreground and focus functions, so it needs no access
  // to the paster afterwards. A candidate correction goes to the question on the voice bar, whose
  // result is not needed here.
  auto learners = std::make_shared<dictation::corrections::Learners>(
      std::make_shared<const dictation::corrections::Learner>(dictation::corrections::Learner{
          .foreground = paster.foreground,
          .focus = paster.focus,
          .wait = dictation::corrections::wait_or_stop,
          .ask = [remembering](const dictation::corrections::Candidate &candidate) {
            (void)dictation::corrections::ask_to_remember(*remembering, candidate);
          }}));
  host.states().manage(learners);
  return [&host, learners](const std::string &text) {
    // The setting is read at every paste, so switching it takes effect without a restart. A store
    // that cannot be opened, a missing key or a value such as null all let the learner start.
    if (auto store = open_settings_store(host.states()))
      if (const auto on = (*store)->get("learnCorrections"); on && *on == Json(false)) return;
    learners->start(text);
  };
}

} // namespace

DictationInputs wire_dictation_inputs(const SetupContext &context,
                                      const StartupSettings &settings) {
  context.step("dictation channels");
  auto [tx, rx] = make_channel<dictation::DictationEvent>();
  DictationInputs inputs{
      .tx = std::move(tx), .rx = std::move(rx), .show_bar = {}, .dictionary = {}};
  // Set by the dictation controller, which starts once the history store and the shortcuts are
  // there (below): its finishing writes to the one, and a press claims Esc through the other.
  context.manage(std::make_shared<dictation::DictationLive>());

  context.step("clipboard and show-bar choice");
  // What the paste path and `copy_unpasted` share: the clipboard (GTK's, made here on the event
  // loop's thread) and the voice bar's show-always choice. The text that could not be pasted is
  // the voice bar's own (registered with the bar below).
  context.manage(context.options.desktop.clipboard ? context.options.desktop.clipboard
                                                   : platform::linux_backend::make_gtk_clipboard());
  // The stored choice is set before the object is registered, so whoever finds it in the registry
  // sees the user's value and not the default. Its apply callback is filled in once the voice bar
  // exists.
  inputs.show_bar = std::make_shared<dictation::ShowBarAlways>();
  inputs.show_bar->on.store(settings.show_bar_always);
  context.manage(inputs.show_bar);

  context.step("dictionary");
  // The dictionary event is queued ahead of the settings sent later and before anyone reads the
  // channel. The same dictionary object is also registered and returned, so commands, the
  // correction question and the polish hooks share one instance.
  inputs.dictionary = engine::load_dictionary(context.data_file("dictionary"));
  send(inputs.tx, dictation::dictation_event::SetDictionary{inputs.dictionary->entries});
  context.manage(inputs.dictionary);

  context.step("dictation sender");
  context.manage(std::make_shared<dictation::DictationTx>(dictation::DictationTx{inputs.tx}));
  return inputs;
}

// Must run before start_dictation_controller, which looks up the microphone preferences registered
// here and falls back to fresh ones, without the user's choices, when it finds none.
void apply_dictation_and_cloud_settings(const SetupContext &context, const SettingsAtStart &read,
                                        cloud::api::Api &api,
                                        const Sender<dictation::DictationEvent> &tx) {
  context.step("dictation and cloud settings");
  const StartupSettings &settings = read.settings;
  // An absent setting sends no event, which leaves the controller's own default alone. A stored
  // but empty list is sent, as [], and so differs from no setting at all.
  if (settings.snippets)
    send(tx, dictation::dictation_event::SetSnippets{snippets_json(*settings.snippets)});
  send(tx, dictation::dictation_event::SetPolish{settings.polish.cloud_polish,
                                                 settings.polish.auto_polish,
                                                 settings.polish.cloud_polish_selection});
  // The unreadable flag goes along with the store, so the decision can tell a settings file that
  // could not be read from one that holds no choice.
  cloud::api::set_cloud_enabled(api, decide_cloud_switch(read.unreadable, read.store.get()));
  if (settings.dictation_style)
    send(tx, dictation::dictation_event::SetStyles{styles_json(*settings.dictation_style)});
  auto mics = std::make_shared<devices::mic_choice::MicPreferences>();
  mics->set_headset(settings.mics.headset_mic);
  mics->set_dictation_builtin(settings.mics.builtin_mic);
  // A pick is remembered only when one was stored; otherwise the preferences hold just the headset
  // and built-in choices.
  if (settings.mics.microphone) mics->remember_pick(*settings.mics.microphone);
  context.manage(mics);
  // The list the dispatcher's "list_mics" and the tray's menu answer from; the tray follows its
  // changes through the sound system's one subscription, which the recording's capture shares.
  context.manage(std::make_shared<devices::mic_choice::MicDirectory>(
      devices::mic_choice::mic_directory(context.sound)));
  send(tx, dictation::dictation_event::SetCues{settings.cues.dictation_sounds,
                                               settings.cues.mute_media});
}

// Needs wire_dictation_inputs to have run, since it uses the live flag and the clipboard
// registered there. The start value is taken over, and its receiver is moved into the controller,
// so it serves for one start.
void start_dictation_controller(const SetupContext &context, const StartupSettings &settings,
                                DictationStart start) {
  shell::Shell &shell = context.shell;
  AppHost &host = context.host;
  const SetupOptions &options = context.options;
  const auto &sound = context.sound;
  // A reference into the start value, valid until this function returns. Callbacks that live
  // longer capture their own copy of the sender.
  const Sender<dictation::DictationEvent> &dictation_tx = start.inputs.tx;

  context.step("shortcuts");
  std::shared_ptr<platform::ShortcutRegistrar> shortcuts, escape;
  auto remote_input = std::make_shared<RemoteInputStatus>();
  // A registrar supplied through the options serves both the shortcuts and Esc. In that case no
  // DesktopBackends is registered, as the session's own backends were not chosen.
  if (options.desktop.shortcuts) {
    shortcuts = escape = options.desktop.shortcuts();
  } else {
    auto chosen = platform::linux_backend::make_session_shortcuts();
    shortcuts = chosen.registrar;
    // Esc is claimed for each dictation: through the portal every claim would be a new binding
    // the desktop may ask the user about, so it stays with the X11 grabs.
    escape = chosen.portal ? platform::linux_backend::make_x11_registrar() : shortcuts;
    const auto &session = platform::linux_backend::desktop_session();
    platform::DesktopBackends backends{platform::linux_backend::session_kind_name(session.kind),
                                       chosen.status,
                                       {},
                                       [remote_input, &session] {
                                         // The paste text is built when it is asked for, so it
                                         // reflects what the first paste found out. The lock is
                                         // the one the paste takes when it records a problem.
                                         std::lock_guard lock(remote_input->lock);
                                         return platform::linux_backend::paste_status_text(
                                             session, remote_input->problem);
                                       }};
    // The cast succeeds only when the portal registrar was chosen. With any other registrar the
    // list of bound shortcuts stays an empty function.
    if (auto portal =
            std::dynamic_pointer_cast<platform::linux_backend::PortalShortcuts>(shortcuts)) {
      backends.bound = [portal] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto &one : portal->bound())
          out.emplace_back(one.accelerator, one.trigger);
        return out;
      };
    }
    context.manage(std::make_shared<platform::DesktopBackends>(std::move(backends)));
  }
  // The gate is consulted through the callback each time, so its state at that moment decides, not
  // its state at installation. Registering it lets other code reach the same gate.
  auto gate = std::make_shared<VoiceShortcutGate>();
  context.manage(gate);
  context.manage(dictation::shortcuts::install_voice_shortcuts(
      settings.voice_shortcuts, settings.windows_defaults, settings.windows_polish_key,
      dictation_tx, shortcuts, [gate] { return voice_shortcut_allowed(*gate); }));
  context.manage(dictation::shortcuts::install_answer_shortcuts(
      shortcuts,
      [&app = host](std::string_view action) { (void)app.emit("answer-shortcut", Json(action)); }));

  context.step("dictation controller");
  // The controller, and whoever looks up DictationLive, must share one flag, so the registered
  // object is used and no new one is made.
  auto live = host.states().try_state<dictation::DictationLive>();
  dictation::DictationStartup dictation;
  dictation.shell = &shell;
  dictation.host = &host;
  dictation.audio = sound;
  dictation.restores = start.restores;
  dictation.player =
      options.sound_player ? options.sound_player : platform::linux_backend::make_pulse_player();
  dictation.priorities = platform::linux_backend::make_thread_priorities();
  dictation.mic_preferences = host.states().try_state<devices::mic_choice::MicPreferences>();
  if (!dictation.mic_preferences) {
    dictation.mic_preferences = std::make_shared<devices::mic_choice::MicPreferences>();
    context.manage(dictation.mic_preferences);
  }
  // The callback owns the sound system and the preferences together with the controller; capturing
  // the local reference would leave it dangling after this function. The reason is worked out
  // against the devices present at the time of the call.
  dictation.mic_stale_reason = [sound = sound, mics = dictation.mic_preferences](
                                   const devices::mic_choice::DictationMic &mic) {
    return on_audio_devices_changed(*sound, *mics, mic).reason;
  };
  dictation.models_dir = start.models_dir;
  dictation.speech_models = start.speech_models;
  {
    // The language can be changed from elsewhere, so it is read under its mutex, in a scope that
    // releases the lock before the rest of the wiring.
    std::lock_guard lock(start.selection->language_mutex);
    dictation.language = start.selection->language;
  }
  // No account state counts as signed out. The shared lock lets several readers ask at the same
  // time while a sign-in or sign-out waits for them.
  dictation.signed_in = [auth = start.auth] {
    if (!auth) return false;
    std::shared_lock lock(auth->session_lock);
    return auth->session.has_value();
  };
  dictation.metric_sink = [sink = start.sink](engine::Engine engine, const cloud::Metric &metric) {
    (*sink)(engine::engine_name(engine), metric);
  };
  dictation.report_metric = [](const cloud::Metric &metric) { cloud::report_metric(metric); };
  // This pointer aims at the flag inside DictationLive but shares ownership of the whole object,
  // so the flag cannot go away while the controller holds it. A plain pointer to the member would
  // not give that guarantee.
  dictation.live = std::shared_ptr<std::atomic<bool>>(live, &live->live);
  dictation.block_flag = std::make_shared<std::atomic<bool>>(false);
  // True during an active call or while at least one note is live. A state that is not registered
  // counts as not live: with no call state and one id in the notes the answer is true, with
  // neither state it is false.
  dictation.capture_live = [&host = host] {
    if (const auto calls = host.states().try_state<recording::call::CallState>();
        calls && calls->active)
      return true;
    const auto notes = host.states().try_state<recording::LiveNotes>();
    if (!notes) return false;
    std::lock_guard lock(notes->lock);
    return !notes->ids.empty();
  };
  dictation.escape_registrar = escape;
  dictation.pointer_watch = platform::linux_backend::make_x11_pointer_watch;
  dictation.show_bar_always = settings.show_bar_always;
  // The paste side: the paster, the voice bar's unpasted card and the history writer.
  auto rules = std::make_shared<dictation::HistoryRules>();
  // The clipboard is the one registered in the step "clipboard and show-bar choice". The status
  // object is the one the backends' paste text reads, which is how a failed service shows up
  // there.
  auto paster = std::make_shared<dictation::Paster>(
      desktop_paster(host.states().try_state<platform::Clipboard>(), remote_input));
  auto remembering = remembering_corrections(host, start.inputs.dictionary, dictation_tx);
  context.manage(remembering);
  dictation.finish = dictation::paste_hooks(
      paster,
      dictation::UnpastedOutlet{.emit_to_bar =
                                    [&host = host](const Json &payload) {
                                      (void)host.emit_to("voicebar", "voice-bar-unpasted", payload);
                                    },
                                .show_in_bar =
                                    [&host = host](std::string text) {
                                      // Without a registered bar the text is not shown here. The
                                      // pointer is held for the call, so the bar stays alive while
                                      // it takes the text.
                                      if (auto bar = host.states().try_state<dictation::VoiceBar>())
                                        bar->show_unpasted(std::move(text));
                                    }},
      dictation::HistoryWriter{
          .history = start.history,
          .marker = context.data_file("dictation-history-noticed"),
          .emit = [&host = host](std::string_view event,
                                 const Json &payload) { (void)host.emit(event, payload); },
          .now_ms = {}},
      rules);
  // Runs with or without a cloud api; the cloud polish hooks are filled further down and only when
  // there is one.
  dictation::polish::use_local_polish(dictation.finish);
  dictation.finish.start_correction_learner = correction_learner(host, *paster, remembering);
  // Pasted words gather until the exit (or an update) reports them to the cloud service.
  auto unreported = std::make_shared<UnreportedWords>();
  context.manage(unreported);
  context.manage(std::make_shared<dictation::WordCountReport>(dictation::WordCountReport{
      [cloud = start.api, unreported] { report_word_count(*cloud, *unreported); }}));
  // Wraps the paste function that paste_hooks has set, so this must come after that call. The old
  // function is moved into the capture before the member is overwritten; calling the member by
  // name from inside would call the wrapper itself. Words count only after a successful paste: if
  // pasting "hello world" returns false, nothing is added. An empty inner function also gives
  // false.
  dictation.finish.paste_text = [paste = std::move(dictation.finish.paste_text),
                                 unreported](const std::string &text) {
    const bool pasted = paste && paste(text);
    if (pasted) add_dictated_words(*unreported, text);
    return pasted;
  };
  // Writes into the same rules object that was handed to the history writer's hooks above, so a
  // changed setting applies without building them again.
  dictation.finish.history_rules_changed = [rules](bool keep,
                                                   const std::vector<std::string> &excluded) {
    rules->keep = keep;
    rules->excluded_apps = excluded;
  };
  if (start.api)
    dictation::polish::fill_polish_hooks(dictation.finish,
                                         {.api = start.api,
                                          .dictionary_words =
                                              [dictionary = start.inputs.dictionary] {
                                                // The words are taken from the shared dictionary at
                                                // each request, so entries added during the session
                                                // are included. A missing dictionary gives an empty
                                                // list.
                                                return dictionary
                                                           ? engine::dictionary_words(*dictionary)
                                                           : std::vector<std::string>{};
                                              },
                                          .report_metric = {}},
                                         start.history);
  // The polish-changes card: shown from the controller's thread, its requests heard on the
  // event loop; both share where the card was last put.
  const dictation::polish_changes::PolishChangesContext card_context{
      .host = &host, .sender = dictation_tx, .show_main = [](shell::Shell &s) {
        show_main_window(s);
      }};
  // The card context is copied because the callback outlives this function. The shell and the host
  // are held by reference and have to outlive the controller.
  dictation.finish.show_polish_changes = [&shell, &host,
                                          card_context](const dictation::LastPolish &polish) {
    dictation::polish_changes::show_polish_changes_card(
        shell, card_context,
        {.build =
             [&host] {
               return commands::get_overlay_window(host,
                                                   dictation::polish_changes::kPolishChangesWindow);
             },
         .send =
             [&host](const Json &card) {
               (void)commands::emit_to_window(host, dictation::polish_changes::kPolishChangesWindow,
                                              "polish-changes", card);
             }},
        {.heard = polish.heard, .polished = polish.polished, .id = polish.history_id});
  };
  // The startup value is moved away here, so each of its fields and hooks has to be set above this
  // line. What follows needs the running controller's bar and signals.
  std::shared_ptr<dictation::DictationRuntime> runtime =
      dictation::start_dictation(std::move(dictation), dictation_tx, std::move(start.inputs.rx));
  (void)shell.listen(std::string(dictation::corrections::kRememberAnswer),
                     [remembering](shell::Shell &, const shell::PageEvent &e) {
                       // Answers are accepted only from the voice bar's window, so a page in
                       // another window cannot change the dictionary through this event.
                       if (!dictation::from_window(e.source, dictation::kVoiceBarWindow)) return;
                       dictation::corrections::on_remember_answer(*remembering, e.payload.dump());
                     });
  // The polish-changes card's requests, after the voice bar's own listeners.
  (void)dictation::polish_changes::listen_to_polish_changes(shell, card_context);
  {
    // The bar now exists, so a changed choice can be carried out at once. The lock guards the
    // callback's assignment against a command using it at the same time.
    std::lock_guard lock(start.inputs.show_bar->lock);
    start.inputs.show_bar->apply = [bar = runtime->bar](bool on) { bar->apply_show_always(on); };
  }
  // From here on the correction question and the unpasted text find the bar in the registry.
  context.manage(runtime->bar);
  context.manage(runtime->signals);
  context.manage(runtime);
  // The controller preloads the voice once it knows whether someone is signed in.
  if (start.auth)
    host.own(std::thread([auth = start.auth, tx = dictation_tx] {
      // Loading happens on its own thread so that setup does not wait for it. The event follows
      // whatever the outcome, and comes after loading so that the controller's question about the
      // sign-in sees the final state. The host owns the thread.
      cloud::auth::load_saved_sign_in(*auth);
      (void)tx.send(dictation::dictation_event::AuthChanged{});
    }));
}

} // namespace tessaly::app
