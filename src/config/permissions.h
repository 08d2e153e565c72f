// The permission catalogue: for every command that a page may call, one permission that allows
// it and one that denies it, grouped by owner. The application's own group ("__app-acl__")
// covers the commands the dispatcher handles; the shell's groups cover its built-in commands
// and plugins. The catalogue grants nothing itself: the window table (window_table.h) decides
// which window holds which permission.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::config {

// Every command the front end calls by its bare name, in byte order. The dispatcher's
// catalogue must name exactly these.
inline constexpr std::array<std::string_view, 178> kAppCommands = {
    "accept_todo_suggestion",
    "accessibility_status",
    "add_dictionary_word",
    "add_note_people",
    "add_project_document",
    "add_todo",
    "ai_app_add",
    "ai_app_install",
    "ai_app_remove",
    "ai_apps_snippet",
    "ai_apps_status",
    "allow_todo_digest",
    "answer_docs",
    "answer_question",
    "answer_screen",
    "archive_project",
    "ask_meetings_question",
    "ask_mic_permission",
    "ask_note",
    "back_to_prepared",
    "bookmark_notes_recording",
    "cancel_screen_answer",
    "capture_live",
    "capture_screen",
    "catch_up_note",
    "check_mic",
    "classify_question",
    "clipboard_sign_in_code",
    "close_notes_mic",
    "copy_rich",
    "copy_text",
    "copy_unpasted",
    "create_project",
    "default_excluded_apps",
    "delete_account",
    "delete_all",
    "delete_dictation",
    "delete_note",
    "delete_project",
    "desktop_backends",
    "dictation_mic_in_use",
    "dictation_purge_count",
    "dictation_stats",
    "discard_quick_note",
    "dismiss_todo_suggestion",
    "download_update",
    "edit_todo",
    "edit_transcript_line",
    "export_logs",
    "export_note_markdown",
    "feedback_mail",
    "finalize_note",
    "get_auth_state",
    "get_cloud_enabled",
    "get_dictionary",
    "get_note",
    "get_participants",
    "get_voice_failure",
    "get_voice_progress",
    "get_voice_status",
    "health_check",
    "hide_call_banner",
    "hide_quick_todo",
    "install_downloaded_update",
    "kb_archive",
    "kb_delete",
    "kb_import",
    "kb_indexing",
    "kb_list",
    "kb_pick",
    "kb_restore",
    "kb_search",
    "keep_notes_recording",
    "keep_short_note",
    "known_people",
    "launch_at_login",
    "list_answers",
    "list_dictation_history",
    "list_mics",
    "list_notes",
    "list_projects",
    "list_todo_events",
    "list_todo_suggestions",
    "list_todos",
    "live_answers_started",
    "log_notes_start",
    "log_question_fired",
    "log_shortcut_refused",
    "log_startup",
    "log_tour_fallback",
    "mic_in_use",
    "mic_permission",
    "move_todo",
    "note_markdown",
    "note_projects",
    "notes_mic_reopened",
    "notification_status",
    "open_login_items",
    "open_notes_mic",
    "open_url",
    "paste_dictation",
    "pause_notes_recording",
    "pause_voice_shortcuts",
    "place_notepad",
    "prepare_note",
    "process_queued_notes",
    "project_documents",
    "project_notes",
    "quit_app",
    "refresh_todo_focus",
    "remove_project_document",
    "rename_note",
    "rename_project",
    "rename_speakers",
    "reopen_notes_mic",
    "resend_sign_in_code",
    "restart_app",
    "restore_project",
    "resume_notes_recording",
    "retry_voice_setup",
    "save_note_thoughts",
    "screen_recording_status",
    "search_everything",
    "send_feedback",
    "send_sign_in_code",
    "send_test_digest",
    "send_work_email_code",
    "set_answer_docs",
    "set_answer_shortcuts",
    "set_click_through",
    "set_cloud_enabled",
    "set_dictation_builtin_mic",
    "set_dictation_cues",
    "set_dictation_history",
    "set_dictation_style",
    "set_dictionary",
    "set_headset_mic",
    "set_keep_audio",
    "set_launch_at_login",
    "set_mic_pick",
    "set_note_projects",
    "set_planned_at",
    "set_polish_settings",
    "set_project_brief",
    "set_show_bar_always",
    "set_show_in_dock",
    "set_snippets",
    "set_stealth",
    "set_stt_flag",
    "set_todo_due",
    "set_todo_owner",
    "set_todo_status",
    "set_todos_due",
    "set_todos_status",
    "set_tray_visible",
    "set_try_it",
    "set_voice_language",
    "set_voice_shortcuts",
    "share_publish",
    "share_revoke",
    "share_status",
    "show_call_banner",
    "show_quick_todo",
    "sign_in_code_length",
    "sign_out",
    "start_login",
    "start_notes_recording",
    "stop_notes_recording",
    "stores_in_memory",
    "take_launch_metrics",
    "toggle_notes_mic_mute",
    "toggle_quick_note",
    "verify_sign_in_code",
    "verify_work_email",
    "voice_shortcuts_in_force",
    "voice_shortcuts_refused",
    "warm_questions",
    "write_notes_with_cloud",
};

// A reference without any colon is looked up under this key, and call_name adds no "plugin:" part
// for it. Both sides compare against this constant, so the two rules stay in step.
inline constexpr std::string_view kAppGroupKey = "__app-acl__";

// Each list is optional, so a list that was not given can be told apart from one that is given but
// empty.
struct CommandScope {
  std::optional<std::vector<nlohmann::json>> allow;
  std::optional<std::vector<nlohmann::json>> deny;
};

// One named permission. It ties an identifier, the name that capabilities and sets use, to the
// commands it opens or closes. The builders fill either allowed or denied, not both.
struct CommandPermission {
  // Equal to the key under which the permission sits in its group's map, for example
  // "allow-set-size". Keep the two the same, since lookups go by the key alone.
  std::string identifier;
  // Command names in underscore spelling without group or "plugin:" part. Each one becomes a
  // separate entry in the window table, keyed by call_name. The command need not resemble the
  // identifier: the dialog group's "allow-ask" holds "message".
  std::vector<std::string> allowed;
  // Same spelling as allowed. The "deny-" permissions fill this list and leave allowed empty.
  std::vector<std::string> denied;
  std::optional<std::string> description;
  CommandScope scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

// A named list of references to permissions or to further sets. It holds names, not the
// permissions themselves, so a misspelt member shows up only when a capability that uses the set
// is resolved.
struct PermissionSet {
  std::string identifier;
  std::string description;
  // A member without a colon belongs to the group that owns the set; one with a colon is a full
  // reference. In "store" the member "allow-get" means "store:allow-get", whereas
  // "core:event:default" inside "core" is used as it stands.
  std::vector<std::string> permissions;
};

// Everything one owner offers. The group does not store its own key, so functions that need it,
// such as call_name, take it as a separate argument.
struct PermissionGroup {
  // Unset and empty behave differently: a reference to the default set of a group without one is
  // an error, while an empty set resolves to no grants.
  std::optional<PermissionSet> default_set;
  // Keyed by identifier, for example "deny-set-size". The word "default" must not be used as a key
  // here, because the resolver takes it as the default set before it looks in this map.
  std::map<std::string, CommandPermission> permissions;
  std::map<std::string, PermissionSet> permission_sets;
  std::optional<nlohmann::json> global_scope_schema;
};

// Ordered by the bytes of the group key.
using PermissionCatalogue = std::map<std::string, PermissionGroup>;

// "set_dictation_builtin_mic" -> "set-dictation-builtin-mic".
std::string permission_suffix(std::string_view command);

// Derived entirely from kAppCommands, so adding a name there creates its two permissions. The
// array's size is written out by hand: an extra name without raising it fails to compile, but a
// removed name without lowering it leaves an empty view at the end, which would produce a
// permission called just "allow-".
PermissionGroup app_permission_group();
// Builds a fresh catalogue on each call and returns it by value, so the caller owns it and may
// keep or change it freely. Resolving capabilities against it needs every group they mention to be
// present.
PermissionCatalogue permission_catalogue();

// The call name of a group's command: bare for the application's group, else
// "plugin:{short name}|{command}" with "core:" dropped from the key.
std::string call_name(std::string_view group_key, std::string_view command);

} // namespace tessaly::config
