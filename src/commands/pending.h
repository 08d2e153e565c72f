// The commands whose bodies belong to subsystems that have not landed yet. Each still
// dispatches with its kind (a task answers from the runtime) and answers
// "{name} is not available yet". This list is the one place to see what is left: when a body
// lands, its name moves from here to the handler table of the dispatcher.
#pragma once

#include <array>
#include <string_view>

namespace tessaly::commands {

inline constexpr auto kPendingCommands = std::to_array<std::string_view>({
    // Feedback, logs and diagnostics
    "send_feedback",
    "log_tour_fallback",
    "log_shortcut_refused",
    "log_question_fired",
    "log_notes_start",
    "export_logs",
    // Updates and local data
    "download_update",
    "install_downloaded_update",
    "restart_app",
    "delete_all",
    "set_keep_audio",
    // System status and permissions
    "health_check",
    "ask_mic_permission",
    // Windows, tray and shell
    "show_call_banner",
    "hide_call_banner",
    "place_notepad",
    // Links and clipboard
    "open_url",
    "copy_text",
    "copy_rich",
    // Recording
    "start_notes_recording",
    "stop_notes_recording",
    "pause_notes_recording",
    "resume_notes_recording",
    "keep_notes_recording",
    "keep_short_note",
    "toggle_notes_mic_mute",
    "notes_mic_reopened",
    "toggle_quick_note",
    "live_answers_started",
    "cancel_screen_answer",
    // Notes
    "delete_note",
    "search_everything",
    "prepare_note",
    "set_planned_at",
    "back_to_prepared",
    "answer_docs",
    "set_answer_docs",
    "catch_up_note",
    "ask_note",
    // People and transcript
    "edit_transcript_line",
    // Sharing
    "share_publish",
    "share_status",
    "share_revoke",
    // Projects
    "add_project_document",
    // To-dos
    "refresh_todo_focus",
    // Knowledge base
    "kb_list",
    "kb_search",
    "kb_pick",
    "kb_import",
    "kb_indexing",
    "kb_archive",
    "kb_restore",
    "kb_delete",
    // Answers during and about meetings
    "warm_questions",
    "classify_question",
    "answer_question",
    "ask_meetings_question",
    "answer_screen",
    "list_answers",
    "capture_screen",
    // Dictation
    "add_dictionary_word",
});

std::string pending_answer_text(std::string_view name);

} // namespace tessaly::commands
