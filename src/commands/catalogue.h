// The catalogue of front-end commands: every name the front end may call, with the way it
// runs. It is fixed at build time and is the one list the dispatcher routes by; the window
// permission table is checked against it, so a command added here must be granted there.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessaly::commands {

enum class CommandKind {
  AtOnce,             // its own handler answers on the calling thread
  Task,               // its own handler moves the call into a task on the runtime
  AtOnceInDispatcher, // answered on the calling thread by an arm of the dispatcher
  TaskInDispatcher,   // the dispatcher itself starts the task
};

std::string_view to_string(CommandKind kind);

// True for the kinds whose answer comes from a runtime task, after the dispatcher returns.
constexpr bool runs_as_task(CommandKind kind) {
  return kind == CommandKind::Task || kind == CommandKind::TaskInDispatcher;
}

struct CatalogueEntry {
  std::string_view name;
  CommandKind kind;
};

inline constexpr std::size_t kShortestCommandName = 7;
inline constexpr std::size_t kLongestCommandName = 25;

// Grouped by family for the reader; the dispatcher knows only the names.
inline constexpr std::array<CatalogueEntry, 178> kCommandCatalogue{{
    // Sign-in and account
    {"send_sign_in_code", CommandKind::Task},
    {"verify_sign_in_code", CommandKind::Task},
    {"resend_sign_in_code", CommandKind::Task},
    {"sign_in_code_length", CommandKind::Task},
    {"clipboard_sign_in_code", CommandKind::Task},
    {"start_login", CommandKind::Task},
    {"sign_out", CommandKind::TaskInDispatcher},
    {"get_auth_state", CommandKind::TaskInDispatcher},
    {"delete_account", CommandKind::Task},
    {"send_work_email_code", CommandKind::Task},
    {"verify_work_email", CommandKind::Task},
    // Cloud switch
    {"get_cloud_enabled", CommandKind::AtOnce},
    {"set_cloud_enabled", CommandKind::AtOnce},
    // Feedback, logs and diagnostics
    {"send_feedback", CommandKind::Task},
    {"feedback_mail", CommandKind::AtOnceInDispatcher},
    {"log_tour_fallback", CommandKind::AtOnce},
    {"log_shortcut_refused", CommandKind::AtOnce},
    {"log_question_fired", CommandKind::AtOnce},
    {"log_startup", CommandKind::AtOnce},
    {"log_notes_start", CommandKind::AtOnce},
    {"export_logs", CommandKind::AtOnce},
    {"take_launch_metrics", CommandKind::Task},
    {"stores_in_memory", CommandKind::Task},
    // Updates and local data
    {"download_update", CommandKind::TaskInDispatcher},
    {"install_downloaded_update", CommandKind::TaskInDispatcher},
    {"restart_app", CommandKind::AtOnce},
    {"quit_app", CommandKind::AtOnce},
    {"delete_all", CommandKind::AtOnce},
    {"set_keep_audio", CommandKind::AtOnce},
    // System status and permissions
    {"health_check", CommandKind::TaskInDispatcher},
    {"ask_mic_permission", CommandKind::TaskInDispatcher},
    {"screen_recording_status", CommandKind::AtOnceInDispatcher},
    {"mic_permission", CommandKind::AtOnce},
    {"accessibility_status", CommandKind::AtOnce},
    {"desktop_backends", CommandKind::AtOnce},
    {"capture_live", CommandKind::AtOnce},
    {"notification_status", CommandKind::Task},
    // Windows, tray and shell
    {"show_call_banner", CommandKind::Task},
    {"hide_call_banner", CommandKind::AtOnce},
    {"set_stealth", CommandKind::AtOnce},
    {"set_click_through", CommandKind::AtOnce},
    {"launch_at_login", CommandKind::AtOnce},
    {"set_launch_at_login", CommandKind::AtOnce},
    {"set_show_in_dock", CommandKind::AtOnce},
    {"set_tray_visible", CommandKind::AtOnceInDispatcher},
    {"open_login_items", CommandKind::AtOnce},
    {"place_notepad", CommandKind::Task},
    {"show_quick_todo", CommandKind::Task},
    {"hide_quick_todo", CommandKind::AtOnce},
    // Links and clipboard
    {"open_url", CommandKind::Task},
    {"copy_text", CommandKind::AtOnce},
    {"copy_rich", CommandKind::AtOnce},
    // Recording
    {"start_notes_recording", CommandKind::Task},
    {"stop_notes_recording", CommandKind::Task},
    {"pause_notes_recording", CommandKind::AtOnce},
    {"resume_notes_recording", CommandKind::AtOnce},
    {"keep_notes_recording", CommandKind::AtOnce},
    {"keep_short_note", CommandKind::AtOnce},
    {"toggle_notes_mic_mute", CommandKind::AtOnce},
    {"notes_mic_reopened", CommandKind::AtOnce},
    {"bookmark_notes_recording", CommandKind::AtOnceInDispatcher},
    {"toggle_quick_note", CommandKind::Task},
    {"discard_quick_note", CommandKind::AtOnce},
    {"open_notes_mic", CommandKind::Task},
    {"reopen_notes_mic", CommandKind::Task},
    {"close_notes_mic", CommandKind::AtOnce},
    {"check_mic", CommandKind::Task},
    {"live_answers_started", CommandKind::AtOnce},
    {"cancel_screen_answer", CommandKind::AtOnce},
    // Notes
    {"list_notes", CommandKind::Task},
    {"get_note", CommandKind::Task},
    {"delete_note", CommandKind::Task},
    {"search_everything", CommandKind::Task},
    {"rename_note", CommandKind::AtOnce},
    {"save_note_thoughts", CommandKind::AtOnce},
    {"note_markdown", CommandKind::Task},
    {"export_note_markdown", CommandKind::Task},
    {"prepare_note", CommandKind::AtOnce},
    {"set_planned_at", CommandKind::AtOnce},
    {"back_to_prepared", CommandKind::AtOnce},
    {"answer_docs", CommandKind::AtOnce},
    {"set_answer_docs", CommandKind::AtOnce},
    {"write_notes_with_cloud", CommandKind::Task},
    {"finalize_note", CommandKind::Task},
    {"process_queued_notes", CommandKind::Task},
    {"catch_up_note", CommandKind::Task},
    {"ask_note", CommandKind::Task},
    // People and transcript
    {"get_participants", CommandKind::AtOnce},
    {"add_note_people", CommandKind::AtOnce},
    {"known_people", CommandKind::AtOnce},
    {"rename_speakers", CommandKind::AtOnce},
    {"edit_transcript_line", CommandKind::AtOnce},
    // Sharing
    {"share_publish", CommandKind::Task},
    {"share_status", CommandKind::Task},
    {"share_revoke", CommandKind::Task},
    // Projects
    {"list_projects", CommandKind::AtOnce},
    {"create_project", CommandKind::AtOnce},
    {"rename_project", CommandKind::AtOnce},
    {"set_project_brief", CommandKind::AtOnce},
    {"archive_project", CommandKind::AtOnce},
    {"restore_project", CommandKind::AtOnce},
    {"delete_project", CommandKind::AtOnce},
    {"project_notes", CommandKind::AtOnce},
    {"note_projects", CommandKind::AtOnce},
    {"set_note_projects", CommandKind::AtOnce},
    {"project_documents", CommandKind::AtOnce},
    {"add_project_document", CommandKind::AtOnce},
    {"remove_project_document", CommandKind::AtOnce},
    // To-dos
    {"list_todos", CommandKind::AtOnce},
    {"add_todo", CommandKind::AtOnce},
    {"edit_todo", CommandKind::AtOnce},
    {"set_todo_status", CommandKind::AtOnce},
    {"set_todo_due", CommandKind::AtOnce},
    {"set_todo_owner", CommandKind::AtOnce},
    {"set_todos_status", CommandKind::AtOnce},
    {"set_todos_due", CommandKind::AtOnce},
    {"move_todo", CommandKind::AtOnce},
    {"list_todo_events", CommandKind::AtOnce},
    {"list_todo_suggestions", CommandKind::AtOnce},
    {"accept_todo_suggestion", CommandKind::AtOnce},
    {"dismiss_todo_suggestion", CommandKind::AtOnce},
    {"refresh_todo_focus", CommandKind::Task},
    {"send_test_digest", CommandKind::Task},
    {"allow_todo_digest", CommandKind::AtOnce},
    // Knowledge base
    {"kb_list", CommandKind::Task},
    {"kb_search", CommandKind::Task},
    {"kb_pick", CommandKind::TaskInDispatcher},
    {"kb_import", CommandKind::AtOnce},
    {"kb_indexing", CommandKind::AtOnce},
    {"kb_archive", CommandKind::AtOnce},
    {"kb_restore", CommandKind::AtOnce},
    {"kb_delete", CommandKind::AtOnce},
    // Answers during and about meetings
    {"warm_questions", CommandKind::Task},
    {"classify_question", CommandKind::Task},
    {"answer_question", CommandKind::Task},
    {"ask_meetings_question", CommandKind::Task},
    {"answer_screen", CommandKind::Task},
    {"list_answers", CommandKind::AtOnce},
    {"capture_screen", CommandKind::Task},
    // Dictation
    {"paste_dictation", CommandKind::AtOnce},
    {"copy_unpasted", CommandKind::AtOnce},
    {"list_dictation_history", CommandKind::AtOnce},
    {"delete_dictation", CommandKind::AtOnce},
    {"dictation_purge_count", CommandKind::AtOnce},
    {"default_excluded_apps", CommandKind::AtOnce},
    {"dictation_stats", CommandKind::AtOnce},
    {"set_dictation_history", CommandKind::AtOnce},
    {"set_dictation_style", CommandKind::AtOnce},
    {"set_dictation_cues", CommandKind::AtOnce},
    {"set_polish_settings", CommandKind::AtOnce},
    {"set_snippets", CommandKind::AtOnce},
    {"set_show_bar_always", CommandKind::AtOnce},
    {"set_headset_mic", CommandKind::AtOnce},
    {"set_dictation_builtin_mic", CommandKind::AtOnce},
    {"get_dictionary", CommandKind::AtOnce},
    {"set_dictionary", CommandKind::AtOnce},
    {"add_dictionary_word", CommandKind::AtOnce},
    {"set_voice_shortcuts", CommandKind::AtOnce},
    {"voice_shortcuts_refused", CommandKind::AtOnce},
    {"voice_shortcuts_in_force", CommandKind::AtOnce},
    {"pause_voice_shortcuts", CommandKind::AtOnceInDispatcher},
    {"set_answer_shortcuts", CommandKind::AtOnce},
    {"set_try_it", CommandKind::AtOnceInDispatcher},
    // Voice models and language
    {"get_voice_status", CommandKind::AtOnce},
    {"get_voice_progress", CommandKind::AtOnce},
    {"get_voice_failure", CommandKind::AtOnce},
    {"retry_voice_setup", CommandKind::AtOnce},
    {"set_voice_language", CommandKind::AtOnce},
    {"set_stt_flag", CommandKind::AtOnce},
    // Microphones
    {"list_mics", CommandKind::AtOnceInDispatcher},
    {"set_mic_pick", CommandKind::AtOnce},
    {"mic_in_use", CommandKind::AtOnce},
    {"dictation_mic_in_use", CommandKind::AtOnce},
    // AI applications
    {"ai_apps_status", CommandKind::Task},
    {"ai_apps_snippet", CommandKind::AtOnce},
    {"ai_app_add", CommandKind::AtOnce},
    {"ai_app_install", CommandKind::AtOnce},
    {"ai_app_remove", CommandKind::AtOnce},
}};

// The whole catalogue, in the order above.
std::span<const CatalogueEntry> command_catalogue();

// The entry of a name, matched exactly; nothing for a name outside the catalogue.
std::optional<CatalogueEntry> find_command(std::string_view name);

// How another list of command names (the window permission table's) differs from the
// catalogue: catalogue names it lacks, and names it has that the catalogue does not.
struct CatalogueDifference {
  std::vector<std::string_view> missing;
  std::vector<std::string_view> extra;
  bool empty() const { return missing.empty() && extra.empty(); }
};

CatalogueDifference compare_with_catalogue(std::span<const std::string_view> names);

} // namespace tessaly::commands
