// The answer about the screen: a screenshot is taken (capture_screen), sent with the meeting it
// belongs to (answer_screen), and the answer is shown as the service writes it ("screen-answer"
// events), then as it was stored with the meeting. One answer runs at a time: each start takes
// a new, larger run number, and only the events of the newest run are shown. Stop ends the
// running one (cancel_screen_answer), which the native side then reports as "SCREEN_STOPPED".
//
// The answer is kept with a meeting: the one being recorded, else the meeting open in the
// window. With neither, the button is off and says why, rather than filing the answer with a
// meeting the user did not pick.
import { call, listen } from "../../bridge";
import { useWatched } from "../../hooks";
import { clock, ErrorNote } from "../../ui";
import { Linked } from "../../links";
import { answerScreenOnShortcut } from "../../live_answers";
import { recordingState, useRecording } from "../../recording";
import { currentRoute, useRoute } from "../../route";
import type { StoredAnswer } from "../../types";
import { failureText } from "../../error_words";

export const screenStoppedCode = "SCREEN_STOPPED";
export const noMeetingText = "Start or open a meeting to ask about your screen: the answer is kept with it.";

export interface ScreenAnswerState {
  phase: "idle" | "capturing" | "answering" | "done" | "stopped" | "failed";
  run: number;
  text: string; // the answer so far, as the events gave it
  answer: StoredAnswer | null;
  error: string | null;
}

export interface ScreenAnswerOptions {
  noteId?: number; // another meeting than the recorded or the open one
  facts?: string | null;
  instructions?: string | null;
}

let state: ScreenAnswerState = { phase: "idle", run: 0, text: "", answer: null, error: null };
const watchers = new Set<(s: ScreenAnswerState) => void>();
let listening: Promise<unknown> | null = null;

function update(run: number, change: Partial<ScreenAnswerState>) {
  if (run !== state.run) return; // an older answer's late news
  state = { ...state, ...change };
  for (const w of watchers) w(state);
}

// The events are followed from the first start on, whether the view is shown or not, so an
// answer started by the shortcut on another page is complete when the view is opened.
function follow(): Promise<unknown> {
  listening ??= listen("screen-answer", ({ payload }) => {
    const p = payload as { run?: unknown; text?: unknown } | null;
    if (typeof p?.run !== "number" || typeof p.text !== "string") return;
    if (p.run === state.run && state.phase === "answering") update(p.run, { text: p.text });
  }).catch((e) => {
    listening = null;
    throw e;
  });
  return listening;
}

// The meeting an answer is kept with: the recorded one, else the one open in the window.
export function screenAnswerNote(recorded: number | null = recordingState().noteId, route: string[] = currentRoute()): number | null {
  if (recorded !== null) return recorded;
  if (route[0] === "meeting" && /^\d+$/.test(route[1] ?? "")) return Number(route[1]);
  return null;
}

// Larger than every run before it, also across reloads of the window, so an answer still
// running from before a reload is never taken for the new one.
function nextRun(): number {
  return Math.max(state.run + 1, Date.now());
}

// Starts an answer about the screen; the view shows how it goes. Called by the view's button
// and by the live helper's "captureScreen" shortcut.
export async function startScreenAnswer(options: ScreenAnswerOptions = {}): Promise<void> {
  const run = nextRun();
  const noteId = options.noteId ?? screenAnswerNote();
  state = { phase: "capturing", run, text: "", answer: null, error: null };
  for (const w of watchers) w(state);
  if (noteId === null) return update(run, { phase: "failed", error: noMeetingText });
  try {
    await follow();
    const screenshot = await call("capture_screen");
    if (run !== state.run) return;
    update(run, { phase: "answering" });
    const rec = recordingState();
    const timeMs = rec.noteId === noteId ? Math.round(rec.status?.ms ?? 0) : 0;
    const answer = await call("answer_screen", {
      noteId, screenshots: [screenshot], timeMs, run,
      facts: options.facts ?? null, instructions: options.instructions ?? null,
    });
    update(run, { phase: "done", answer });
  } catch (e) {
    if (e === screenStoppedCode) update(run, { phase: "stopped" });
    else update(run, { phase: "failed", error: failureText(e) });
  }
}

export async function stopScreenAnswer(): Promise<void> {
  const run = state.run;
  update(run, { phase: "stopped" });
  try {
    await call("cancel_screen_answer");
  } catch (e) {
    update(run, { error: failureText(e) });
  }
}

answerScreenOnShortcut(() => void startScreenAnswer());

export const useScreenAnswer = (): ScreenAnswerState => useWatched(() => state, watchers);

export function ScreenAnswer() {
  const s = useScreenAnswer();
  const rec = useRecording();
  const noteId = screenAnswerNote(rec.noteId, useRoute());
  const running = s.phase === "capturing" || s.phase === "answering";
  return (
    <section class="output screen-answer" aria-label="Screen answer">
      <h2>About your screen</h2>
      <div class="inline">
        <button disabled={running || noteId === null} onClick={() => startScreenAnswer()}>Answer about my screen</button>
        {running && <button onClick={stopScreenAnswer}>Stop</button>}
      </div>
      {noteId === null && !running && s.phase !== "failed" && <p class="muted">{noMeetingText}</p>}
      {s.phase === "capturing" && <p class="muted" role="status">Taking a screenshot…</p>}
      {s.phase === "answering" && !s.text && <p class="muted" role="status">Looking at your screen…</p>}
      {(s.phase === "answering" || s.phase === "stopped") && s.text && <p aria-live="polite"><Linked text={s.text} /></p>}
      {s.phase === "stopped" && <p class="muted" role="status">Stopped.</p>}
      {s.phase === "done" && s.answer && (
        <dl class="answers">
          <div><dt><span class="time">{clock(s.answer.asked_ms)} </span>{s.answer.question}</dt><dd><Linked text={s.answer.answer} /></dd></div>
        </dl>
      )}
      {s.phase === "failed" && <ErrorNote text={s.error} />}
    </section>
  );
}
