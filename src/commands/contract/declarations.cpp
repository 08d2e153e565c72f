// The declarations themselves, read from the handlers' arguments and from the JSON the stores
// and handlers write. The commands stand in the catalogue's order, and the build refuses a list
// that differs from the catalogue's names, so a new command cannot go undeclared.
#include "src/commands/catalogue.h"
#include "src/commands/contract/contract.h"

#include <array>

namespace tessaly::commands::contract {

namespace {

// The text of a type is plain data to the compiler. It is parsed on first use in contract.cpp, and
// one entry that fails to parse, or that uses an undeclared name, makes check_declarations fail,
// and with it check_answer, check_event and write_typescript. Entries may refer to later ones, as
// MeetingsAnswer does to KnowledgeHit, because names are looked up after the whole table is read.
// Keep names unique: the map keeps the first of two equal names, while the writer would export
// both. NoticeKind is added by read_all, so it must not stand here. Note repeats NoteSummary's ten
// members, so change them together.
constexpr std::array kNamedShapes = std::to_array<NamedShape>({
    // The kinds of a refusal the user can act on (src/common/result.h names them); a kinded
    // refusal reaches the page as { kind, message }, any other as its text.
    {"RefusalKind",
     "\"signed-out\" | \"offline\" | \"download-host\" | \"browser\" | \"mail-program\" | "
     "\"model-check\" | \"disk-full\""},
    {"Refusal", "string | { kind: RefusalKind; message: string }"},
    {"ActionItem", "{ text: string; owner: string; due?: string; at_ms?: integer }"},
    {"NoteSummary", "{ id: integer; title: string; type: string | null; started_at: integer; "
                    "duration_s: number; status: string; summary: string[]; "
                    "action_items: ActionItem[]; speakers: integer; planned_at: integer | null }"},
    {"Segment", "{ id: integer; stream: string; start_ms: integer; end_ms: integer; text: string; "
                "speaker: integer | null; name: string | null; suggestion: string | null }"},
    {"Section", "{ heading: string; bullets: { text: string; sub: string[] }[] }"},
    {"NoteOutput", "{ title: string; type: string; summary: string[]; decisions: string[]; "
                   "action_items: ActionItem[]; open_questions: string[]; "
                   "highlights: { at_ms: integer; text: string }[]; overview?: string; "
                   "sections?: Section[] }"},
    {"Participant", "{ name: string; origin: string; spoke: boolean; me: boolean }"},
    {"Bookmark", "{ at_ms: integer; label: string | null }"},
    // A note's summary members, then the rest of the note.
    {"Note", "{ id: integer; title: string; type: string | null; started_at: integer; "
             "duration_s: number; status: string; summary: string[]; action_items: ActionItem[]; "
             "speakers: integer; planned_at: integer | null; cleanup_mode: string | null; "
             "cleanup_blocked: string | null; segments: Segment[]; notes: NoteOutput | null; "
             "thoughts: string | null; participants: Participant[]; bookmarks: Bookmark[] }"},
    {"Todo", "{ id: integer; note_id: integer | null; note_title: string | null; "
             "note_started_at: integer | null; source_index: integer | null; text: string; "
             "owner: string; due_date: string | null; due_text: string | null; "
             "at_ms: integer | null; notes: string; status: string; position: number; "
             "origin: string; created_at: integer; completed_at: integer | null; "
             "people: string[] }"},
    {"TodoSuggestion", "{ id: integer; todo_id: integer; kind: \"done\" | \"due\" | \"focus\"; "
                       "reason: string; source_note_id: integer | null; "
                       "source_note_title: string | null; source_note_started_at: integer | null; "
                       "at_ms: integer | null; created_at: integer; due_date: string | null }"},
    {"TodoEvent", "{ at: integer; actor: string; kind: string; detail: Record<string, unknown> | "
                  "null }"},
    {"Project", "{ id: integer; name: string; brief: string | null; created_at: integer; "
                "archived_at: integer | null; meetings: integer; documents: integer }"},
    {"AnalyticsEvent", "{ name: string; props: Record<string, unknown> }"},
    {"AuthUser", "{ userId: string; email: string; name: string }"},
    {"AuthAnswer", "{ authenticated: boolean; user?: AuthUser; emailAccount?: boolean }"},
    // The passages the answer drew on, as the knowledge search writes them.
    {"MeetingsAnswer", "{ answer: string; sources: KnowledgeHit[] }"},
    {"StoredAnswer", "{ asked_ms: integer; speaker: string; question: string; answer: string; "
                     "sources: { source: string; page: integer | null }[]; mode: string }"},
    {"NoteAnswer", "{ answer: string; todos: integer[] }"},
    {"AnswerMode", "\"knowledge_ai\" | \"ai_only\" | \"last_60s\""},
    {"Verdict", "{ question: boolean; asks: number; kind: string; same?: number }"},
    {"AnswerShortcuts", "{ prevPage: string; nextPage: string; pinAnswer: string; "
                        "regenerateAnswer: string; captureScreen: string }"},
    {"FiredQuestion", "{ end_ms: integer; fired_ms: integer; wait_ms: integer; "
                      "held_by: \"own verdict\" | \"partial hold\" | \"cooldown\" | null; "
                      "held_ms: integer; jev: boolean; again: boolean }"},
    {"DictationRow", "{ id: integer; at: integer; text: string; appName: string | null; "
                     "words: integer; heard: string | null }"},
    {"DictationStats",
     "{ totalWords: integer; wpm: number; streakDays: integer; savedMs: integer }"},
    {"KnowledgeDocument", "{ id: integer; name: string; status: \"indexing\" | \"ready\" | "
                          "\"failed\" | \"archived\"; error: string | null; addedAt: integer; "
                          "passages: integer }"},
    {"KnowledgeHit", "{ id: integer; source: string; text: string; section: string | null; "
                     "page: integer | null; score: number; noteId: integer | null; "
                     "startMs: integer | null }"},
    // A meeting found by its title or summary, with its best passage when one matched.
    {"MeetingHit", "{ noteId: integer; title: string; startedAt: integer; "
                   "startMs: integer | null; text: string | null }"},
    // Paged, the number of hits of every group beside the page.
    {"Found", "{ meetings: MeetingHit[]; documents: KnowledgeHit[]; todos: Todo[]; "
              "dictations: DictationRow[]; totals?: FoundTotals }"},
    {"FoundTotals", "{ meetings: integer; documents: integer; todos: integer; "
                    "dictations: integer }"},
    {"FoundGroup", "\"meetings\" | \"documents\" | \"todos\" | \"dictations\""},
    {"AiApp", "{ app: string; name: string; installed: boolean; added: boolean; "
              "extension: boolean; path: string }"},
    {"AiAppAdded", "{ path: string; entry: string; backup: string | null }"},
    {"Mic", "{ name: string; transport: string; default: boolean }"},
    {"ShareInfo", "{ url: string; views: integer | null }"},
    {"ShareDraft", "{ title: string; date: string; notes: string; name: string }"},
    {"UpdateInfo", "{ version: string; body: string | null; date: string | null }"},
    {"VoiceShortcuts", "{ dictate: string; pasteLast: string; polish: string; "
                       "polishSelection: string }"},
    {"Snippet", "{ trigger: string; text: string }"},
    {"NotepadPlace", "{ x: number; y: number; width: number; height: number }"},
    {"DesktopBackends", "{ session: string; shortcuts: string; paste: string; "
                        "bound: { accelerator: string; keys: string }[]; clickThrough: boolean }"},
    {"HealthCheck", "{ systemAudioOk: boolean; systemAudioVerified: boolean; "
                    "systemAudioPermission: string }"},
    {"RecordingStatus", "{ ms: integer; paused: boolean; mic_muted: boolean; mic: number; "
                        "system: number; catching_up: boolean; countdown: integer | null; "
                        "limit_warning: integer | null; undo: boolean; extend: boolean; "
                        "them_silent: boolean; mic_dead: \"silent\" | \"still\" | null; "
                        "save_failures: integer; transcribe_panics: integer; "
                        "zoom_access: boolean; people: string[] }"},
    {"TranscriptLine", "{ id: integer; note_id: integer; stream: string; start_ms: integer; "
                       "end_ms: integer; text: string; confidence: number }"},
    {"TranscriptPartial", "{ note_id: integer; stream: string; start_ms: integer; text: string }"},
});

// No arguments.
constexpr std::string_view kNone = "{}";

// Each entry gives the name, the type of the arguments and the type of the answer. The arguments
// must be an object type, hence kNone for a call without any; read_all records a fault for
// anything else. Values are checked only against the answer; the arguments serve the generated
// Commands interface. Names are written there without quotes, so they must be plain identifiers.
// Types can be looser than they look: (integer | string)[][] accepts the row [3, "Ann"] and also
// ["Ann", 3], and an answer of "string" that carries JSON text is checked as a string, not for
// what is inside.
constexpr std::array kCommandShapes = std::to_array<CommandShape>({
    // Sign-in and account
    {"send_sign_in_code", "{ email: string }", "null"},
    // The signed-in user as JSON text.
    {"verify_sign_in_code", "{ code: string }", "string"},
    {"resend_sign_in_code", kNone, "null"},
    {"sign_in_code_length", kNone, "integer | null"},
    {"clipboard_sign_in_code", kNone, "string | null"},
    {"start_login", kNone, "null"},
    {"sign_out", kNone, "null"},
    // The account's state as JSON text of an AuthAnswer.
    {"get_auth_state", kNone, "string"},
    {"delete_account", kNone, "null"},
    // The cloud's own reply, handed on as it came.
    {"send_work_email_code", "{ email: string }", "unknown"},
    {"verify_work_email", "{ code: string }", "unknown"},
    // Cloud switch
    {"get_cloud_enabled", kNone, "boolean"},
    {"set_cloud_enabled", "{ enabled: boolean }", "null"},
    // Feedback, logs and diagnostics
    {"send_feedback", "{ text: string }", "null"},
    {"feedback_mail", kNone, "string"},
    {"log_tour_fallback", "{ target: string }", "null"},
    {"log_shortcut_refused", "{ action: string; key: string; error: string }", "null"},
    {"log_question_fired", "{ fired: FiredQuestion }", "null"},
    {"log_startup", "{ step: string; ms: integer }", "null"},
    {"log_notes_start", "{ total: integer; mic: integer; engine: integer; window: integer }",
     "null"},
    {"export_logs", kNone, "string"},
    {"take_launch_metrics", kNone, "AnalyticsEvent[]"},
    {"stores_in_memory", kNone, "string[]"},
    // Updates and local data
    {"download_update", kNone, "UpdateInfo | null"},
    {"install_downloaded_update", kNone, "null"},
    {"restart_app", kNone, "null"},
    {"quit_app", kNone, "null"},
    {"delete_all", kNone, "null"},
    {"set_keep_audio", "{ keep: boolean }", "null"},
    // System status and permissions
    {"health_check", kNone, "HealthCheck"},
    {"ask_mic_permission", kNone, "boolean"},
    {"screen_recording_status", kNone, "boolean"},
    {"mic_permission", kNone, "string"},
    {"accessibility_status", kNone, "boolean"},
    {"desktop_backends", kNone, "DesktopBackends | null"},
    {"capture_live", kNone, "boolean"},
    {"notification_status", kNone, "string"},
    // Windows, tray and shell
    {"show_call_banner", "{ meetingApp: string; keys: string; answers: boolean }", "null"},
    {"hide_call_banner", kNone, "null"},
    {"set_stealth", "{ on: boolean }", "null"},
    {"set_click_through", "{ enabled: boolean }", "null"},
    {"launch_at_login", kNone, "string"},
    {"set_launch_at_login", "{ on: boolean }", "string"},
    {"set_show_in_dock", "{ on: boolean }", "null"},
    {"set_tray_visible", "{ visible: boolean }", "null"},
    {"open_login_items", kNone, "null"},
    {"place_notepad", "{ split: boolean; width: number }", "NotepadPlace | null"},
    {"show_quick_todo", kNone, "null"},
    {"hide_quick_todo", kNone, "null"},
    {"open_url", "{ url: string }", "null"},
    {"copy_text", "{ text: string }", "null"},
    {"copy_rich", "{ html: string; text: string }", "null"},
    // Meeting recording
    {"start_notes_recording", "{ localOnly: boolean; noteId?: integer }", "integer"},
    {"stop_notes_recording", kNone, "integer"},
    {"pause_notes_recording", kNone, "null"},
    {"resume_notes_recording", kNone, "null"},
    {"keep_notes_recording", kNone, "null"},
    {"keep_short_note", "{ noteId: integer }", "null"},
    {"toggle_notes_mic_mute", kNone, "null"},
    {"notes_mic_reopened", kNone, "null"},
    {"bookmark_notes_recording", kNone, "null"},
    {"toggle_quick_note", "{ otherLive: boolean; localOnly: boolean }",
     "{ started: integer } | { stopped: integer } | \"ignored\""},
    {"discard_quick_note", kNone, "null"},
    {"open_notes_mic", "{ chosen: string }", "null"},
    {"reopen_notes_mic", "{ chosen: string; force?: boolean }", "boolean"},
    {"close_notes_mic", kNone, "null"},
    {"check_mic", "{ chosen?: string }", "null"},
    {"live_answers_started", "{ noteId: integer }", "null"},
    {"cancel_screen_answer", kNone, "null"},
    // Notes
    {"list_notes", kNone, "NoteSummary[]"},
    {"get_note", "{ id: integer }", "Note | null"},
    {"delete_note", "{ noteId: integer; keepTodos?: boolean }", "null"},
    // Any of group, offset or limit makes it a paged search.
    {"search_everything",
     "{ query: string; group?: FoundGroup; offset?: integer; limit?: integer }", "Found"},
    {"rename_note", "{ noteId: integer; title: string }", "null"},
    {"save_note_thoughts", "{ noteId: integer; text: string }", "null"},
    {"note_markdown", "{ noteId: integer }", "string | null"},
    {"export_note_markdown", "{ noteId: integer }", "string"},
    {"prepare_note", "{ title: string; plannedAt?: integer }", "integer"},
    {"set_planned_at", "{ noteId: integer; plannedAt?: integer }", "null"},
    {"back_to_prepared", "{ noteId: integer }", "boolean"},
    {"answer_docs", "{ noteId: integer }", "integer[]"},
    {"set_answer_docs", "{ noteId: integer; docIds: integer[] }", "null"},
    {"write_notes_with_cloud", "{ noteId: integer }", "null"},
    {"finalize_note", "{ noteId: integer }", "null"},
    {"process_queued_notes", kNone, "null"},
    {"catch_up_note", "{ noteId: integer; facts?: string }", "NoteAnswer"},
    {"ask_note", "{ noteId: integer; question: string; facts?: string }", "NoteAnswer"},
    {"get_participants", "{ noteId: integer }", "string[]"},
    {"add_note_people", "{ noteId: integer; names: string[] }", "null"},
    {"known_people", kNone, "string[]"},
    {"rename_speakers", "{ noteId: integer; names: (integer | string)[][] }", "null"},
    // A word the edit suggests for the dictionary, if any.
    {"edit_transcript_line", "{ id: integer; text: string }", "string | null"},
    // Sharing
    {"share_publish", "{ noteId: integer; draft: ShareDraft }", "ShareInfo"},
    {"share_status", "{ noteId: integer }", "ShareInfo | null"},
    {"share_revoke", "{ noteId: integer }", "null"},
    // Projects
    {"list_projects", "{ includeArchived?: boolean }", "Project[]"},
    {"create_project", "{ name: string; brief?: string }", "integer"},
    {"rename_project", "{ id: integer; name: string }", "null"},
    {"set_project_brief", "{ id: integer; brief: string }", "null"},
    {"archive_project", "{ id: integer }", "null"},
    {"restore_project", "{ id: integer }", "null"},
    {"delete_project", "{ id: integer }", "null"},
    {"project_notes", "{ projectId: integer }", "integer[]"},
    {"note_projects", "{ noteId: integer }", "integer[]"},
    {"set_note_projects", "{ noteId: integer; projectIds: integer[] }", "null"},
    {"project_documents", "{ projectId: integer }", "integer[]"},
    {"add_project_document", "{ projectId: integer; docId: integer }", "null"},
    {"remove_project_document", "{ projectId: integer; docId: integer }", "null"},
    // To-dos
    {"list_todos", kNone, "Todo[]"},
    {"add_todo", "{ text: string; due?: string; noteId?: integer; atMs?: integer }", "integer"},
    {"edit_todo", "{ id: integer; text: string }", "null"},
    {"set_todo_status", "{ id: integer; status: string }", "null"},
    {"set_todo_due", "{ id: integer; due?: string | null }", "null"},
    {"set_todo_owner", "{ id: integer; owner: string }", "null"},
    {"set_todos_status", "{ changes: (integer | string)[][] }", "null"},
    {"set_todos_due", "{ changes: (integer | string | null)[][] }", "null"},
    {"move_todo", "{ id: integer; position: number }", "null"},
    {"list_todo_events", "{ id: integer }", "TodoEvent[]"},
    {"list_todo_suggestions", kNone, "TodoSuggestion[]"},
    {"accept_todo_suggestion", "{ id: integer }", "null"},
    {"dismiss_todo_suggestion", "{ id: integer }", "null"},
    {"refresh_todo_focus", kNone, "null"},
    {"send_test_digest", kNone, "boolean"},
    {"allow_todo_digest", kNone, "null"},
    // Knowledge
    {"kb_list", kNone, "KnowledgeDocument[]"},
    {"kb_search", "{ query: string; k: integer; projectId?: integer }", "KnowledgeHit[]"},
    {"kb_pick", kNone, "string[]"},
    {"kb_import", "{ paths: string[] }", "string[]"},
    {"kb_indexing", kNone, "boolean"},
    {"kb_archive", "{ id: integer }", "null"},
    {"kb_restore", "{ id: integer }", "null"},
    {"kb_delete", "{ id: integer }", "null"},
    // Live answers
    {"warm_questions", "{ noteId: integer }", "null"},
    {"classify_question",
     "{ noteId: integer; recent: { speaker: string; text: string }[]; "
     "previousQuestion?: string | null; at: { lineStartMs: integer; lineEndMs: integer; "
     "sentMs: integer } }",
     "Verdict | null"},
    {"answer_question",
     "{ noteId: integer; question: { text: string; speaker: string; timeMs: integer; "
     "endMs?: integer | null; firedMs?: integer | null }; mode: AnswerMode; "
     "options: Record<string, unknown> }",
     "StoredAnswer"},
    {"ask_meetings_question", "{ question: string; facts?: string | null }", "MeetingsAnswer"},
    {"answer_screen",
     "{ noteId: integer; screenshots: string[]; timeMs: integer; run: integer; "
     "facts?: string | null; instructions?: string | null }",
     "StoredAnswer"},
    {"list_answers", "{ noteId: integer }", "StoredAnswer[]"},
    {"capture_screen", kNone, "string"},
    // Dictation
    {"paste_dictation", "{ text: string }", "null"},
    {"copy_unpasted", kNone, "boolean"},
    {"list_dictation_history", "{ search: string; offset: integer; limit: integer }",
     "DictationRow[]"},
    {"delete_dictation", "{ id: integer }", "null"},
    {"dictation_purge_count", "{ days: integer }", "integer"},
    {"default_excluded_apps", kNone, "{ names: string[]; elsewhere: string[] }"},
    {"dictation_stats", kNone, "DictationStats"},
    {"set_dictation_history", "{ keep: boolean; days: integer; excluded: string[] }", "null"},
    {"set_dictation_style", "{ styles: Record<string, unknown> }", "null"},
    {"set_dictation_cues", "{ sounds: boolean; mute: boolean }", "null"},
    {"set_polish_settings", "{ cloud: boolean; auto: boolean; selection: boolean }", "null"},
    {"set_snippets", "{ snippets: (Snippet | string[])[] }", "null"},
    {"set_show_bar_always", "{ on: boolean }", "null"},
    {"set_headset_mic", "{ on: boolean }", "null"},
    {"set_dictation_builtin_mic", "{ on: boolean }", "null"},
    {"get_dictionary", kNone, "string[]"},
    {"set_dictionary", "{ words: string[] }", "string[]"},
    {"add_dictionary_word", "{ word: string; noteId: integer }", "null"},
    {"set_voice_shortcuts", "{ bindings: VoiceShortcuts }", "null"},
    {"voice_shortcuts_refused", kNone, "string[]"},
    {"voice_shortcuts_in_force", kNone, "VoiceShortcuts"},
    {"pause_voice_shortcuts", "{ paused: boolean }", "null"},
    {"set_answer_shortcuts", "{ keys?: AnswerShortcuts | null }", "null"},
    {"set_try_it", "{ open: boolean }", "null"},
    // Voice models and microphones
    {"get_voice_status", kNone, "string"},
    {"get_voice_progress", kNone, "number | null"},
    {"get_voice_failure", kNone, "RefusalKind | null"},
    {"retry_voice_setup", kNone, "null"},
    {"set_voice_language", "{ lang: string }", "null"},
    {"set_stt_flag", "{ flag?: string }", "{ engine: string; hardware_class: string }"},
    {"list_mics", kNone, "Mic[]"},
    {"set_mic_pick", "{ chosen: string }", "null"},
    {"mic_in_use", "{ chosen: string }", "string | null"},
    {"dictation_mic_in_use", "{ chosen: string }", "string | null"},
    // Other AI applications
    {"ai_apps_status", kNone, "AiApp[]"},
    {"ai_apps_snippet", kNone, "string"},
    {"ai_app_add", "{ app: string }", "AiAppAdded | boolean | null"},
    {"ai_app_install", "{ app: string }", "AiAppAdded | boolean | null"},
    {"ai_app_remove", "{ app: string }", "AiAppAdded | boolean | null"},
});

// Unlike the commands, this list is not compared with any other at compile time, so an event left
// out shows up only when check_event answers that its payload is not declared. Names are matched
// as whole text and mix hyphens and underscores, so "note_updated" and "note-updated" would be two
// different events. In the generated Events interface member_key quotes a name such as
// "auth-error" and leaves ab_metric bare. An event that carries nothing is declared with the
// payload null. "auth-error" takes a Refusal, which may be bare text, while "open-failed" accepts
// only the object with kind and message.
constexpr std::array kEventShapes = std::to_array<EventShape>({
    {"ab_metric", "AnalyticsEvent"},
    {"answer-shortcut", "string"},
    {"auth-cancelled", "null"},
    {"auth-error", "Refusal"},
    {"auth-linked", "null"},
    // The user as JSON text.
    {"auth-success", "string"},
    {"call-banner", "{ app: string; keys: string; answers: boolean }"},
    {"click-through-off", "null"},
    {"cloud-changed", "{ enabled: boolean }"},
    {"dictation-history-first", "null"},
    {"dictation-needs-accessibility", "null"},
    {"dictation-needs-sign-in", "null"},
    {"dictation-no-sound", "string"},
    {"dictation-part-lost", "null"},
    {"dictation-state", "boolean"},
    {"files-dropped", "{ paths: string[] }"},
    {"knowledge-changed", "integer"},
    {"note-discarded", "integer"},
    {"note-finished", "integer"},
    {"note-too-short", "integer"},
    {"note_updated", "integer"},
    {"notepad-split", "boolean"},
    {"notes-call-detected", "string"},
    {"notes-call-ended", "null"},
    {"notes-failed", "integer"},
    {"notes-notice", "{ kind: NoticeKind; text: string }"},
    {"notes-stopped", "integer"},
    {"notes_status", "RecordingStatus"},
    {"polish-changes", "{ heard: string; polished: string; id: integer | null }"},
    {"polish-selection-done", "null"},
    {"quick-note-discarded", "null"},
    {"quick-todo-open", "null"},
    {"quit-saving", "null"},
    {"screen-answer", "{ run: integer; text: string }"},
    {"segment_cleaned", "{ note_id: integer; id: integer; text: string }"},
    {"signed-out", "null"},
    {"todo_suggestions_changed", "null"},
    {"todos-changed", "integer"},
    {"transcript_partial", "TranscriptPartial"},
    {"transcript_segment", "TranscriptLine"},
    {"tray-action", "string"},
    {"tray-check-updates", "null"},
    {"tray-hidden", "null"},
    {"tray-mic", "string"},
    {"voice-bar", "string"},
    {"voice-bar-hover", "boolean"},
    {"voice-bar-remember", "string[]"},
    {"voice-bar-unpasted", "string | null"},
    {"voice-level", "number"},
    {"voice-mic", "string"},
    {"voice-status", "string"},
    {"open-failed", "{ kind: RefusalKind; message: string }"},
});

// Being consteval, this runs only while compiling and leaves no work for run time, which requires
// both tables to be usable in constant expressions. It first compares the lengths and then the
// names position by position, so it fails on a missing, extra, misspelt or misplaced command
// alike. It does not look for repeated names: that each command is declared once follows from the
// catalogue naming it once.
consteval bool same_names_as_catalogue() {
  // The lengths have to agree before the loop, which walks both tables with one index bounded by
  // kCommandShapes alone. With 4 catalogue entries and 3 shapes, the loop on its own would compare
  // the first 3, find them equal and let the fourth command go undeclared. With 3 catalogue
  // entries and 4 shapes, it would read the catalogue past its end at index 3.
  if (kCommandShapes.size() != kCommandCatalogue.size()) return false;
  // Names are compared as text at the same index, so order counts as well as content. If
  // get_cloud_enabled and set_cloud_enabled, at indexes 11 and 12 here, changed places in this
  // table only, the sets of names would still be equal, but the loop would return false at index
  // 11. A command inserted in the middle of the catalogue therefore has to be inserted at the same
  // place here and not added at the end.
  for (std::size_t i = 0; i < kCommandShapes.size(); ++i)
    if (kCommandShapes[i].name != kCommandCatalogue[i].name) return false;
  // Reaching this point proves that the two lists of names are the same, and nothing more. The
  // argument and answer types are not compared with the catalogue or with the handlers, so when a
  // handler's answer changes, its entry has to be changed by hand; check_answer then reports a
  // value that no longer fits the declared type.
  return true;
}
// A false result stops the compilation of this file with the message below, which does not say
// which command differs; compare the two tables from the top to find the first mismatch. Adding,
// renaming, moving or removing a command means editing kCommandCatalogue and kCommandShapes
// together. The assertion covers names only: a spelling mistake inside a type's text still
// compiles and is found by check_declarations when the program runs.
static_assert(same_names_as_catalogue(),
              "every command of kCommandCatalogue is declared, in the catalogue's order");

} // namespace

// Both read_all and write_typescript walk this span, the first to parse the types and the second
// to export them in table order. A shape that no command or event mentions is exported too, as
// AuthAnswer is: get_auth_state answers with JSON text, so its declared type is only string, yet
// the pages still get the type of what that text holds. NoticeKind is not among these entries,
// which is why both callers add it separately.
std::span<const NamedShape> named_shapes() {
  // The array converts to a span that points at it and takes its length from the array's type, so
  // no entry is copied and a new one is counted without further edits.
  return kNamedShapes;
}
// The order seen here is the order of commandNames and of the members of Commands in the generated
// module. find_command searches it from the front and hands out a pointer to the entry it finds,
// so the entries must stay in place after the call. The types are parsed from this span once and
// then kept, so it has to give the same entries on every call.
std::span<const CommandShape> command_shapes() {
  // The span is a view of an array that lives as long as the program. That is what lets
  // find_command return the address of an entry although its own span is gone by then; a view of a
  // local or temporary array would leave that pointer dangling.
  return kCommandShapes;
}
// The table's order carries through to eventNames and Events but has no other meaning, so an event
// can be added at any place. Names should still be unique: find_event returns the first match and
// the parsed map keeps the first payload, while the writer would list a repeated name twice.
std::span<const EventShape> event_shapes() {
  // As with the other tables, the caller gets a read-only view and owns nothing. The array itself
  // is local to this file, so this function is how contract.cpp reaches the events.
  return kEventShapes;
}
// The notices come from the recording code's own table and are not repeated here as type text.
// read_all turns each kind into one literal of the NoticeKind union, which the payload of
// "notes-notice" refers to, and write_typescript writes each kind with its text into noticeTexts.
// A notice added to that table therefore reaches the check, the type and the texts without an edit
// in this file.
std::span<const recording::Notice> notice_shapes() {
  // This is a view of storage that belongs to src/recording/notice.h. Changing a kind's spelling
  // there changes the literal the pages compile against and the one check_event accepts.
  return recording::kNotices;
}

} // namespace tessaly::commands::contract
