// Routing by name without allocating or hashing: the catalogue is sorted at build time by
// length, then by bytes, and a name is compared only with the names of its own length. Each
// catalogue name is bound to its handler; the build fails when a name is bound twice or not at
// all.
#include "src/commands/dispatch.h"

#include "src/commands/account_commands.h"
#include "src/commands/ai_apps.h"
#include "src/commands/answer_commands.h"
#include "src/commands/call_commands.h"
#include "src/commands/capture_commands.h"
#include "src/commands/catalogue.h"
#include "src/commands/data_commands.h"
#include "src/commands/desktop_commands.h"
#include "src/commands/dictation_commands.h"
#include "src/commands/feedback_commands.h"
#include "src/commands/finishing_commands.h"
#include "src/commands/general_commands.h"
#include "src/commands/handler.h"
#include "src/commands/history_commands.h"
#include "src/commands/knowledge_commands.h"
#include "src/commands/link_commands.h"
#include "src/commands/log_commands.h"
#include "src/commands/log_export.h"
#include "src/commands/mic_commands.h"
#include "src/commands/notes_commands.h"
#include "src/commands/question_commands.h"
#include "src/commands/recording_commands.h"
#include "src/commands/screen_commands.h"
#include "src/commands/share_commands.h"
#include "src/commands/shell_commands.h"
#include "src/commands/startup_commands.h"
#include "src/commands/status_commands.h"
#include "src/commands/todo_commands.h"
#include "src/commands/update_commands.h"
#include "src/commands/voice_commands.h"
#include "src/commands/windows.h"

#include <algorithm>

namespace tessaly::commands {

namespace {

using CommandHandler = void (*)(CommandCall);

// One pair type serves both tables: kHandlers, in the order it is written, and kRoutes, in sorted
// order. A name is a view that owns no text, so it has to point at characters that live as long as
// the program, as string literals do.
struct Binding {
  std::string_view name;
  // Only names have to be unique. Several names may share one handler, as allow_todo_digest and
  // open_login_items share noop_command.
  CommandHandler handler;
};

// Every catalogue command with its handler.
constexpr auto kHandlers = std::to_array<Binding>({
    {"send_sign_in_code", &send_sign_in_code},
    {"resend_sign_in_code", &resend_sign_in_code},
    {"sign_in_code_length", &sign_in_code_length},
    {"clipboard_sign_in_code", &clipboard_sign_in_code},
    {"verify_sign_in_code", &verify_sign_in_code},
    {"start_login", &start_login},
    {"sign_out", &sign_out},
    {"get_auth_state", &get_auth_state},
    {"delete_account", &delete_account},
    {"get_cloud_enabled", &get_cloud_enabled},
    {"set_cloud_enabled", &set_cloud_enabled},
    {"send_work_email_code", &send_work_email_code},
    {"verify_work_email", &verify_work_email},
    {"send_feedback", &send_feedback},
    {"list_mics", &list_mics},
    {"screen_recording_status", &screen_recording_status},
    {"set_try_it", &set_try_it},
    {"set_tray_visible", &set_tray_visible},
    {"bookmark_notes_recording", &bookmark_notes_recording},
    {"feedback_mail", &feedback_mail},
    {"download_update", &download_update},
    {"install_downloaded_update", &install_downloaded_update},
    {"restart_app", &restart_app},
    {"quit_app", &quit_app},
    {"allow_todo_digest", &noop_command},
    {"open_login_items", &noop_command},
    {"ai_apps_status", &ai_apps_status},
    {"ai_apps_snippet", &ai_apps_snippet},
    {"ai_app_add", &ai_app_add},
    {"ai_app_install", &ai_app_install},
    {"ai_app_remove", &ai_app_remove},
    {"log_startup", &log_startup},
    {"stores_in_memory", &stores_in_memory},
    {"take_launch_metrics", &take_launch_metrics},
    {"get_voice_status", &get_voice_status},
    {"get_voice_progress", &get_voice_progress},
    {"get_voice_failure", &get_voice_failure},
    {"retry_voice_setup", &retry_voice_setup},
    {"set_voice_language", &set_voice_language},
    {"set_stt_flag", &set_stt_flag},
    {"list_notes", &list_notes},
    {"get_note", &get_note},
    {"list_answers", &list_answers},
    {"delete_note", &delete_note},
    {"search_everything", &search_everything},
    {"send_test_digest", &send_test_digest},
    {"notification_status", &notification_status},
    {"list_projects", &list_projects},
    {"create_project", &create_project},
    {"rename_project", &rename_project},
    {"set_project_brief", &set_project_brief},
    {"archive_project", &archive_project},
    {"restore_project", &restore_project},
    {"delete_project", &delete_project},
    {"project_notes", &project_notes},
    {"note_projects", &note_projects},
    {"set_note_projects", &set_note_projects},
    {"project_documents", &project_documents},
    {"remove_project_document", &remove_project_document},
    {"add_project_document", &add_project_document},
    {"prepare_note", &prepare_note},
    {"set_planned_at", &set_planned_at},
    {"back_to_prepared", &back_to_prepared},
    {"answer_docs", &answer_docs},
    {"set_answer_docs", &set_answer_docs},
    {"list_todos", &list_todos},
    {"add_todo", &add_todo},
    {"edit_todo", &edit_todo},
    {"set_todo_status", &set_todo_status},
    {"set_todos_status", &set_todos_status},
    {"set_todo_due", &set_todo_due},
    {"set_todos_due", &set_todos_due},
    {"set_todo_owner", &set_todo_owner},
    {"move_todo", &move_todo},
    {"list_todo_events", &list_todo_events},
    {"list_todo_suggestions", &list_todo_suggestions},
    {"accept_todo_suggestion", &accept_todo_suggestion},
    {"dismiss_todo_suggestion", &dismiss_todo_suggestion},
    {"dictation_stats", &dictation_stats},
    {"set_dictation_history", &set_dictation_history},
    {"paste_dictation", &paste_dictation},
    {"copy_unpasted", &copy_unpasted},
    {"open_url", &open_url},
    {"copy_text", &copy_text},
    {"copy_rich", &copy_rich},
    {"share_publish", &share_publish},
    {"share_status", &share_status},
    {"share_revoke", &share_revoke},
    {"set_polish_settings", &set_polish_settings},
    {"set_snippets", &set_snippets},
    {"set_dictation_style", &set_dictation_style},
    {"set_dictation_cues", &set_dictation_cues},
    {"set_headset_mic", &set_headset_mic},
    {"set_dictation_builtin_mic", &set_dictation_builtin_mic},
    {"set_show_bar_always", &set_show_bar_always},
    {"get_dictionary", &get_dictionary},
    {"set_dictionary", &set_dictionary},
    {"add_dictionary_word", &add_dictionary_word},
    {"set_voice_shortcuts", &set_voice_shortcuts},
    {"voice_shortcuts_refused", &voice_shortcuts_refused},
    {"voice_shortcuts_in_force", &voice_shortcuts_in_force},
    {"pause_voice_shortcuts", &pause_voice_shortcuts},
    {"set_answer_shortcuts", &set_answer_shortcuts},
    {"list_dictation_history", &list_dictation_history},
    {"delete_dictation", &delete_dictation},
    {"dictation_purge_count", &dictation_purge_count},
    {"default_excluded_apps", &default_excluded_apps},
    {"kb_list", &kb_list},
    {"kb_delete", &kb_delete},
    {"kb_archive", &kb_archive},
    {"kb_restore", &kb_restore},
    {"kb_search", &kb_search},
    {"answer_question", &answer_question},
    {"ask_meetings_question", &ask_meetings_question},
    {"mic_in_use", &mic_in_use},
    {"dictation_mic_in_use", &dictation_mic_in_use},
    {"set_mic_pick", &set_mic_pick},
    {"capture_live", &capture_live},
    {"mic_permission", &mic_permission},
    {"accessibility_status", &accessibility_status},
    {"desktop_backends", &desktop_backends},
    {"open_notes_mic", &open_notes_mic},
    {"reopen_notes_mic", &reopen_notes_mic},
    {"check_mic", &check_mic},
    {"close_notes_mic", &close_notes_mic},
    {"start_notes_recording", &start_notes_recording},
    {"stop_notes_recording", &stop_notes_recording},
    {"toggle_quick_note", &toggle_quick_note},
    {"discard_quick_note", &discard_quick_note},
    {"pause_notes_recording", &pause_notes_recording},
    {"resume_notes_recording", &resume_notes_recording},
    {"toggle_notes_mic_mute", &toggle_notes_mic_mute},
    {"notes_mic_reopened", &notes_mic_reopened},
    {"keep_notes_recording", &keep_notes_recording},
    {"keep_short_note", &keep_short_note},
    {"live_answers_started", &live_answers_started},
    {"cancel_screen_answer", &cancel_screen_answer},
    {"answer_screen", &answer_screen},
    {"log_notes_start", &log_notes_start},
    {"write_notes_with_cloud", &write_notes_with_cloud},
    {"finalize_note", &finalize_note},
    {"process_queued_notes", &process_queued_notes},
    {"catch_up_note", &catch_up_note},
    {"ask_note", &ask_note},
    {"refresh_todo_focus", &refresh_todo_focus},
    {"rename_note", &rename_note},
    {"save_note_thoughts", &save_note_thoughts},
    {"note_markdown", &note_markdown},
    {"export_note_markdown", &export_note_markdown},
    {"edit_transcript_line", &edit_transcript_line},
    {"add_note_people", &add_note_people},
    {"known_people", &known_people},
    {"get_participants", &get_participants},
    {"rename_speakers", &rename_speakers},
    {"log_question_fired", &log_question_fired},
    {"log_tour_fallback", &log_tour_fallback},
    {"log_shortcut_refused", &log_shortcut_refused},
    {"health_check", &health_check},
    {"ask_mic_permission", &ask_mic_permission},
    {"export_logs", &export_logs},
    {"delete_all", &delete_all},
    {"set_keep_audio", &set_keep_audio},
    {"show_quick_todo", &show_quick_todo},
    {"hide_quick_todo", &hide_quick_todo},
    {"set_stealth", &set_stealth},
    {"capture_screen", &capture_screen},
    {"set_click_through", &set_click_through},
    {"show_call_banner", &show_call_banner},
    {"hide_call_banner", &hide_call_banner},
    {"place_notepad", &place_notepad},
    {"launch_at_login", &launch_at_login},
    {"set_launch_at_login", &set_launch_at_login},
    {"kb_pick", &kb_pick},
    {"kb_import", &kb_import},
    {"set_show_in_dock", &set_show_in_dock},
    {"kb_indexing", &kb_indexing},
    {"warm_questions", &warm_questions},
    {"classify_question", &classify_question},
});

// Length decides first, so names of one length form one unbroken run, which the ranges in
// kFirstOfLength depend on. Bytes decide within a run, so equal names would end up side by side,
// which the duplicate check depends on. For example, "open_url" (8 bytes) sorts before
// "answer_docs" (11 bytes) although 'o' comes after 'a'.
constexpr bool route_order(const Binding &a, const Binding &b) {
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

// Counts through the whole table instead of stopping at the first match, so that a missing name
// (0) and a name bound twice (2) both differ from the 1 that every_name_bound_once asks for.
constexpr int bindings_of(std::string_view name) {
  int bindings = 0;
  for (const Binding &binding : kHandlers)
    bindings += binding.name == name ? 1 : 0;
  return bindings;
}

// Checked by name only: a function's address is not a constant under the sanitizers.
constexpr bool every_name_bound_once() {
  // Going through the catalogue finds names with no handler or with two. It cannot find a binding
  // whose name the catalogue lacks; the size comparison after the loop does that.
  for (const CatalogueEntry &entry : kCommandCatalogue) {
    if (bindings_of(entry.name) != 1) return false;
  }
  // Once each catalogue name has exactly one binding, equal sizes leave no room for a stray one.
  // This counts on the catalogue names being distinct, which names_unique_and_in_bounds asserts
  // further down.
  return kHandlers.size() == kCommandCatalogue.size();
}
// The catalogue and kHandlers have to change together: adding, renaming or removing a command in
// just one of them stops the build here.
static_assert(every_name_bound_once(), "every catalogue name needs exactly one handler");

// A linear search for each entry makes building the table quadratic, but kRoutes is a constant, so
// that cost falls on the build and not on a dispatched call.
constexpr CommandHandler handler_for(const CatalogueEntry &entry) {
  for (const Binding &binding : kHandlers) {
    // The first match is also the only one, because the assertion above has already ruled out a
    // second binding of the same name.
    if (binding.name == entry.name) return binding.handler;
  }
  return nullptr; // not reached: every_name_bound_once holds
}

// Joins the two tables: the name comes from the catalogue, the handler from kHandlers, and the
// result is sorted for lookup. Handler addresses are copied along but never compared, so the sort
// depends on names alone.
constexpr auto build_routes() {
  std::array<Binding, kCommandCatalogue.size()> routes{};
  for (std::size_t i = 0; i < kCommandCatalogue.size(); ++i) {
    routes[i] = {kCommandCatalogue[i].name, handler_for(kCommandCatalogue[i])};
  }
  // std::sort may reorder elements that compare equal, but two routes tie only when their names
  // are identical, and the uniqueness assertion refuses that.
  std::sort(routes.begin(), routes.end(), route_order);
  return routes;
}

// Being constexpr, the table is finished before the program starts and cannot change afterwards,
// so lookups need neither set-up nor a lock.
constexpr auto kRoutes = build_routes();

// First route of each name length; routes of length n are [kFirst[n], kFirst[n + 1]).
constexpr auto build_first_of_length() {
  // The two extra slots are for length 0 and for the end mark of the longest names: route() reads
  // slot n + 1 as the end of length n. With a longest name of 25 bytes the slots run from 0 to 26,
  // which makes 27.
  std::array<std::size_t, kLongestCommandName + 2> first{};
  for (std::size_t length = 0; length < first.size(); ++length) {
    std::size_t i = 0;
    // Counts the routes shorter than this length; because kRoutes is sorted by length, that count
    // is also the index of the first route at least this long. The two 7-byte names, kb_list and
    // kb_pick, take routes 0 and 1, so first[7] is 0 and first[8] is 2. For the last slot the loop
    // runs off the end and stores kRoutes.size(), which closes the range of the longest names.
    while (i < kRoutes.size() && kRoutes[i].name.size() < length)
      ++i;
    first[length] = i;
  }
  return first;
}

// Derived from kRoutes, so it has to be defined after it and follows any change in the catalogue
// without editing.
constexpr auto kFirstOfLength = build_first_of_length();

// Checks the finished table for what route() takes for granted: each name passes its length guard,
// and at most one route can match a given name.
constexpr bool names_unique_and_in_bounds() {
  for (std::size_t i = 0; i < kRoutes.size(); ++i) {
    std::size_t length = kRoutes[i].name.size();
    // A catalogue name outside these limits would be turned away by the guard in route() and could
    // never be dispatched, so the build stops instead.
    if (length < kShortestCommandName || length > kLongestCommandName) return false;
    // Comparing neighbours is enough, since sorting has put equal names next to each other. The i
    // > 0 test keeps the first route from looking before the start of the array.
    if (i > 0 && kRoutes[i - 1].name == kRoutes[i].name) return false;
  }
  return true;
}
// The check uses the constants, while the 7 and the 25 in the message are typed by hand; when the
// shortest or longest name changes, the text has to be changed with it.
static_assert(names_unique_and_in_bounds(), "catalogue names are unique, 7 to 25 bytes");

// Finds the handler for an exact name, or null. The lookup is a scan over the few names of equal
// length, so its cost follows the size of that group and not the size of the catalogue.
CommandHandler route(std::string_view name) {
  // The upper limit protects the table access below: a 26-byte name would read slot 27 of an array
  // whose last slot is 26. The lower limit only saves work, since the range of a shorter length is
  // empty anyway.
  if (name.size() < kShortestCommandName || name.size() > kLongestCommandName) return nullptr;
  // For "get_note" the length is 8, so the scan covers routes 2 to 7 and meets add_todo, ask_note
  // and then the match. A length that no command uses has equal bounds, and the loop body does not
  // run.
  for (std::size_t i = kFirstOfLength[name.size()]; i < kFirstOfLength[name.size() + 1]; ++i) {
    // The comparison is byte for byte, so a name in different case or with a blank at the end is
    // not found.
    if (kRoutes[i].name == name) return kRoutes[i].handler;
  }
  return nullptr;
}

} // namespace

// Takes the call by value, so ownership ends here on both paths: the call is either moved into a
// handler or destroyed on return. A caller that wants to answer an unknown name has to share the
// reply handle before the call.
bool dispatch_command(CommandCall call) {
  CommandHandler handler = route(call.name);
  if (handler == nullptr) return false; // the call is released here, unanswered
  // The lookup result is a plain function pointer that does not refer to call.name, so the call
  // can be moved away once the handler is known.
  handler(std::move(call));
  return true;
}

} // namespace tessaly::commands
