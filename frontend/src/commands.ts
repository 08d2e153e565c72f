// The front end's one table of the native commands and events: for every command of the
// native catalogue the files that call it, or why none does; for every event the native side
// sends the files that listen to it, or why none does. The names come from the catalogue at
// build time (frontend/generated/native.ts), so `call`, `useCommand` and `useEvent` take only
// a known name. Each command's arguments and answer are typed here once, in `CommandTypes`.
// FrontEnd.reachability checks both tables against the catalogue and against what the files of
// frontend/src really call and listen to: keep one line per entry.
import type { CommandName, EventName } from "../generated/native";
import type { AnalyticsEvent, Note, NoteSummary, Project, Todo, TodoSuggestion } from "./types";
import type { AuthAnswer } from "./pages/Account";
import type { Asked, MeetingsAnswer } from "./pages/Answers";
import type { AnswerMode, Verdict, answerKeys } from "./live_answers";
import type { Row, Stats } from "./pages/History";
import type { Doc, Hit } from "./pages/Knowledge";
import type { Found } from "./pages/Meetings";
import type { Added, AiApp, Mic } from "./pages/Settings";
import type { ShareInfo } from "./pages/ShareDialog";
import type { UpdateInfo } from "./pages/Updates";
import type { StoredAnswer } from "./pages/meeting/Finished";
import type { NoteAnswer } from "./pages/meeting/Ask";
import type { TodoEvent } from "./pages/Todos";
import type { VoiceShortcuts } from "./pages/DictationEditors";

export type { CommandName, EventName };

// What each command takes and answers, as far as the pages read them. A command not named here
// takes any arguments and answers `unknown`.
export interface CommandTypes {
  list_notes: { args: Record<string, never>; answer: NoteSummary[] };
  get_note: { args: { id: number }; answer: Note | null };
  rename_note: { args: { noteId: number; title: string }; answer: null };
  note_markdown: { args: { noteId: number }; answer: string };
  export_note_markdown: { args: { noteId: number }; answer: string };
  search_everything: {
    args: { query: string };
    answer: Found;
  };
  start_notes_recording: { args: { localOnly: boolean; noteId?: number }; answer: number };
  stop_notes_recording: { args: Record<string, never>; answer: number };
  bookmark_notes_recording: { args: Record<string, never>; answer: null };
  pause_notes_recording: { args: Record<string, never>; answer: null };
  resume_notes_recording: { args: Record<string, never>; answer: null };
  toggle_notes_mic_mute: { args: Record<string, never>; answer: null };
  keep_notes_recording: { args: Record<string, never>; answer: null };
  keep_short_note: { args: { noteId: number }; answer: null };
  toggle_quick_note: { args: { otherLive: boolean; localOnly: boolean }; answer: { started: number } | { stopped: number } | "ignored" };
  discard_quick_note: { args: Record<string, never>; answer: null };
  health_check: { args: Record<string, never>; answer: { systemAudioOk: boolean; systemAudioVerified: boolean; systemAudioPermission: string } };
  catch_up_note: { args: { noteId: number; facts?: string }; answer: NoteAnswer };
  ask_note: { args: { noteId: number; question: string; facts?: string }; answer: NoteAnswer };
  get_participants: { args: { noteId: number }; answer: string[] };
  open_notes_mic: { args: { chosen: string }; answer: null };
  reopen_notes_mic: { args: { chosen: string; force: boolean }; answer: boolean };
  notes_mic_reopened: { args: Record<string, never>; answer: null };
  close_notes_mic: { args: Record<string, never>; answer: null };
  log_notes_start: { args: { total: number; mic: number; engine: number; window: number }; answer: null };
  list_answers: { args: { noteId: number }; answer: StoredAnswer[] };
  ask_meetings_question: { args: { question: string; facts?: string | null }; answer: MeetingsAnswer };
  classify_question: {
    args: { noteId: number; recent: { speaker: string; text: string }[]; previousQuestion: string | null; at: { lineStartMs: number; lineEndMs: number; sentMs: number } };
    answer: Verdict | null;
  };
  warm_questions: { args: { noteId: number }; answer: null };
  live_answers_started: { args: { noteId: number }; answer: null };
  set_answer_shortcuts: { args: { keys: typeof answerKeys | null }; answer: null };
  answer_question: {
    args: { noteId: number; question: { text: string; speaker: string; timeMs: number; endMs?: number | null; firedMs?: number | null }; mode: AnswerMode; options: Record<string, unknown> };
    answer: StoredAnswer;
  };
  log_question_fired: {
    args: { fired: { end_ms: number; fired_ms: number; wait_ms: number; held_by: "own verdict" | "partial hold" | "cooldown" | null; held_ms: number; jev: boolean; again: boolean } };
    answer: null;
  };
  answer_screen: { args: { noteId: number; screenshots: string[]; timeMs: number; run: number; facts: string | null; instructions: string | null }; answer: StoredAnswer };
  cancel_screen_answer: { args: Record<string, never>; answer: null };
  capture_screen: { args: Record<string, never>; answer: string };
  share_status: { args: { noteId: number }; answer: ShareInfo | null };
  share_publish: { args: Record<string, unknown>; answer: ShareInfo };
  share_revoke: { args: { noteId: number }; answer: unknown };
  kb_list: { args: Record<string, never>; answer: Doc[] };
  kb_pick: { args: Record<string, never>; answer: string[] };
  kb_import: { args: { paths: string[] }; answer: string[] };
  kb_search: { args: { query: string; k: number; projectId?: number }; answer: Hit[] };
  kb_archive: { args: { id: number }; answer: unknown };
  kb_restore: { args: { id: number }; answer: unknown };
  kb_delete: { args: { id: number }; answer: unknown };
  kb_indexing: { args: Record<string, never>; answer: boolean };
  list_todos: { args: Record<string, never>; answer: Todo[] };
  list_todo_suggestions: { args: Record<string, never>; answer: TodoSuggestion[] };
  add_todo: { args: { text: string }; answer: number };
  set_todo_status: { args: { id: number; status: string }; answer: unknown };
  accept_todo_suggestion: { args: { id: number }; answer: unknown };
  dismiss_todo_suggestion: { args: { id: number }; answer: unknown };
  refresh_todo_focus: { args: Record<string, never>; answer: null };
  list_projects: { args: { includeArchived?: boolean }; answer: Project[] };
  create_project: { args: { name: string }; answer: unknown };
  archive_project: { args: { id: number }; answer: unknown };
  restore_project: { args: { id: number }; answer: unknown };
  delete_project: { args: { id: number }; answer: unknown };
  get_auth_state: { args: Record<string, never>; answer: AuthAnswer | string | null };
  send_sign_in_code: { args: { email: string }; answer: unknown };
  verify_sign_in_code: { args: { code: string }; answer: unknown };
  resend_sign_in_code: { args: Record<string, never>; answer: unknown };
  start_login: { args: Record<string, never>; answer: unknown };
  sign_out: { args: Record<string, never>; answer: unknown };
  get_cloud_enabled: { args: Record<string, never>; answer: boolean };
  list_mics: { args: Record<string, never>; answer: Mic[] };
  get_voice_status: { args: Record<string, never>; answer: string };
  get_voice_progress: { args: Record<string, never>; answer: number | null };
  retry_voice_setup: { args: Record<string, never>; answer: unknown };
  set_voice_language: { args: { lang: string }; answer: unknown };
  ai_apps_status: { args: Record<string, never>; answer: AiApp[] };
  ai_apps_snippet: { args: Record<string, never>; answer: string };
  ai_app_add: { args: { app: string }; answer: Added | boolean | null };
  ai_app_install: { args: { app: string }; answer: Added | boolean | null };
  ai_app_remove: { args: { app: string }; answer: Added | boolean | null };
  list_dictation_history: { args: { search: string; offset: number; limit: number }; answer: Row[] };
  dictation_stats: { args: Record<string, never>; answer: Stats };
  delete_dictation: { args: { id: number }; answer: unknown };
  default_excluded_apps: { args: Record<string, never>; answer: { names: string[]; elsewhere: string[] } };
  copy_text: { args: { text: string }; answer: unknown };
  send_feedback: { args: { text: string }; answer: null };
  feedback_mail: { args: Record<string, never>; answer: string };
  copy_rich: { args: { html: string; text: string }; answer: null };
  open_url: { args: { url: string }; answer: null };
  paste_dictation: { args: { text: string }; answer: null };
  show_quick_todo: { args: Record<string, never>; answer: null };
  stores_in_memory: { args: Record<string, never>; answer: string[] };
  log_startup: { args: { step: string; ms: number }; answer: null };
  take_launch_metrics: { args: Record<string, never>; answer: AnalyticsEvent[] };
  copy_unpasted: { args: Record<string, never>; answer: boolean };
  voice_shortcuts_refused: { args: Record<string, never>; answer: string[] };
  voice_shortcuts_in_force: { args: Record<string, never>; answer: VoiceShortcuts };
  pause_voice_shortcuts: { args: { paused: boolean }; answer: unknown };
  hide_quick_todo: { args: Record<string, never>; answer: unknown };
  hide_call_banner: { args: Record<string, never>; answer: null };
  show_call_banner: { args: { meetingApp: string; keys: string; answers: boolean }; answer: null };
  place_notepad: { args: { split: boolean; width: number }; answer: { x: number; y: number; width: number; height: number } | null };
  project_notes: { args: { projectId: number }; answer: number[] };
  project_documents: { args: { projectId: number }; answer: number[] };
  add_project_document: { args: { projectId: number; docId: number }; answer: null };
  list_todo_events: { args: { id: number }; answer: TodoEvent[] };
  note_projects: { args: { noteId: number }; answer: number[] };
  launch_at_login: { args: Record<string, never>; answer: string };
  set_launch_at_login: { args: { on: boolean }; answer: string };
  export_logs: { args: Record<string, never>; answer: string };
  download_update: { args: Record<string, never>; answer: UpdateInfo | null };
  install_downloaded_update: { args: Record<string, never>; answer: null };
  restart_app: { args: Record<string, never>; answer: null };
  send_test_digest: { args: Record<string, never>; answer: boolean };
  sign_in_code_length: { args: Record<string, never>; answer: number | null };
  clipboard_sign_in_code: { args: Record<string, never>; answer: string | null };
  delete_account: { args: Record<string, never>; answer: null };
  send_work_email_code: { args: { email: string }; answer: unknown };
  verify_work_email: { args: { code: string }; answer: unknown };
  accessibility_status: { args: Record<string, never>; answer: boolean };
  desktop_backends: { args: Record<string, never>; answer: { session: string; shortcuts: string; paste: string; bound: { accelerator: string; keys: string }[]; clickThrough: boolean } | null };
  notification_status: { args: Record<string, never>; answer: string };
  set_stealth: { args: { on: boolean }; answer: null };
  set_click_through: { args: { enabled: boolean }; answer: null };
  check_mic: { args: { chosen: string }; answer: null };
  mic_in_use: { args: { chosen: string }; answer: string | null };
  dictation_mic_in_use: { args: { chosen: string }; answer: string | null };
  allow_todo_digest: { args: Record<string, never>; answer: null };
  get_dictionary: { args: Record<string, never>; answer: string[] };
  set_dictionary: { args: { words: string[] }; answer: string[] };
  set_stt_flag: { args: { flag: string }; answer: { engine: string; hardware_class: string } };
}

// Only names of the catalogue are typed: a name that leaves the catalogue fails here.
const typedAreCommands: keyof CommandTypes extends CommandName ? true : never = true;
void typedAreCommands;

export type Args<C extends CommandName> = C extends keyof CommandTypes ? CommandTypes[C]["args"] : Record<string, unknown>;
// The arguments as a call takes them: left out only where a command needs none.
export type ArgsParam<C extends CommandName> = {} extends Args<C> ? [args?: Args<C>] : [args: Args<C>];
export type Answer<C extends CommandName> = C extends keyof CommandTypes ? CommandTypes[C]["answer"] : unknown;

// A command of one of the shell's plugins ("plugin:store|get"), which are not in the catalogue.
export type PluginCommand = `plugin:${string}|${string}`;

// What the tests' recorded bridge answers for a command: its answer, or its refusal. The
// fixtures (tests/fixtures.mjs) are checked against it by the compiler.
export type Recorded = { [C in CommandName]?: { ok: Answer<C> } | { err: unknown } } &
  { [P in PluginCommand]?: { ok: unknown } | { err: unknown } };

// One entry: the files under frontend/src that call the command (or listen to the event), or
// why none does.
export type Reach =
  | { by: string[] }
  | { pendingIn: string } // answers "not available yet" (src/commands/pending.h): its area
  | { toBeWired: string } // a page should call it and does not yet: where
  | { noCaller: string }; // no page calls it, and why that is right
const by = (...files: string[]): Reach => ({ by: files });
const pendingIn = (area: string): Reach => ({ pendingIn: area });
const toBeWired = (where: string): Reach => ({ toBeWired: where });
const noCaller = (why: string): Reach => ({ noCaller: why });

export const commandCallers: Record<CommandName, Reach> = {
  send_sign_in_code: by("pages/Account.tsx"),
  verify_sign_in_code: by("pages/Account.tsx"),
  resend_sign_in_code: by("pages/Account.tsx"),
  sign_in_code_length: by("pages/Account.tsx"),
  clipboard_sign_in_code: by("pages/Account.tsx"),
  start_login: by("pages/Account.tsx"),
  sign_out: by("pages/Account.tsx"),
  get_auth_state: by("pages/Account.tsx", "pages/ShareDialog.tsx"),
  delete_account: by("pages/Account.tsx"),
  send_work_email_code: by("pages/Account.tsx"),
  verify_work_email: by("pages/Account.tsx"),
  get_cloud_enabled: by("analytics.ts", "call.ts", "pages/Settings.tsx", "live_answers.ts"),
  set_cloud_enabled: by("pages/Settings.tsx"),
  send_feedback: by("pages/Feedback.tsx"),
  feedback_mail: by("pages/Feedback.tsx"),
  log_tour_fallback: noCaller("the product tour, which this front end does not have"),
  log_shortcut_refused: noCaller("the native side registers the voice shortcuts and logs a refusal itself; App.tsx shows them from voice_shortcuts_refused"),
  log_question_fired: by("live_answers.ts"),
  log_startup: by("launch.ts"),
  log_notes_start: by("recording.ts"),
  export_logs: by("pages/Settings.tsx"),
  take_launch_metrics: by("analytics.ts"),
  stores_in_memory: by("notices.tsx"),
  download_update: by("pages/Updates.tsx"),
  install_downloaded_update: by("pages/Updates.tsx"),
  restart_app: by("pages/Updates.tsx"),
  delete_all: by("pages/Settings.tsx"),
  set_keep_audio: by("pages/Settings.tsx"),
  health_check: by("recording.ts"),
  ask_mic_permission: noCaller("Linux has no microphone consent store to ask"),
  screen_recording_status: noCaller("always true here: Linux asks no screen-recording permission"),
  mic_permission: noCaller("always “unknown” here: Linux has no microphone consent store"),
  accessibility_status: by("pages/SettingsRows.tsx"),
  desktop_backends: by("pages/SettingsRows.tsx", "pages/meeting/SideBySide.tsx"),
  capture_live: noCaller("no page needs it yet: the pages follow their own recording through notes_status"),
  notification_status: by("pages/SettingsRows.tsx"),
  show_call_banner: by("call.ts"),
  hide_call_banner: by("call.ts"),
  set_stealth: noCaller("no desktop here can keep a window out of screen capture, so it always answers its refusal: the Settings page says so instead of offering a switch that fails"),
  set_click_through: by("call.ts"),
  launch_at_login: by("pages/Settings.tsx"),
  set_launch_at_login: by("pages/Settings.tsx"),
  set_show_in_dock: by("pages/Settings.tsx"),
  set_tray_visible: by("pages/Settings.tsx"),
  open_login_items: noCaller("opens the system’s login items; does nothing on Linux"),
  place_notepad: by("call.ts"),
  show_quick_todo: by("pages/Todos.tsx"),
  hide_quick_todo: by("overlays/QuickTodo.tsx"),
  open_url: by("links.tsx", "pages/ShareDialog.tsx"),
  copy_text: by("pages/History.tsx", "pages/Meetings.tsx", "pages/ShareDialog.tsx", "pages/Feedback.tsx"),
  copy_rich: by("pages/meeting/CopyNotes.tsx", "pages/ShareDialog.tsx"),
  start_notes_recording: by("recording.ts"),
  stop_notes_recording: by("recording.ts"),
  pause_notes_recording: by("recording.ts"),
  resume_notes_recording: by("recording.ts"),
  keep_notes_recording: by("recording.ts"),
  keep_short_note: by("recording.ts"),
  toggle_notes_mic_mute: by("recording.ts"),
  notes_mic_reopened: by("recording.ts"),
  bookmark_notes_recording: by("recording.ts"),
  toggle_quick_note: by("recording.ts"),
  discard_quick_note: by("recording.ts"),
  open_notes_mic: by("recording.ts"),
  reopen_notes_mic: by("recording.ts"),
  close_notes_mic: by("recording.ts"),
  check_mic: by("pages/SettingsRows.tsx"),
  live_answers_started: by("live_answers.ts"),
  cancel_screen_answer: by("pages/answers/ScreenAnswer.tsx"),
  list_notes: by("App.tsx", "pages/Meetings.tsx", "start_page.js", "pages/Projects.tsx"),
  get_note: by("pages/Meeting.tsx"),
  delete_note: by("pages/meeting/Finished.tsx"),
  search_everything: by("pages/Meetings.tsx"),
  rename_note: by("pages/Meeting.tsx"),
  save_note_thoughts: by("pages/meeting/Finished.tsx"),
  note_markdown: by("pages/ShareDialog.tsx"),
  export_note_markdown: by("pages/Meeting.tsx"),
  prepare_note: by("pages/meeting/Planned.tsx"),
  set_planned_at: by("pages/meeting/Planned.tsx"),
  back_to_prepared: by("pages/meeting/Finished.tsx"),
  answer_docs: by("pages/meeting/Planned.tsx"),
  set_answer_docs: by("pages/meeting/Planned.tsx"),
  write_notes_with_cloud: by("pages/meeting/Finished.tsx"),
  finalize_note: by("pages/meeting/Finished.tsx"),
  process_queued_notes: by("pages/meeting/Finished.tsx"),
  catch_up_note: by("pages/meeting/Ask.tsx"),
  ask_note: by("pages/meeting/Ask.tsx"),
  get_participants: by("pages/meeting/Finished.tsx"),
  add_note_people: by("pages/meeting/Finished.tsx"),
  known_people: by("pages/meeting/Finished.tsx"),
  rename_speakers: by("pages/meeting/Finished.tsx"),
  edit_transcript_line: by("pages/meeting/Finished.tsx"),
  share_publish: by("pages/ShareDialog.tsx"),
  share_status: by("pages/Meeting.tsx"),
  share_revoke: by("pages/ShareDialog.tsx"),
  list_projects: by("pages/Projects.tsx"),
  create_project: by("pages/Projects.tsx"),
  rename_project: by("pages/Projects.tsx"),
  set_project_brief: by("pages/Projects.tsx"),
  archive_project: by("pages/Projects.tsx"),
  restore_project: by("pages/Projects.tsx"),
  delete_project: by("pages/Projects.tsx"),
  project_notes: by("pages/Projects.tsx"),
  note_projects: by("pages/Projects.tsx"),
  set_note_projects: by("pages/Projects.tsx"),
  project_documents: by("pages/Projects.tsx"),
  add_project_document: by("pages/Projects.tsx"),
  remove_project_document: by("pages/Projects.tsx"),
  list_todos: by("pages/Todos.tsx", "pages/meeting/Ask.tsx"),
  add_todo: by("overlays/QuickTodo.tsx", "pages/Todos.tsx"),
  edit_todo: by("pages/Todos.tsx"),
  set_todo_status: by("pages/Todos.tsx"),
  set_todo_due: by("pages/Todos.tsx"),
  set_todo_owner: by("pages/Todos.tsx"),
  set_todos_status: by("pages/Todos.tsx"),
  set_todos_due: by("pages/Todos.tsx"),
  move_todo: by("pages/Todos.tsx"),
  list_todo_events: by("pages/Todos.tsx"),
  list_todo_suggestions: by("pages/Todos.tsx"),
  accept_todo_suggestion: by("pages/Todos.tsx"),
  dismiss_todo_suggestion: by("pages/Todos.tsx"),
  refresh_todo_focus: by("pages/Todos.tsx"),
  send_test_digest: by("pages/Settings.tsx"),
  allow_todo_digest: by("pages/Settings.tsx"),
  kb_list: by("pages/Knowledge.tsx", "pages/meeting/Planned.tsx", "pages/Projects.tsx"),
  kb_search: by("pages/Knowledge.tsx"),
  kb_pick: by("pages/Knowledge.tsx"),
  kb_import: by("pages/Knowledge.tsx"),
  kb_indexing: by("pages/Knowledge.tsx"),
  kb_archive: by("pages/Knowledge.tsx"),
  kb_restore: by("pages/Knowledge.tsx"),
  kb_delete: by("pages/Knowledge.tsx"),
  warm_questions: by("live_answers.ts"),
  classify_question: by("live_answers.ts"),
  answer_question: by("live_answers.ts"),
  ask_meetings_question: by("pages/Answers.tsx"),
  answer_screen: by("pages/answers/ScreenAnswer.tsx"),
  list_answers: by("pages/meeting/Finished.tsx"),
  capture_screen: by("pages/answers/ScreenAnswer.tsx"),
  paste_dictation: by("pages/History.tsx"),
  copy_unpasted: by("overlays/VoiceBar.tsx"),
  list_dictation_history: by("pages/History.tsx"),
  delete_dictation: by("pages/History.tsx"),
  default_excluded_apps: by("pages/Settings.tsx"),
  dictation_stats: by("pages/History.tsx"),
  set_dictation_history: by("pages/Settings.tsx"),
  set_dictation_style: by("pages/Settings.tsx"),
  set_dictation_cues: by("pages/Settings.tsx"),
  set_polish_settings: by("pages/Settings.tsx"),
  set_snippets: by("pages/Settings.tsx"),
  set_show_bar_always: by("pages/Settings.tsx"),
  set_headset_mic: by("pages/Settings.tsx"),
  set_dictation_builtin_mic: by("pages/Settings.tsx"),
  get_dictionary: by("pages/SettingsRows.tsx"),
  set_dictionary: by("pages/SettingsRows.tsx"),
  add_dictionary_word: by("pages/meeting/Finished.tsx"),
  set_voice_shortcuts: by("pages/Settings.tsx"),
  voice_shortcuts_refused: by("App.tsx"),
  voice_shortcuts_in_force: by("settings.ts"),
  pause_voice_shortcuts: by("pages/DictationEditors.tsx"),
  set_answer_shortcuts: by("live_answers.ts"),
  set_try_it: noCaller("the onboarding’s try-it step, which this front end does not have"),
  get_voice_status: by("pages/Settings.tsx", "recording.ts"),
  get_voice_progress: by("pages/Settings.tsx"),
  retry_voice_setup: by("pages/Settings.tsx", "recording.ts"),
  set_voice_language: by("pages/Settings.tsx"),
  set_stt_flag: by("pages/SettingsRows.tsx"),
  list_mics: by("pages/Settings.tsx"),
  set_mic_pick: by("pages/Settings.tsx"),
  mic_in_use: by("pages/SettingsRows.tsx"),
  dictation_mic_in_use: by("pages/SettingsRows.tsx"),
  ai_apps_status: by("pages/Settings.tsx"),
  ai_apps_snippet: by("pages/Settings.tsx"),
  ai_app_add: by("pages/Settings.tsx"),
  ai_app_install: by("pages/Settings.tsx"),
  ai_app_remove: by("pages/Settings.tsx"),
};

export const eventListeners: Record<EventName, Reach> = {
  "ab_metric": by("analytics.ts"),
  "answer-shortcut": by("live_answers.ts"),
  "auth-cancelled": by("pages/Account.tsx"),
  "auth-error": by("pages/Account.tsx"),
  "auth-linked": by("pages/Account.tsx"),
  "auth-success": by("pages/Account.tsx"),
  "click-through-off": by("call.ts"),
  "call-banner": by("overlays/CallBanner.tsx"),
  "cloud-changed": by("analytics.ts", "pages/Settings.tsx"),
  "dictation-history-first": by("notices.tsx", "pages/History.tsx"),
  "dictation-needs-accessibility": by("notices.tsx"),
  "dictation-needs-sign-in": by("notices.tsx"),
  "dictation-no-sound": by("notices.tsx"),
  "dictation-part-lost": by("notices.tsx"),
  "dictation-state": by("notices.tsx"),
  "files-dropped": by("pages/Knowledge.tsx"),
  "knowledge-changed": by("pages/Knowledge.tsx"),
  "note-discarded": by("pages/Recording.tsx"),
  "note-finished": by("pages/Meetings.tsx", "pages/Recording.tsx"),
  "note-too-short": by("pages/Recording.tsx"),
  "note_updated": by("pages/Meeting.tsx", "pages/Meetings.tsx", "pages/Projects.tsx"),
  "notepad-split": by("call.ts"),
  "notes-call-detected": by("call.ts"),
  "notes-call-ended": by("call.ts", "pages/Recording.tsx"),
  "notes-failed": by("pages/Recording.tsx"),
  "notes-notice": by("pages/Recording.tsx"),
  "notes-stopped": by("pages/Recording.tsx"),
  "notes_status": by("pages/Meetings.tsx", "pages/Recording.tsx"),
  "polish-changes": by("overlays/PolishChanges.tsx"),
  "polish-selection-done": by("pages/Settings.tsx"),
  "quick-note-discarded": by("pages/Recording.tsx"),
  "quick-todo-open": by("overlays/QuickTodo.tsx"),
  "quit-saving": by("notices.tsx"),
  "signed-out": by("pages/Account.tsx"),
  "todos-changed": by("pages/Todos.tsx"),
  "screen-answer": by("pages/answers/ScreenAnswer.tsx"),
  "segment_cleaned": by("pages/Meeting.tsx"),
  "transcript_partial": by("pages/Recording.tsx"),
  "transcript_segment": by("live_answers.ts", "pages/Meeting.tsx", "pages/Recording.tsx"),
  "tray-action": by("App.tsx", "pages/Recording.tsx"),
  "tray-check-updates": by("App.tsx"),
  "tray-hidden": by("pages/Settings.tsx", "call.ts"),
  "tray-mic": by("pages/Recording.tsx"),
  "voice-bar": by("overlays/VoiceBar.tsx"),
  "voice-bar-hover": by("overlays/VoiceBar.tsx"),
  "voice-bar-remember": by("overlays/VoiceBar.tsx"),
  "voice-bar-unpasted": by("overlays/VoiceBar.tsx"),
  "voice-level": by("overlays/VoiceBar.tsx"),
  "voice-mic": by("overlays/VoiceBar.tsx"),
  "voice-status": by("pages/Settings.tsx"),
};

// Events a page already listens to that the native side does not send yet, with the area
// that will send them.
export const awaitedEvents = {
  // Sent by the banner's page, which may call no command, and acted on by the main window.
  "call-banner-action": by("call.ts"),
  "todo_suggestions_changed": by("pages/Todos.tsx"),
};
export type ListenedEvent = EventName | keyof typeof awaitedEvents;
