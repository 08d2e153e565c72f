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
    "set_stealth",
    "set_click_through",
    "launch_at_login",
    "set_launch_at_login",
    "set_show_in_dock",
    "place_notepad",
    "show_quick_todo",
    "hide_quick_todo",
    // Links and clipboard
    "open_url",
    "copy_text",
    "copy_rich",
    // Notes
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
    "paste_dictation",
    "copy_unpasted",
    "set_dictation_history",
    "set_dictation_style",
    "set_dictation_cues",
    "set_polish_settings",
    "set_snippets",
    "set_show_bar_always",
    "set_headset_mic",
    "set_dictation_builtin_mic",
    "get_dictionary",
    "set_dictionary",
    "add_dictionary_word",
    "set_voice_shortcuts",
    "voice_shortcuts_refused",
    "set_answer_shortcuts",
});

std::string pending_answer_text(std::string_view name);

} // namespace tessaly::commands
