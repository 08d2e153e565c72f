// @ts-check
// Command results as the native side answers them for a small set of meetings, to-dos and
// dictations. Shapes follow what the stores write; the front end's build checks them against
// the answers the native side declares (frontend/generated/contract.ts, through `Recorded`).
export const notes = [
  { id: 7, title: "Roadmap review", type: "meeting", started_at: 1797240600000, duration_s: 2710, status: "ready",
    summary: ["Agreed to ship the importer before the holidays."], action_items: [{ text: "Send the release notes", owner: "Dana" }],
    speakers: 2, planned_at: null },
  { id: 5, title: "Hiring sync", type: null, started_at: 1797087600000, duration_s: 1260, status: "processing",
    summary: [], action_items: [], speakers: 0, planned_at: null },
  { id: 4, title: "Quick memo", type: "memo", started_at: 1796976000000, duration_s: 4, status: "queued",
    summary: [], action_items: [], speakers: 0, planned_at: null },
];

export const note7 = {
  ...notes[0],
  cleanup_mode: "cloud", cleanup_blocked: null,
  segments: [
    { id: 1, stream: "system", start_ms: 0, end_ms: 4000, text: "Let's start with the importer.", speaker: 1, name: "Dana", suggestion: null },
    { id: 2, stream: "mic", start_ms: 4200, end_ms: 9000, text: "It is nearly done; two bugs left.", speaker: null, name: null, suggestion: null },
    { id: 6, stream: "system", start_ms: 9100, end_ms: 12000, text: "I can review the migraton.", speaker: 2, name: null, suggestion: null },
  ],
  notes: {
    title: "Roadmap review", type: "meeting",
    summary: ["Agreed to ship the importer before the holidays."],
    decisions: ["Ship the importer on 22 December."],
    action_items: [{ text: "Send the release notes", owner: "Dana" }],
    open_questions: ["Who reviews the migration?"],
    highlights: [{ at_ms: 4200, text: "Two bugs left" }],
    sections: [{ heading: "Importer", bullets: [{ text: "Nearly done", sub: ["Two bugs open"] }] }],
  },
  thoughts: null,
  participants: [{ name: "Dana", origin: "call", spoke: true, me: false }, { name: "Me", origin: "self", spoke: true, me: true }],
  bookmarks: [{ at_ms: 65000, label: null }, { at_ms: 125000, label: "Budget" }],
};

// A meeting whose notes could not be written, and one planned ahead and not yet recorded.
export const failedNote = {
  ...note7, id: 8, title: "Vendor call", status: "failed", duration_s: 4, notes: null, summary: [], action_items: [], bookmarks: [],
};
export const plannedNote = {
  ...note7, id: 10, title: "Board prep", status: "prepared", duration_s: 0, planned_at: Date.UTC(2026, 11, 21, 14, 0), segments: [],
  notes: null, summary: [], action_items: [], participants: [], bookmarks: [],
};

export const todos = [
  { id: 11, note_id: 7, note_title: "Roadmap review", note_started_at: 1797240600000, source_index: 0, text: "Send the release notes",
    owner: "Dana", due_date: "2026-12-20", due_text: null, at_ms: 4200, notes: "", status: "open", position: 1, origin: "meeting",
    created_at: 1797243600000, completed_at: null, people: ["Dana"] },
  { id: 12, note_id: null, note_title: null, note_started_at: null, source_index: null, text: "Book the offsite room", owner: "", due_date: null,
    due_text: "next week", at_ms: null, notes: "", status: "open", position: 2, origin: "user", created_at: 1797321600000,
    completed_at: null, people: [] },
];

// As the store lists them: the suggestion's own id, and only the id of the to-do it is about.
// Suggestion 11 shares its number with to-do 11 and is about to-do 12; suggestion 23 is about a
// to-do the list does not hold.
/**
 * @param {number} id @param {number} todo_id @param {"done" | "due" | "focus"} kind @param {string} reason
 * @param {Record<string, unknown>} [extra]
 */
const suggestion = (id, todo_id, kind, reason, extra = {}) => ({ id, todo_id, kind, reason, source_note_id: 7,
  source_note_title: "Roadmap review", source_note_started_at: 1765704600000, at_ms: 4200, created_at: 1765710000000,
  due_date: null, ...extra });
export const suggestions = [
  suggestion(11, 12, "done", "Dana said the room is booked."),
  suggestion(22, 12, "due", "“by Friday”", { due_date: "2026-12-18" }),
  suggestion(23, 99, "done", "Said to be sent."),
  suggestion(24, 11, "focus", "Due soonest.", { source_note_id: null, source_note_title: null, source_note_started_at: null, at_ms: null }),
];

/** @type {import("../src/commands").Recorded} */
export const recorded = {
  list_notes: { ok: notes },
  get_note: { ok: note7 },
  list_answers: { ok: [{ asked_ms: 754000, speaker: "Dana", question: "When do we ship?", answer: "On 22 December.",
    sources: [{ source: "Migration plan.pdf", page: 3 }], mode: "knowledge_ai" }] },
  search_everything: { ok: {
    meetings: [{ noteId: 7, title: "Roadmap review", startedAt: 1765704600000, startMs: null, text: "Agreed to ship the importer before the holidays." }],
    documents: [],
    todos: [{ ...todos[0], text: "Send the importer release notes" }],
    dictations: [{ id: 31, at: 1766833320000, text: "The importer is nearly done.", appName: "thunderbird", words: 5, heard: "the importer is nearly done" }],
  } },
  start_notes_recording: { ok: 9 },
  rename_note: { ok: null },
  export_note_markdown: { ok: "/root/Downloads/Roadmap review.md" },
  share_status: { ok: null },
  note_markdown: { ok: "# Roadmap review\n\n## Summary\n- Ship the importer.\n\n## My thoughts\nPrivate.\n\n## Transcript\nDana: hi\n" },
  share_publish: { ok: { url: "https://share.example/abc", views: null } },
  bookmark_notes_recording: { ok: null },
  save_note_thoughts: { ok: null },
  rename_speakers: { ok: null },
  add_note_people: { ok: null },
  known_people: { ok: ["Dana", "Priya", "Tom"] },
  get_participants: { ok: ["Dana", "Me", "Priya"] },
  ask_note: { ok: { answer: "Dana sends the release notes on Friday.", todos: [11] } },
  edit_transcript_line: { ok: "migraton -> migration" },
  add_dictionary_word: { ok: null },
  finalize_note: { ok: null },
  process_queued_notes: { ok: null },
  write_notes_with_cloud: { ok: null },
  delete_note: { ok: null },
  prepare_note: { ok: 10 },
  set_planned_at: { ok: null },
  back_to_prepared: { ok: true },
  answer_docs: { ok: [2] },
  set_answer_docs: { ok: null },
  list_todos: { ok: todos },
  list_todo_suggestions: { ok: suggestions },
  add_todo: { ok: 13 },
  set_todo_status: { ok: null },
  accept_todo_suggestion: { ok: null },
  dismiss_todo_suggestion: { ok: null },
  refresh_todo_focus: { ok: null },
  edit_todo: { ok: null },
  set_todo_owner: { ok: null },
  set_todo_due: { ok: null },
  move_todo: { ok: null },
  list_todo_events: { ok: [
    { at: 1765707600000, actor: "ai", kind: "created", detail: { note_id: 7 } },
    { at: 1765711200000, actor: "me", kind: "edited", detail: { from: "Send notes", to: "Send the release notes" } },
    { at: 1765714800000, actor: "me", kind: "due", detail: { to: "2026-12-20" } },
    { at: 1765718400000, actor: "me", kind: "suggestion_dismissed", detail: { kind: "focus", reason: "Due soonest." } },
  ] },
  set_todos_status: { ok: null },
  set_todos_due: { ok: null },
  list_projects: { ok: [{ id: 3, name: "Importer", brief: "The document importer", created_at: 1797000000000, archived_at: null, meetings: 0, documents: 0 }] },
  create_project: { ok: 4 },
  archive_project: { ok: null },
  delete_project: { ok: null },
  rename_project: { ok: null },
  set_project_brief: { ok: null },
  project_notes: { ok: [7] },
  project_documents: { ok: [2] },
  note_projects: { ok: [1] },
  set_note_projects: { ok: null },
  remove_project_document: { ok: null },
  add_project_document: { ok: null },
  list_dictation_history: { ok: [{ id: 31, at: 1766833320000, text: "Thanks, I will send it tomorrow.", appName: "thunderbird", words: 6,
    heard: "thanks i'll send it tomorrow" }] },
  dictation_stats: { ok: { totalWords: 1520, wpm: 131, streakDays: 3, savedMs: 2580000 } },
  copy_text: { ok: null },
  delete_dictation: { ok: null },
  dictation_purge_count: { ok: 0 },
  // The bindings registered at start: the current set, which the earlier records the tests store become.
  voice_shortcuts_in_force: { ok: { dictate: "CommandOrControl+Alt+Space", pasteLast: "CommandOrControl+Alt+.", polish: "CommandOrControl+Alt+F",
    polishSelection: "CommandOrControl+Alt+H" } },
  // What history keeps out while "historyExcludedApps" is missing, and the names of other systems' programs in it.
  default_excluded_apps: { ok: {
    names: [
      "com.1password.1password", "com.agilebits.onepassword7", "com.bitwarden.desktop", "com.apple.keychainaccess",
      "com.apple.Terminal", "com.googlecode.iterm2", "1Password", "Bitwarden", "KeePass", "KeePassXC", "Dashlane", "LastPass",
      "Enpass", "ProtonPass", "NordPass", "WindowsTerminal", "cmd", "powershell", "pwsh", "conhost", "OpenConsole", "wsl", "bash",
      "mintty", "wezterm-gui", "alacritty", "kitty", "ghostty", "warp", "conemu64", "conemu", "gnome-terminal-server", "konsole",
      "xterm", "uxterm", "xfce4-terminal", "mate-terminal", "lxterminal", "qterminal", "tilix", "terminator", "foot", "urxvt",
      "rxvt", "st", "terminology", "kgx", "ptyxis", "guake", "tilda", "sakura", "keepassx", "seahorse", "kwalletmanager5",
      "proton-pass", "warp-terminal",
    ],
    elsewhere: [
      "com.1password.1password", "com.agilebits.onepassword7", "com.bitwarden.desktop", "com.apple.keychainaccess",
      "com.apple.Terminal", "com.googlecode.iterm2", "Dashlane", "LastPass", "WindowsTerminal", "cmd", "powershell", "conhost",
      "OpenConsole", "wsl", "mintty", "conemu64", "conemu",
    ],
  } },
  kb_list: { ok: [
    { id: 3, name: "notes.md", status: "indexing", error: null, addedAt: 1766833500000, passages: 0 },
    { id: 2, name: "Migration plan.pdf", status: "ready", error: null, addedAt: 1766833400000, passages: 14 },
    { id: 1, name: "Scan.pdf", status: "failed", error: "The PDF has no text.", addedAt: 1766833300000, passages: 0 },
  ] },
  kb_pick: { ok: ["/root/Documents/notes.md", "/root/Documents/plan.pdf"] },
  kb_import: { ok: ["big.pdf is over 10 MB, so it wasn't added. Split it or save a smaller copy."] },
  kb_archive: { ok: null },
  kb_indexing: { ok: false },
  kb_search: { ok: [{ id: 40, source: "Migration plan.pdf", text: "the importer reads PDF files", section: "Scope", page: 2, score: 0.8,
    noteId: null, startMs: null }] },
  ask_meetings_question: { err: "None of your meetings or documents mention that." },
  get_voice_status: { ok: "preparing" },
  get_voice_progress: { ok: 40 },
  set_voice_language: { ok: null },
  ai_apps_status: { ok: [
    { app: "claude", name: "Claude Desktop", installed: true, added: false, extension: false, path: "/root/.config/Claude/claude_desktop_config.json" },
    { app: "cursor", name: "Cursor", installed: false, added: false, extension: false, path: "/root/.cursor/mcp.json" },
  ] },
  ai_app_add: { ok: { path: "/root/.config/Claude/claude_desktop_config.json", entry: "{}", backup: null } },
  get_auth_state: { err: "command get_auth_state needs the state auth, which is not registered" },
  set_keep_audio: { ok: null },
  launch_at_login: { ok: "off" },
  set_launch_at_login: { ok: "on" },
  export_logs: { ok: "/root/Tessaly logs 2026-12-19 17-30.txt" },
  send_test_digest: { ok: true },
  delete_all: { ok: null },
  set_show_in_dock: { ok: null },
  "plugin:app|set_app_theme": { ok: null },
  list_mics: { ok: [{ name: "Built-in Audio Analog Stereo", transport: "builtin", default: true }, { name: "Jabra Evolve 65", transport: "bluetooth", default: false }] },
  get_cloud_enabled: { ok: true },
  hide_quick_todo: { ok: null },
  hide_call_banner: { ok: null },
  copy_unpasted: { ok: true },
  notification_status: { ok: "allowed" },
  accessibility_status: { ok: true },
  desktop_backends: { ok: { session: "x11", shortcuts: "Shortcuts: through the X11 keyboard", paste: "Paste: through the X11 keyboard", bound: [], clickThrough: false } },
  mic_in_use: { ok: "Built-in Audio Analog Stereo" },
  dictation_mic_in_use: { ok: "Built-in Audio Analog Stereo" },
  get_dictionary: { ok: ["Tessaly", "jabber -> Jabra"] },
  sign_in_code_length: { ok: null },
  stores_in_memory: { ok: [] },
  log_startup: { ok: null },
  take_launch_metrics: { ok: [] },
  show_quick_todo: { ok: null },
  open_url: { ok: null },
  copy_rich: { ok: null },
  paste_dictation: { ok: null },
  "plugin:window|hide": { ok: null },
};

export const settings = { appearance: "light", showInDock: true, historyDays: 14, keepAudio: false };

// Note 9 as the native side answers it while it records.
export const note9 = { ...note7, id: 9, title: "Weekly sync", status: "recording", duration_s: 0, notes: null, participants: [], bookmarks: [],
  segments: [{ id: 11, stream: "system", start_ms: 1000, end_ms: 2800, text: "Can everyone hear me?", speaker: null, name: null, suggestion: null }] };
/** @type {import("../src/commands").Recorded} */
export const recording = {
  ...recorded,
  get_note: { ok: note9 },
  list_answers: { ok: [] },
  open_notes_mic: { ok: null },
  close_notes_mic: { ok: null },
  start_notes_recording: { ok: 9 },
  stop_notes_recording: { ok: 9 },
  pause_notes_recording: { ok: null },
  resume_notes_recording: { ok: null },
  toggle_notes_mic_mute: { ok: null },
  bookmark_notes_recording: { ok: null },
  keep_notes_recording: { ok: null },
  keep_short_note: { ok: null },
  reopen_notes_mic: { ok: true },
  notes_mic_reopened: { ok: null },
  toggle_quick_note: { ok: { started: 12 } },
  discard_quick_note: { ok: null },
  health_check: { ok: { systemAudioOk: true, systemAudioVerified: true, systemAudioPermission: "System audio" } },
  catch_up_note: { ok: { answer: "Dana asked who reviews the migration; nobody has answered yet.", todos: [] } },
  log_notes_start: { ok: null },
  live_answers_started: { ok: null },
  warm_questions: { ok: null },
  set_answer_shortcuts: { ok: null },
  classify_question: { ok: null },
};
