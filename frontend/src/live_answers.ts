// Live answers while a meeting records with the cloud on: every finished line of the other side
// (and one of your own that reads as a question) goes to the classifier with the recent lines;
// a line the classifier calls a question is answered from the meetings and documents, and the
// firing is logged. The answer shortcuts are registered only while this runs, and page through
// the answers, pin one, ask again or start a screen answer.
//
// When to answer: the verdict says `question`, its `asks` score is at least 0.5, and it is not
// the previous question again (`same` below 0.8, or none). Nothing is answered without a verdict:
// a classifier that is late or off keeps quiet rather than guessing.
import { call, errorText, listen } from "./bridge";
import type { AnswerMode, StoredAnswer, TranscriptLine as Line, Verdict } from "./types";
import { readSettings } from "./settings";
import { useWatched } from "./hooks";
import { failureText } from "./error_words";

export const answerModes: { mode: AnswerMode; label: string }[] = [
  { mode: "knowledge_ai", label: "Knowledge + AI" },
  { mode: "ai_only", label: "AI only" },
  { mode: "last_60s", label: "Last 60 s" },
];

export const firesOn = (v: Verdict | null | undefined): boolean =>
  !!v && v.question === true && v.asks >= 0.5 && !(typeof v.same === "number" && v.same >= 0.8);

// One question heard and what became of it.
export interface LiveAnswer {
  key: number;
  question: string;
  speaker: string;
  timeMs: number;
  endMs: number;
  answer?: StoredAnswer;
  error?: string;
  pinned: boolean;
}

export interface LiveState { noteId: number | null; mode: AnswerMode; answers: LiveAnswer[]; page: number }

// The bindings registered while live answers run, in the order the native side reads them.
export const answerKeys = {
  prevPage: "CommandOrControl+Alt+Left",
  nextPage: "CommandOrControl+Alt+Right",
  pinAnswer: "CommandOrControl+Alt+P",
  regenerateAnswer: "CommandOrControl+Alt+R",
  captureScreen: "CommandOrControl+Alt+S",
};

// Lines sent with each classification: enough to tell a question from its context.
const recentLines = 6;

let state: LiveState = { noteId: null, mode: "knowledge_ai", answers: [], page: 0 };
const watchers = new Set<(s: LiveState) => void>();
let lines: { speaker: string; text: string }[] = [];
let previousQuestion: string | null = null;
let nowMs: () => number = () => 0;
let stopListening: (() => void) | null = null;
let nextKey = 1;
// The lines already taken in, so one caught up from the note is not heard twice.
let heardIds = new Set<number>();

function update(change: Partial<LiveState>) {
  state = { ...state, ...change };
  for (const w of watchers) w(state);
}

export function liveAnswers(): LiveState {
  return state;
}

export const useLiveAnswers = (): LiveState => useWatched(() => state, watchers);

const quiet = (what: string) => (e: unknown) => console.warn(`answers: ${what}: ${errorText(e)}`);

// Starts live answers for a meeting that has begun recording; `clock` gives the recording's
// milliseconds now, and lines ending from `answerFromMs` on are answered (null: only the lines
// heard from now on). Nothing starts while the cloud is off.
export async function startLiveAnswers(noteId: number, clock: () => number, answerFromMs: number | null): Promise<void> {
  if (state.noteId === noteId) return;
  const cloud = await call("get_cloud_enabled").catch(() => false);
  if (cloud !== true) return;
  stopLiveAnswers();
  nowMs = clock;
  lines = [];
  heardIds = new Set();
  previousQuestion = null;
  update({ noteId, answers: [], page: 0 });
  call("live_answers_started", { noteId }).catch(quiet("live answers could not be announced"));
  call("warm_questions", { noteId }).catch(quiet("the classifier could not be woken"));
  call("set_answer_shortcuts", { keys: answerKeys }).catch(quiet("the answer shortcuts could not be registered"));
  const stops = await Promise.all([
    listen("transcript_segment", ({ payload }) => void heard(payload)),
    listen("answer-shortcut", ({ payload }) => onAnswerShortcut(payload)),
  ]);
  if (state.noteId !== noteId) return stops.forEach((s) => s());
  stopListening = () => stops.forEach((s) => s());
  await catchUp(noteId, answerFromMs);
}

// A line finished before the listeners were in place (a busy window, one opened mid-recording)
// never came as an event: the note's stored lines fill the gap. Lines from before `answerFromMs`
// are context only, so a window opened late does not answer old questions.
async function catchUp(noteId: number, answerFromMs: number | null) {
  const note = await call("get_note", { id: noteId })
    .catch((e) => { quiet("the lines heard so far could not be read")(e); return null; });
  if (!note || state.noteId !== noteId) return;
  const missed = note.segments.filter((s) => !heardIds.has(s.id)).sort((a, b) => a.start_ms - b.start_ms);
  for (const s of missed) {
    const line = { id: s.id, note_id: noteId, stream: s.stream, start_ms: s.start_ms, end_ms: s.end_ms, text: s.text, confidence: 1 };
    void heard(line, answerFromMs !== null && s.end_ms >= answerFromMs);
  }
}

// The recording has ended: the shortcuts go back to the desktop; the answers stay on show.
export function stopLiveAnswers() {
  if (state.noteId === null) return;
  stopListening?.();
  stopListening = null;
  update({ noteId: null });
  call("set_answer_shortcuts", { keys: null }).catch(quiet("the answer shortcuts could not be released"));
}

export function setAnswerMode(mode: AnswerMode) {
  update({ mode });
}

const speakerOf = (l: Line) => (l.stream === "mic" ? "You" : "Them");

async function heard(line: Line, answerable = true) {
  const noteId = state.noteId;
  if (noteId === null || line.note_id !== noteId || heardIds.has(line.id)) return;
  heardIds.add(line.id);
  const text = line.text.trim();
  if (!text) return;
  const speaker = speakerOf(line);
  lines = [...lines, { speaker, text }].slice(-recentLines);
  const own = line.stream === "mic";
  if (!answerable || (own && !text.endsWith("?"))) return;
  const at = { lineStartMs: line.start_ms, lineEndMs: line.end_ms, sentMs: Math.max(line.end_ms, nowMs()) };
  const verdict = await call("classify_question", { noteId, recent: lines, previousQuestion, at })
    .catch((e) => { quiet("the line could not be classified")(e); return null; }) as Verdict | null;
  if (state.noteId !== noteId || !firesOn(verdict)) return;
  previousQuestion = text;
  const entry: LiveAnswer = { key: nextKey++, question: text, speaker, timeMs: line.start_ms, endMs: line.end_ms, pinned: false };
  update({ answers: [...state.answers, entry], page: state.answers.length });
  await fire(noteId, entry, false);
}

// The settings the answers read; none of them has to be there.
async function answerOptions(): Promise<Record<string, unknown>> {
  const keys = ["answerLength", "aiModel", "meetingType", "facts", "instructions"];
  const stored = await readSettings(keys).catch(() => ({} as Record<string, unknown>));
  const options: Record<string, unknown> = { pastMeetings: true };
  for (const key of keys) if (typeof stored[key] === "string") options[key] = stored[key];
  return options;
}

async function fire(noteId: number, entry: LiveAnswer, again: boolean) {
  const firedMs = Math.max(entry.endMs, nowMs());
  const asked = call("answer_question", {
    noteId, question: { text: entry.question, speaker: entry.speaker, timeMs: entry.timeMs, endMs: entry.endMs, firedMs },
    mode: state.mode, options: await answerOptions(),
  });
  call("log_question_fired", { fired: { end_ms: entry.endMs, fired_ms: firedMs, wait_ms: firedMs - entry.endMs, held_by: null, held_ms: 0, jev: !again, again } })
    .catch(quiet("the firing could not be logged"));
  const settle = (change: Partial<LiveAnswer>) =>
    update({ answers: state.answers.map((a) => (a.key === entry.key ? { ...a, ...change } : a)) });
  try {
    settle({ answer: await asked as StoredAnswer, error: undefined });
  } catch (e) {
    settle({ error: failureText(e) });
  }
}

// The shortcut starts a screen answer as the Answers page's button does. The screen answer's
// module hands its start in, so this module, which the recording imports, imports no page.
let screenCapture: () => void = () => {};
export function answerScreenOnShortcut(start: () => void) {
  screenCapture = start;
}
function captureScreen() {
  screenCapture();
}

export function onAnswerShortcut(action: unknown) {
  const shown = state.answers[state.page];
  switch (action) {
    case "prevPage": return update({ page: Math.max(0, state.page - 1) });
    case "nextPage": return update({ page: Math.min(Math.max(0, state.answers.length - 1), state.page + 1) });
    case "pinAnswer":
      if (shown) update({ answers: state.answers.map((a) => (a.key === shown.key ? { ...a, pinned: !a.pinned } : a)) });
      return;
    case "regenerateAnswer":
      if (shown && state.noteId !== null) void fire(state.noteId, shown, true);
      return;
    case "captureScreen": return captureScreen();
  }
}
