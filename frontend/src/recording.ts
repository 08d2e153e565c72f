// The recording as the main window drives it: one place that opens the chosen microphone before
// a recording starts and closes it after, starts and stops meetings and quick voice notes (the
// page's buttons and the tray's entries call the same functions), follows the recording's
// status and keeps the notices the user still has to see.
import { useWatched } from "./hooks";
import { call, errorText } from "./bridge";
import { startLiveAnswers, stopLiveAnswers } from "./live_answers";
import { currentRoute, go } from "./route";
import { readSettings, writeSetting } from "./settings";
import { noticeTexts } from "../generated/contract";
import type { Payload, RecordingStatus, RefusalKind } from "./commands";
import { failureOf, failureText } from "./error_words";

// "notes_status", as the recording controller sends it about once a second.
export type { RecordingStatus };

// What a banner offers: each action runs a command or moves to a page.
export type NoticeAction = "keep-short" | "keep-recording" | "open-note" | "choose-mic" | "retry-mic" | "check-system-audio" | "retry-voice" | "dismiss";
// `quiet`: progress to follow rather than something wrong, read out as a status.
export interface Notice { key: string; text: string; actions: NoticeAction[]; noteId?: number; quiet?: boolean }

export interface RecordingState {
  noteId: number | null; // the note being recorded, as far as this window knows
  kind: "meeting" | "memo" | null;
  status: RecordingStatus | null;
  busy: "starting" | "stopping" | null;
  error: string | null; // the last refusal of a start or stop
  notices: Notice[]; // what the recording told the user, until dismissed
  micLost: boolean; // the native side is getting the microphone back by itself
  endedIds: number[]; // notes whose recording this window saw end, though their row may still say so
  finishing: number[]; // of those, the ones the note finisher has not reported on yet: still in use
  hidden: string[]; // status banners the user dismissed, until what they say changes
  callEnded: boolean; // the call of this recording has ended: the reason of its countdown
  voice: VoiceSetup; // the voice models' state, kept live from "voice-status"
}

// The voice models' status as "get_voice_status" and "voice-status" give it, why the last
// attempt failed ("get_voice_failure") and how far a download is.
export interface VoiceSetup { status: string | null; failure: RefusalKind | null; progress: number | null }

const idle: RecordingState = { noteId: null, kind: null, status: null, busy: null, error: null, notices: [], micLost: false, endedIds: [], finishing: [], hidden: [], callEnded: false,
  voice: { status: null, failure: null, progress: null } };
let state: RecordingState = idle;
const watchers = new Set<(s: RecordingState) => void>();

function update(change: Partial<RecordingState>) {
  state = { ...state, ...change };
  for (const w of watchers) w(state);
}

export function recordingState(): RecordingState {
  return state;
}

export const useRecording = (): RecordingState => useWatched(() => state, watchers);

// The capture's word when the computer's sound cannot be recorded, which the health check's
// answer repeats before any capture has tried.
const noSystemAudioText = noticeTexts["no-system-audio"];

export function addNotice(notice: Notice) {
  update({ notices: [...state.notices.filter((n) => n.key !== notice.key), notice] });
}

export function updateError(error: string | null) {
  update({ error });
}

export function dismissNotice(key: string) {
  update({ notices: state.notices.filter((n) => n.key !== key), hidden: status_keys.test(key) ? [...state.hidden, key] : state.hidden });
}

// The microphone the user prefers ("microphone" in the settings); "default" is the system's.
async function preferredMic(): Promise<string> {
  try {
    const { microphone } = await readSettings(["microphone"]);
    return typeof microphone === "string" && microphone ? microphone : "default";
  } catch {
    return "default";
  }
}

function closeMic() {
  call("close_notes_mic").catch((e) => console.warn(`notes: the microphone could not be closed: ${errorText(e)}`));
}

// Opens the microphone; a refusal is told as a banner, and the recording goes on with the
// computer's sound alone rather than not at all.
async function openMic(): Promise<boolean> {
  try {
    await call("open_notes_mic", { chosen: await preferredMic() });
    dismissNotice("mic-open");
    return true;
  } catch (e) {
    addNotice({ key: "mic-open", text: `Your microphone couldn't be opened (${failureText(e)}), so only the computer's sound is being recorded.`,
      actions: ["retry-mic", "choose-mic", "dismiss"] });
    return false;
  }
}

// Moves the capture to the chosen device, or re-establishes it (`force`); the recording is told
// when the capture was replaced, so its silence watch starts again from now.
export async function reopenMic(force: boolean, chosen?: string): Promise<void> {
  if (state.noteId === null && state.status === null) return;
  try {
    const replaced = await call("reopen_notes_mic", { chosen: chosen ?? await preferredMic(), force });
    if (replaced === true) await call("notes_mic_reopened");
  } catch (e) {
    addNotice({ key: "mic-open", text: `Your microphone couldn't be opened again (${failureText(e)}).`, actions: ["retry-mic", "choose-mic", "dismiss"] });
  }
}

// "Try again" on a microphone that would not open: opened afresh when no capture holds it.
export async function retryMic(): Promise<void> {
  dismissNotice("mic-open");
  try {
    const replaced = await call("reopen_notes_mic", { chosen: await preferredMic(), force: true });
    if (replaced === true) await call("notes_mic_reopened");
    else await openMic();
  } catch (e) {
    addNotice({ key: "mic-open", text: `Your microphone couldn't be opened again (${failureText(e)}).`, actions: ["retry-mic", "choose-mic", "dismiss"] });
  }
}

// Starts meeting notes: the microphone first, then the recording; the main window moves to the
// note. Devices plugged or unplugged meanwhile are the capture's own business: it follows them
// and moves back to the picked device when it returns, so the page does not reopen on them.
export async function startNotes(noteId?: number, show = true): Promise<number | undefined> {
  if (state.busy || state.noteId !== null) {
    if (state.noteId !== null && show) go(`meeting/${state.noteId}`);
    return state.noteId ?? undefined;
  }
  update({ busy: "starting", error: null });
  const clicked = performance.now();
  await openMic();
  const micDone = performance.now();
  try {
    const id = await call("start_notes_recording", noteId === undefined ? { localOnly: false } : { localOnly: false, noteId });
    startTiming = { id, clicked, mic: micDone - clicked, engine: performance.now() - micDone, answered: performance.now() };
    update({ busy: null, noteId: id, kind: "meeting", status: null, micLost: false, endedIds: state.endedIds.filter((n) => n !== id) });
    // The recording begins now: a line heard before live answers are listening is still answered.
    void startLiveAnswers(id, recordingMs, 0);
    if (show) go(`meeting/${id}`);
    return id;
  } catch (e) {
    closeMic();
    dismissNotice("mic-open");
    update({ busy: null, error: await startRefusal(e) });
    return undefined;
  }
}

// How long the last start took, sent to the log once the recording's page is drawn.
let startTiming: { id: number; clicked: number; mic: number; engine: number; answered: number } | null = null;
export function recordingDrawn(noteId: number) {
  const t = startTiming;
  if (!t || t.id !== noteId) return;
  startTiming = null;
  const now = performance.now();
  const ms = (v: number) => Math.max(0, Math.round(v));
  call("log_notes_start", { total: ms(now - t.clicked), mic: ms(t.mic), engine: ms(t.engine), window: ms(now - t.answered) }).catch(() => {});
}

// A start refused while the voice models are not ready says nothing of its own: the voice
// banner tells their state, live.
async function startRefusal(e: unknown): Promise<string | null> {
  const status = await call("get_voice_status").catch(() => null);
  if (typeof status === "string") await onVoiceStatus(status);
  if (typeof status === "string" && status !== "ready") return null;
  return failureOf(e).text;
}

// Follows the voice models' status: asked once when the window starts, then told by
// "voice-status". A failure is asked for its reason, a setup under way for its progress.
let voiceAsked = 0;
export async function onVoiceStatus(status: string): Promise<void> {
  const mine = ++voiceAsked;
  update({ voice: { status, failure: null, progress: null } });
  const failure = status === "failed" ? await call("get_voice_failure").catch(() => null) : null;
  const progress = status === "preparing" ? await call("get_voice_progress").catch(() => null) : null;
  if (mine !== voiceAsked) return;
  update({ voice: { status, failure, progress: typeof progress === "number" && progress < 100 ? progress : null } });
}

export async function followVoiceStatus(): Promise<void> {
  const status = await call("get_voice_status").catch(() => null);
  if (typeof status === "string" && voiceAsked === 0) await onVoiceStatus(status);
}

// Retry: the native side starts again at once and its status says so; until it does the
// banner says the retry is under way.
export async function retryVoiceSetup(): Promise<void> {
  try {
    await call("retry_voice_setup");
    if (state.voice.status === "failed") update({ voice: { status: "preparing", failure: null, progress: null } });
  } catch (e) {
    update({ error: failureOf(e).text });
  }
}

// The banner of the voice models' state: none once they are ready (or before the page knows).
const unloadable = "unloadable: ";
export function voiceNotice(v: VoiceSetup): Notice | null {
  const s = v.status;
  if (s === null || s === "ready") return null;
  if (s === "waiting") return { key: "voice", text: "The voice models are set up shortly after Tessaly starts.", actions: [], quiet: true };
  if (s === "preparing")
    return { key: "voice", text: `Setting up the voice models${v.progress !== null ? ` (${v.progress}%)` : ""}… Recording starts once they are ready.`, actions: [], quiet: true };
  if (s.startsWith(unloadable)) return { key: "voice", text: `The voice model couldn't be loaded: ${s.slice(unloadable.length)}`, actions: [] };
  const why = v.failure ? failureOf({ kind: v.failure }).text : "The voice models couldn't be set up.";
  return { key: "voice", text: `${why} Tessaly keeps trying.`, actions: ["retry-voice"] };
}

// Ends whatever this window knows to be recording; the microphone is closed afterwards. An event
// about another note than the one recording (`sure` unset) changes nothing.
let endedAt = 0;
// Notes the finisher has reported on; its word may come before the answer to the Stop.
const reported = new Set<number>();
function ended(id: number | null, sure = false, finishes = true) {
  if (!sure && id !== null && state.noteId !== null && id !== state.noteId) return;
  endedAt = Date.now();
  closeMic();
  stopLiveAnswers();
  const gone = id ?? state.noteId;
  update({ noteId: null, kind: null, status: null, busy: null, micLost: false, hidden: [], callEnded: false,
    endedIds: gone === null ? state.endedIds : [...state.endedIds, gone],
    finishing: gone === null || !finishes || reported.has(gone) ? state.finishing : [...state.finishing, gone],
    notices: state.notices.filter((n) => n.key === "too-short" || n.key === "stopped" || n.key.startsWith("failed")) });
}

export async function stopNotes(): Promise<void> {
  if (state.busy === "stopping") return;
  if (state.kind === "memo") return void toggleQuickNote();
  update({ busy: "stopping", error: null });
  try {
    const id = await call("stop_notes_recording");
    ended(typeof id === "number" ? id : null, true);
  } catch (e) {
    // Nothing records any more ("Not recording") or the controller has gone: either way the
    // microphone has nothing to feed.
    ended(null, false, false);
    update({ error: failureText(e) });
  }
}

// A quick voice note starts and stops with one toggle; Esc or the page's Discard throws it away
// (the native side claims the key while one records).
export async function toggleQuickNote(): Promise<void> {
  if (state.busy) return;
  const running = state.kind === "memo";
  if (!running && state.noteId !== null) return update({ error: "A meeting is being recorded." });
  update({ busy: running ? "stopping" : "starting", error: null });
  if (!running) await openMic();
  try {
    const reply = await call("toggle_quick_note", { otherLive: false, localOnly: false });
    if (reply && typeof reply === "object" && "started" in reply) {
      update({ busy: null, noteId: reply.started, kind: "memo", status: null });
    } else if (reply && typeof reply === "object" && "stopped" in reply) {
      ended(reply.stopped, true);
    } else {
      if (!running) { closeMic(); dismissNotice("mic-open"); }
      update({ busy: null, error: "The voice note didn't start: something else is recording, or the voice models aren't ready yet." });
    }
  } catch (e) {
    if (!running) { closeMic(); dismissNotice("mic-open"); }
    update({ busy: null, error: failureText(e) });
  }
}

// The page's Discard: the same as Esc; the recording ends when "quick-note-discarded" comes.
export async function discardQuickNote(): Promise<void> {
  if (state.kind !== "memo" || state.busy) return;
  update({ error: null });
  await call("discard_quick_note").catch((e) => update({ error: failureText(e) }));
}

// Whether the computer's sound can be recorded, asked once per meeting recording; when it
// cannot, the banner says so before (or instead of) the capture's own notice.
let audioChecked: number | null = null;
export async function checkSystemAudio(noteId: number | null, again = false): Promise<void> {
  if (!again && (noteId === null || audioChecked === noteId)) return;
  if (noteId !== null) audioChecked = noteId;
  let ok: boolean;
  try {
    ok = (await call("health_check")).systemAudioOk;
  } catch (e) {
    return console.warn(`notes: the system audio check failed: ${errorText(e)}`);
  }
  if (state.noteId === null && state.status === null) return;
  if (!ok) return addNotice(systemAudioNotice);
  if (again) addNotice({ key: "system-audio", actions: ["dismiss"],
    text: "The computer's sound can be recorded now. Stop and start the notes again to record the other side too." });
}
const systemAudioNotice: Notice = { key: "system-audio", text: noSystemAudioText, actions: ["check-system-audio", "dismiss"] };

// Sent only while something records: commands the controller ignores otherwise.
export const pauseNotes = () => call("pause_notes_recording");
export const resumeNotes = () => call("resume_notes_recording");
export const toggleMute = () => call("toggle_notes_mic_mute");
export const bookmark = () => call("bookmark_notes_recording");
export const keepRecording = () => call("keep_notes_recording");

export async function keepShortNote(noteId: number): Promise<void> {
  dismissNotice("too-short");
  try {
    await call("keep_short_note", { noteId });
    addNotice({ key: "stopped", text: "The short recording is kept; its notes are being written.", actions: ["open-note", "dismiss"], noteId });
  } catch (e) {
    addNotice({ key: "stopped", text: `The short recording couldn't be kept: ${failureText(e)}`, actions: ["dismiss"] });
  }
}

// The recording's status: kept for the page, and a microphone that sends only silence is
// re-established once per spell of silence, unless the capture is already getting it back.
export function onStatus(next: RecordingStatus) {
  // A status the controller sent just before it took the stop is not a new recording.
  if (state.noteId === null && state.busy === null && state.status === null && Date.now() - endedAt < 1500) return;
  const before = state.status;
  // The call's end starts a countdown; once that is over (speech, Keep recording) so is the reason.
  statusAt = performance.now();
  update({ status: next, callEnded: state.callEnded && next.countdown !== null });
  if (next.mic_dead === "silent" && before?.mic_dead !== "silent" && !state.micLost && !next.mic_muted)
    void reopenMic(true);
}

// A notice of the recording, acted on by its kind: the microphone's loss and return key the
// page's own behaviour, so the capture's own reopening is left alone.
export function onNotice({ kind, text }: Payload<"notes-notice">) {
  if (kind === "no-system-audio") return addNotice(systemAudioNotice);
  if (kind === "not-finished") update({ finishing: [] });
  if (kind === "mic-lost") update({ micLost: true });
  if (kind === "mic-back") {
    update({ micLost: false });
    dismissNotice("mic-lost");
    return addNotice({ key: "mic-back", text, actions: ["dismiss"] });
  }
  addNotice({ key: kind === "mic-lost" ? "mic-lost" : `notice:${kind}`, text,
    actions: kind === "mic-lost" ? ["choose-mic", "dismiss"] : ["dismiss"] });
}

export function onCallEnded() {
  if (state.noteId !== null || state.status !== null) update({ callEnded: true });
}

export function onTooShort(noteId: number) {
  addNotice({ key: "too-short", noteId, text: "That recording was very short, so it will be discarded. Keep it?", actions: ["keep-short", "dismiss"] });
}

// The note finisher's word on a note: a discarded one leaves its page; an offer for it is over.
export function onNoteDone(noteId: number, discarded: boolean) {
  const offer = state.notices.find((n) => n.key === "too-short");
  if (offer?.noteId === noteId) dismissNotice("too-short");
  reported.add(noteId);
  if (noteId === state.noteId) ended(noteId, false, false);
  if (state.finishing.includes(noteId)) update({ finishing: state.finishing.filter((n) => n !== noteId) });
  if (discarded) {
    const [page, arg] = currentRoute();
    if (page === "meeting" && Number(arg) === noteId) go("meetings");
  }
}

export function onAutoStop(noteId: number) {
  ended(noteId);
  addNotice({ key: "stopped", noteId, text: "The recording stopped on its own.", actions: ["open-note", "dismiss"] });
}

export function onNotesFailed(noteId: number) {
  addNotice({ key: `failed:${noteId}`, noteId, text: "Couldn't write the notes of a meeting.", actions: ["open-note", "dismiss"] });
}

export function onQuickNoteDiscarded() {
  if (state.kind === "memo") ended(state.noteId, false, false);
  addNotice({ key: "stopped", text: "The voice note was discarded.", actions: ["dismiss"] });
}

// The tray's "start" and "stop" are the page's buttons.
export function onTrayAction(action: unknown) {
  if (action === "start") void startNotes();
  else if (action === "stop") void stopNotes();
}

// A microphone picked in the tray is the preferred one from now on (the tray has told the
// native side already); a running recording moves to it.
export async function onTrayMic(name: unknown) {
  if (typeof name !== "string") return;
  const chosen = name || "default";
  await writeSetting("microphone", chosen).catch((e) => console.warn(`settings: the microphone could not be kept: ${errorText(e)}`));
  if (state.noteId !== null || state.status !== null) await reopenMic(false, chosen);
}

// A page that finds its note recording (the window opened mid-recording) tells the store.
export function noteIsRecording(noteId: number, memo: boolean) {
  if (state.noteId !== null || state.busy || state.endedIds.includes(noteId)) return;
  update({ noteId, kind: memo ? "memo" : "meeting" });
  if (!memo) void startLiveAnswers(noteId, recordingMs, state.status ? recordingMs() : null);
}

// The recording's own clock, the time line of its transcript: its last status (about once a
// second) moved on by the time since, unless it is paused.
let statusAt = 0;
const recordingMs = () => {
  const s = state.status;
  if (!s) return 0;
  return Math.round(s.ms + (s.paused ? 0 : performance.now() - statusAt));
};

// Whether a note's page shows the recording: the note this window records, or one whose row
// says it records and whose end this window has not seen.
export function showsRecording(s: RecordingState, noteId: number, status: string): boolean {
  return s.noteId === noteId || (status === "recording" && !s.endedIds.includes(noteId));
}

// The banners the status itself calls for, most urgent first; one the user dismissed stays away
// until its count grows (its key carries the count).
const status_keys = /^(them-silent|save|panics):/;
export function statusNotices(s: RecordingStatus | null, hidden: string[] = [], callEnded = false): Notice[] {
  if (!s) return [];
  const out: Notice[] = [];
  if (s.countdown !== null) {
    const why = s.limit_warning === 0 ? "it has reached its length limit" : callEnded ? "the call has ended" : "nobody has spoken for a while";
    out.push({ key: "countdown", text: `The recording stops in ${s.countdown} s: ${why}.`, actions: s.undo ? ["keep-recording"] : [] });
  } else if (s.limit_warning !== null && s.limit_warning > 0) {
    out.push({ key: "limit", text: `The recording reaches its length limit in ${s.limit_warning} min.`, actions: s.extend ? ["keep-recording"] : [] });
  }
  if (s.mic_dead === "silent") out.push({ key: "mic-dead", text: "Your microphone is sending only silence.", actions: ["retry-mic", "choose-mic"] });
  if (s.mic_dead === "still") out.push({ key: "mic-dead", text: "Still nothing from your microphone. Is it muted, or is another one picked?", actions: ["retry-mic", "choose-mic"] });
  if (s.them_silent) out.push({ key: "them-silent:", text: "The other side has been silent for 30 seconds. Is the call playing on this computer?", actions: ["dismiss"] });
  if (s.save_failures > 0) out.push({ key: `save:${s.save_failures}`, actions: ["dismiss"],
    text: `${s.save_failures === 1 ? "A line" : `${s.save_failures} lines`} of the transcript couldn't be saved. The recording goes on; Stop keeps what was saved.` });
  if (s.transcribe_panics > 0) out.push({ key: `panics:${s.transcribe_panics}`, text: "Part of the audio couldn't be transcribed.", actions: ["dismiss"] });
  if (s.catching_up) out.push({ key: "catching-up", text: "The transcript is catching up…", actions: [] });
  return out.filter((n) => !hidden.includes(n.key));
}

export function choosingMic() {
  go("settings");
}
