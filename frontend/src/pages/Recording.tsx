// The meeting page while its note records (live transcript with the lines still being heard,
// levels, elapsed time and the recording's controls), and the recording's banners, which every
// page shows above itself together with the listeners that feed them.
import { useEffect, useRef, useState } from "preact/hooks";
import { useEvent } from "../hooks";
import { go, useRoute } from "../route";
import {
  type Notice, type NoticeAction, type RecordingStatus, bookmark, checkSystemAudio, choosingMic, discardQuickNote, dismissNotice, keepRecording, keepShortNote,
  noteIsRecording, onAutoStop, onCallEnded, onNoteDone, onNotesFailed, onNotice, onQuickNoteDiscarded, onStatus,
  onTooShort, onTrayAction, onTrayMic, pauseNotes, recordingDrawn, resumeNotes, retryMic, retryVoiceSetup, showsRecording, startNotes, statusNotices, stopNotes, toggleMute, toggleQuickNote, useRecording,
  followVoiceStatus, onVoiceStatus, voiceNotice, updateError,
} from "../recording";
// A partial line: the growing text of one stream's open speech window.
import type { Note, Segment, TranscriptPartial as PartialLine } from "../types";
import { SideBySide, SideBySideNote } from "./meeting/SideBySide";
import { ErrorNote, Page, clock } from "../ui";
import { AskNote } from "./meeting/Ask";
import { LiveAnswers } from "./answers/LiveAnswers";
import { failureText } from "../error_words";

function Level({ label, value }: { label: string; value: number }) {
  // Speech sits low on a linear scale; the square root shows it.
  const shown = Math.min(1, Math.sqrt(Math.max(0, value)) * 1.6);
  return (
    <div class="level">
      <span>{label}</span>
      <div role="meter" aria-label={label} aria-valuemin={0} aria-valuemax={1} aria-valuenow={Number(value.toFixed(3))} class="meter">
        <div style={{ width: `${Math.round(shown * 100)}%` }} />
      </div>
    </div>
  );
}

function LiveTranscript({ segments, partials }: { segments: Segment[]; partials: PartialLine[] }) {
  const who = (stream: string) => (stream === "mic" ? "You" : "Them");
  // The newest line stays in view while the reader is at the end; one who scrolled back to read
  // is left where they are.
  const list = useRef<HTMLOListElement>(null);
  const lines = segments.length + partials.length;
  useEffect(() => {
    const items = list.current?.children;
    if (!items || items.length < 2) return;
    if (items[items.length - 2].getBoundingClientRect().top <= innerHeight) items[items.length - 1].scrollIntoView({ block: "nearest" });
  }, [lines, partials.map((p) => p.text).join("\n")]);
  if (!segments.length && !partials.length) return <p class="empty">Listening… the transcript appears as people speak.</p>;
  return (
    <ol ref={list} class="transcript live" aria-label="Live transcript" aria-live="polite">
      {segments.map((s) => (
        <li key={s.id} class={`seg ${s.stream}`}>
          <span class="time">{clock(s.start_ms)}</span>
          <span class="who">{s.name ?? s.speaker ?? who(s.stream)}</span>
          <span class="text">{s.text}</span>
        </li>
      ))}
      {partials.map((p) => (
        <li key={`partial-${p.stream}`} class={`seg ${p.stream} partial`} aria-label="Still being heard">
          <span class="time">{clock(p.start_ms)}</span>
          <span class="who">{who(p.stream)}</span>
          <span class="text">{p.text}</span>
        </li>
      ))}
    </ol>
  );
}

// For the meeting page: whether it shows the recording, and its note read again once the
// recording has ended (the row still said "recording" when it was read).
export function useRecordingOf(noteId: number, status: string | undefined, reload: () => void): boolean {
  const rec = useRecording();
  const showing = status !== undefined && showsRecording(rec, noteId, status);
  const [was, setWas] = useState(showing);
  useEffect(() => {
    if (was && !showing) reload();
    setWas(showing);
  }, [showing]);
  return showing;
}

// The recording's own view of its note; the finished page takes over once it ends.
export function RecordingView({ note, segments }: { note: Note; segments: Segment[] }) {
  const rec = useRecording();
  const [partials, setPartials] = useState<Record<string, PartialLine>>({});
  const [failure, setFailure] = useState<string | null>(null);
  const [marked, setMarked] = useState<string | null>(null);
  const memo = note.type === "memo" || rec.kind === "memo";
  useEffect(() => {
    noteIsRecording(note.id, note.type === "memo");
    recordingDrawn(note.id);
    if (!memo) void checkSystemAudio(note.id);
  }, [note.id]);

  useEvent("transcript_partial", (line) => {
    if (line.note_id === note.id) setPartials((all) => ({ ...all, [line.stream]: line }));
  });
  // A stored line ends the partial of its stream.
  useEvent("transcript_segment", (line) => {
    if (line.note_id === note.id) setPartials(({ [line.stream]: _, ...rest }) => rest);
  });

  const s: RecordingStatus | null = rec.status;
  const paused = s?.paused ?? false;
  const muted = s?.mic_muted ?? false;
  const act = (run: () => Promise<unknown>) => () => { setFailure(null); run().catch((e) => setFailure(failureText(e))); };
  const open = Object.values(partials).sort((a, b) => a.start_ms - b.start_ms);

  return (
    <Page
      title={note.title || (memo ? "Voice note" : "Untitled meeting")}
      actions={<>
        <SideBySide />
        {paused ? <button onClick={act(resumeNotes)}>Resume</button> : <button onClick={act(pauseNotes)}>Pause</button>}
        {!memo && <button onClick={act(toggleMute)} aria-pressed={muted}>{muted ? "Unmute" : "Mute"}</button>}
        <button onClick={act(async () => { await bookmark(); setMarked(`Bookmarked at ${clock(s?.ms ?? 0)}.`); })}>Bookmark</button>
        {memo && <button class="danger" onClick={act(discardQuickNote)} disabled={rec.busy !== null}>Discard</button>}
        <button class="primary" onClick={() => stopNotes()} disabled={rec.busy === "stopping"}>{rec.busy === "stopping" ? "Stopping…" : "Stop"}</button>
      </>}
    >
      <p class="muted recording-line" role="status">
        <a href="#/meetings">Meetings</a> · <span class={`rec-dot${paused ? " paused" : ""}`} aria-hidden="true" />
        {paused ? "Paused" : memo ? "Recording a voice note" : "Recording"} · <span class="elapsed" aria-label="Elapsed time">{clock(s?.ms ?? 0)}</span>
        {muted && <> · <span class="badge">Microphone muted</span></>}
        {memo && <> · Discard or Esc throws it away</>}
      </p>
      <ErrorNote text={failure ?? rec.error} />
      <SideBySideNote />
      {marked && <p class="notice" role="status">{marked}</p>}
      <div class="levels">
        <Level label="You" value={paused || muted ? 0 : s?.mic ?? 0} />
        {!memo && <Level label="Them" value={paused ? 0 : s?.system ?? 0} />}
      </div>
      {s && s.people.length > 0 && (
        <section class="speakers" aria-label="Speakers">{s.people.map((p) => <span key={p} class="chip">{p}</span>)}</section>
      )}
      {!memo && <LiveAnswers noteId={note.id} />}
      {!memo && <AskNote note={note} recording />}
      <LiveTranscript segments={segments} partials={open} />
    </Page>
  );
}

const labels: Record<NoticeAction, string> = {
  "keep-short": "Keep it",
  "keep-recording": "Keep recording",
  "open-note": "Open",
  "choose-mic": "Choose microphone",
  "retry-mic": "Try again",
  "check-system-audio": "Check again",
  "retry-voice": "Retry",
  dismiss: "Dismiss",
};

function Banner({ notice }: { notice: Notice }) {
  const run = (a: NoticeAction) => {
    switch (a) {
      case "keep-short": return void keepShortNote(notice.noteId!);
      case "keep-recording": return void keepRecording().catch(() => {});
      case "open-note": dismissNotice(notice.key); return go(`meeting/${notice.noteId}`);
      case "choose-mic": return choosingMic();
      case "retry-mic": return void retryMic();
      case "check-system-audio": return void checkSystemAudio(null, true);
      case "retry-voice": return void retryVoiceSetup();
      case "dismiss": return notice.key === "start" ? updateError(null) : dismissNotice(notice.key);
    }
  };
  const label = (a: NoticeAction) => (notice.key === "too-short" && a === "dismiss" ? "Discard" : labels[a]);
  return (
    <div class={`banner ${notice.key.split(":")[0]}`} role={notice.quiet ? "status" : "alert"} data-key={notice.key}>
      <span>{notice.text}</span>
      {notice.actions.length > 0 && (
        <span class="banner-actions">{notice.actions.map((a) => <button key={a} onClick={() => run(a)}>{label(a)}</button>)}</span>
      )}
    </div>
  );
}

// Every recording event the main window hears, and the banners they leave. Mounted once, above
// every page, so a notice or the tray's start and stop reach the user wherever they are.
export function RecordingBanners() {
  const rec = useRecording();
  useEvent("tray-action", onTrayAction);
  useEvent("tray-mic", (p) => void onTrayMic(p));
  useEvent("notes_status", (p) => p && typeof p === "object" && onStatus(p as RecordingStatus));
  useEvent("notes-notice", onNotice);
  useEvent("note-too-short", (p) => typeof p === "number" && onTooShort(p));
  useEvent("note-finished", (p) => typeof p === "number" && onNoteDone(p, false));
  useEvent("note-discarded", (p) => typeof p === "number" && onNoteDone(p, true));
  useEvent("notes-stopped", (p) => typeof p === "number" && onAutoStop(p));
  useEvent("notes-failed", (p) => typeof p === "number" && onNotesFailed(p));
  useEvent("quick-note-discarded", onQuickNoteDiscarded);
  useEvent("notes-call-ended", onCallEnded);
  useEvent("voice-status", (p) => void onVoiceStatus(p));
  useEffect(() => { void followVoiceStatus(); }, []);

  // The voice models' state and a refused start sit here, where the recording controls are,
  // not beside the buttons.
  const [page] = useRoute();
  const controls = page === undefined || page === "" || page === "meetings" || page === "meeting";
  const voice = controls && rec.noteId === null ? voiceNotice(rec.voice) : null;
  const start: Notice | null = controls && rec.error && rec.noteId === null ? { key: "start", text: rec.error, actions: ["dismiss"] } : null;
  const shown = [...(voice ? [voice] : []), ...(start ? [start] : []), ...statusNotices(rec.status, rec.hidden, rec.callEnded), ...rec.notices];
  if (!shown.length) return null;
  return <div class="banners" aria-label="Recording notices">{shown.map((n) => <Banner key={n.key} notice={n} />)}</div>;
}

// The Meetings page's start: meeting notes or a quick voice note, or the way back to the
// recording that runs; a refusal is told beside them.
export function StartButtons() {
  const rec = useRecording();
  if (rec.noteId !== null) {
    return <button class="primary" onClick={() => go(`meeting/${rec.noteId}`)}>{rec.kind === "memo" ? "Voice note recording…" : "Back to the recording"}</button>;
  }
  return (
    <>
      <button onClick={() => toggleQuickNote()} disabled={rec.busy !== null}>Quick voice note</button>
      <button class="primary" onClick={() => startNotes()} disabled={rec.busy !== null}>{rec.busy === "starting" ? "Starting…" : "Start notes"}</button>
    </>
  );
}
