// The parts of a meeting page once the recording is over: what to do with the note (retry the
// notes, delete it), its speakers and people, its bookmarks, the user's own notes and the
// transcript with line edits.
import { useState } from "preact/hooks";
import { Confirm, Dialog, FocusInput, FormDialog } from "../../dialog";
import { useAction, useCommand } from "../../hooks";
import { useRecording } from "../../recording";
import { go } from "../../route";
import type { Bookmark, Note, Segment, StoredAnswer } from "../../types";
import { Empty, ErrorNote, clock } from "../../ui";
import { noteSpeakers, speakerLabel } from "./words";
import { Linked } from "../../links";
import { editOwnNotes, saveOwnNotes, useOwnNotes } from "./own_notes";
import { call } from "../../bridge";
import { readAuthAnswer } from "../Account";

// Why a meeting has its transcript and no written notes: the notes are the cloud's work.
export const queuedText = "Kept as heard for now: the notes are written with the cloud, which can't be reached or needs you to sign in. They are written once it can.";
export const heardText = "Kept as heard: this meeting was recorded with the cloud off, so it has no written notes.";

// A retry, offered only where the native side takes one: for a note whose notes failed, are
// queued or were kept as heard, never while it records or its notes are being written.
export function NoteActions({ note, onChanged }: { note: Note; onChanged: () => void }) {
  const action = useAction({ "signed-out": "Waiting for a sign-in: sign in and the notes are written." });
  // What a retry of a note waiting for the cloud did: it waits on a sign-in, or on the cloud.
  const [waiting, setWaiting] = useState<"sign-in" | "cloud" | null>(null);
  const recording = note.status === "recording";
  const writing = note.status === "processing";

  async function retry() {
    setWaiting(null);
    const done = note.status === "queued"
      ? await action.run("process_queued_notes")
      : note.cleanup_mode === "local_only"
        ? await action.run("write_notes_with_cloud", { noteId: note.id })
        : await action.run("finalize_note", { noteId: note.id });
    if (done === undefined) return;
    if (note.status === "queued") {
      const auth = readAuthAnswer(await call("get_auth_state").catch(() => null));
      setWaiting(auth?.authenticated === false ? "sign-in" : "cloud");
    }
    onChanged();
  }
  // A meeting that never caught a word (not a quick note) can go back to being a planned one.
  async function backToPlanned() {
    const done = await action.run("back_to_prepared", { noteId: note.id });
    if (done === false) action.setError("This meeting has a transcript, so it can't go back to planned.");
    else if (done !== undefined) onChanged();
  }
  const retryLabel = note.cleanup_mode === "local_only" && note.status !== "queued" && note.status !== "failed"
    ? "Write notes with Cloud" : "Try again";
  const offerRetry = !recording && !writing && note.segments.length > 0 &&
    (note.status === "failed" || note.status === "queued" || (note.cleanup_mode === "local_only" && note.status === "ready"));

  return (
    <div class="note-actions">
      {note.status === "failed" && <p class="error" role="alert">Couldn't write the notes for this meeting.</p>}
      {note.status === "queued" && <p class="notice" role="status">{
        waiting === "sign-in" ? <>Waiting for a sign-in: sign in and the notes are written. <button type="button" onClick={() => go("settings")}>Sign in</button></>
          : waiting === "cloud" ? "Queued: writes when the cloud can be reached."
          : queuedText}</p>}
      {note.status === "ready" && note.cleanup_mode === "local_only" && <p class="notice" role="status">{heardText}</p>}
      <ErrorNote text={action.error} action={action.failure?.action} />
      <div class="actions">
        {offerRetry && <button class="primary" disabled={action.busy} onClick={retry}>{action.busy ? "Writing notes…" : retryLabel}</button>}
        {note.status === "ready" && note.segments.length === 0 && note.type !== "memo" &&
          <button onClick={backToPlanned}>Back to planned</button>}
      </div>
    </div>
  );
}

// Delete, after the app's own question; never offered for the note being recorded, nor for one
// whose recording has stopped but is still being handed on: the native side refuses both.
export function DeleteNote({ note, shared = false }: { note: Note; shared?: boolean }) {
  const action = useAction();
  const rec = useRecording();
  const [asking, setAsking] = useState(false);
  const [dropTodos, setDropTodos] = useState(false);
  if (note.status === "recording" || rec.finishing.includes(note.id)) return null;
  async function remove(yes: boolean) {
    setAsking(false);
    if (!yes) return;
    const done = await action.run("delete_note", { noteId: note.id, keepTodos: !dropTodos });
    if (done !== undefined) go("meetings");
  }
  return (
    <>
      <button class="danger" onClick={() => { setDropTodos(false); setAsking(true); }}>Delete</button>
      {action.error && <Dialog title="Couldn't delete the meeting" onClose={() => action.setError(null)}>
        <p>{action.error}</p>
        <div class="actions"><button type="button" onClick={() => action.setError(null)}>Close</button></div>
      </Dialog>}
      {asking && (
        <Confirm title="Delete this meeting?" yes="Delete" danger onAnswer={remove}
          text={`“${note.title || "Untitled meeting"}”, its transcript and its recording go for good; its to-dos stay unless you tick the box below.${shared ? " This also removes its shared link." : ""}`}>
          <label><input type="checkbox" checked={dropTodos} onChange={(e) => setDropTodos((e.target as HTMLInputElement).checked)} /> Delete its to-dos too</label>
        </Confirm>
      )}
    </>
  );
}


// The questions answered during the meeting, with when they were asked and what they cite.
export function StoredAnswers({ noteId }: { noteId: number }) {
  const answers = useCommand("list_answers", { noteId });
  const list = answers.data as StoredAnswer[] | undefined;
  if (answers.error) return <ErrorNote text={answers.error} />;
  if (answers.loading && !list) return null;
  if (!list?.length) return <Empty>No questions were answered in this meeting.</Empty>;
  return (
    <dl class="answers">{list.map((a, i) => (
      <div key={i}>
        <dt>{typeof a.asked_ms === "number" && <span class="time">{clock(a.asked_ms)} </span>}{a.question}</dt>
        <dd><Linked text={a.answer} />
          {!!a.sources?.length && <span class="muted"> · {a.sources.map((s) => (s.page ? `${s.source}, p. ${s.page}` : s.source)).join("; ")}</span>}</dd>
      </div>
    ))}</dl>
  );
}

export function Bookmarks({ bookmarks }: { bookmarks: Bookmark[] | undefined }) {
  if (!bookmarks?.length) return null;
  return (
    <section class="bookmarks" aria-label="Bookmarks">
      <h2>Bookmarks</h2>
      <ul>{bookmarks.map((b, i) => <li key={i}><span class="time">{clock(b.at_ms)}</span> {b.label || "Bookmark"}</li>)}</ul>
    </section>
  );
}

// The people of the meeting and its separated speakers: "Speaker 1" until the user names them,
// with the names the speaker pass suggests on offer.
export function Speakers({ note, onChanged }: { note: Note; onChanged: () => void }) {
  const speakers = noteSpeakers(note.segments);
  const people = note.participants;
  const [naming, setNaming] = useState<Record<number, string> | null>(null);
  const [adding, setAdding] = useState<string | null>(null);
  // Everyone met in any meeting, offered when the user adds people; a speaker is named from
  // this meeting's people first, then every name a speaker was ever given.
  const known = useCommand("known_people");
  const participants = useCommand("get_participants", { noteId: note.id },
    JSON.stringify([people.map((p) => p.name), speakers.map((s) => s.name)]));
  const action = useAction();

  async function saveNames(e: Event) {
    e.preventDefault();
    const names = speakers
      .map((s) => [s.index, (naming?.[s.index] ?? "").trim()] as [number, string])
      .filter(([i, name]) => name && name !== speakers.find((s) => s.index === i)?.name);
    setNaming(null);
    if (!names.length) return;
    if (await action.run("rename_speakers", { noteId: note.id, names }) !== undefined) onChanged();
  }
  // A suggested name, taken as it is in one click.
  async function useSuggestion(index: number, name: string) {
    if (await action.run("rename_speakers", { noteId: note.id, names: [[index, name]] }) !== undefined) onChanged();
  }
  async function addPeople(e: Event) {
    e.preventDefault();
    const names = (adding ?? "").split(",").map((n) => n.trim()).filter(Boolean);
    setAdding(null);
    if (!names.length) return;
    if (await action.run("add_note_people", { noteId: note.id, names }) !== undefined) onChanged();
  }
  const names = (id: string, list: string[] | undefined) => <datalist id={id}>{(list ?? []).map((n) => <option key={n} value={n} />)}</datalist>;

  return (
    <section class="speakers" aria-label="Speakers">
      {speakers.map((s) => <span key={`s${s.index}`} class="chip">{speakerLabel({ stream: "system", speaker: s.index, name: s.name })}</span>)}
      {people.filter((p) => !speakers.some((s) => s.name === p.name)).map((p) => <span key={p.name} class={`chip${p.me ? " me" : ""}`}>{p.name}</span>)}
      {speakers.filter((s) => s.suggestion).map((s) => (
        <span key={`o${s.index}`} class="offer">{`Speaker ${s.index}: ${s.suggestion}?`}{" "}
          <button class="link" disabled={action.busy} aria-label={`Use ${s.suggestion} for Speaker ${s.index}`}
            onClick={() => useSuggestion(s.index, s.suggestion as string)}>Use</button>
        </span>
      ))}
      {speakers.length === 0 && people.length === 0 && <span class="muted">No speakers named.</span>}
      {speakers.length > 0 && <button class="link" onClick={() => setNaming(Object.fromEntries(speakers.map((s) => [s.index, s.name ?? ""])))}>Name speakers</button>}
      <button class="link" onClick={() => setAdding("")}>Add people</button>
      <ErrorNote text={action.error} />
      {naming && (
        <FormDialog title="Name speakers" yes="Save" onSubmit={saveNames} onClose={() => setNaming(null)}>
          {speakers.map((s) => (
            <label class="block" key={s.index}>{`Speaker ${s.index}`}
              <input list="speaker-names" value={naming[s.index] ?? ""} placeholder="Name"
                onInput={(e) => setNaming({ ...naming, [s.index]: (e.target as HTMLInputElement).value })} />
            </label>
          ))}
          {names("speaker-names", participants.data)}
        </FormDialog>
      )}
      {adding !== null && (
        <FormDialog title="Add people" yes="Add" onSubmit={addPeople} onClose={() => setAdding(null)}>
          <label class="block">Names, separated by commas
            <input list="known-people" value={adding} onInput={(e) => setAdding((e.target as HTMLInputElement).value)} />
          </label>
          {names("known-people", known.data as string[] | undefined)}
        </FormDialog>
      )}
    </section>
  );
}

// The user's own notes on the meeting, kept apart from what was written for it. They are saved
// as they are typed; "Save now" is there for whoever wants to be sure before leaving.
export function OwnNotes({ note }: { note: Note }) {
  const notes = useOwnNotes(note.id, note.thoughts ?? "");
  // A failure is said in the alert beside the box.
  const status = notes.error ? "" : notes.saving ? "Saving…" : notes.saved ? "Saved" : "Kept as you type.";
  return (
    <form class="own-notes" onSubmit={(e) => { e.preventDefault(); void saveOwnNotes(note.id); }}>
      <label class="block">My notes
        <textarea rows={8} value={notes.text} placeholder="Only you see these."
          onInput={(e) => editOwnNotes(note.id, (e.target as HTMLTextAreaElement).value)} />
      </label>
      <ErrorNote text={notes.error && `Your notes couldn't be saved: ${notes.error}. They stay here and are saved again at your next change.`} />
      <div class="actions">
        <button type="submit" disabled={!notes.changed || notes.saving}>Save now</button>
        <span class="muted" role="status">{status}</span>
      </div>
    </form>
  );
}

// The transcript; on a finished note each line can be corrected. A correction may suggest a
// dictionary entry, which the user can add in one step.
export function Transcript({ noteId, segments, editable, onChanged }: { noteId: number; segments: Segment[]; editable: boolean; onChanged: () => void }) {
  const [editing, setEditing] = useState<{ id: number; text: string } | null>(null);
  const [suggestion, setSuggestion] = useState<string | null>(null);
  const action = useAction();
  async function save(e: Event) {
    e.preventDefault();
    if (!editing) return;
    const line = segments.find((s) => s.id === editing.id);
    const text = editing.text.trim();
    setEditing(null);
    if (!text || text === line?.text) return;
    const answer = await action.run("edit_transcript_line", { id: editing.id, text });
    if (answer === undefined) return;
    setSuggestion(typeof answer === "string" && answer ? answer : null);
    onChanged();
  }
  async function learn() {
    const word = suggestion;
    setSuggestion(null);
    if (word && await action.run("add_dictionary_word", { word, noteId }) !== undefined) onChanged();
  }
  if (!segments.length) return <Empty>No transcript yet.</Empty>;
  return (
    <>
      <ErrorNote text={action.error} />
      {suggestion && (
        <p class="notice" role="status">Add “{suggestion}” to your dictionary?{" "}
          <button onClick={learn}>Add</button> <button onClick={() => setSuggestion(null)}>No thanks</button></p>
      )}
      <ol class="transcript" aria-label="Transcript">
        {segments.map((s) => (
          <li key={s.id} class={`seg ${s.stream}`}>
            <span class="time">{clock(s.start_ms)}</span>
            <span class="who">{speakerLabel(s)}</span>
            {editing?.id === s.id ? (
              <form class="inline" onSubmit={save}>
                <FocusInput aria-label="Line text" value={editing.text}
                  onInput={(e) => setEditing({ id: s.id, text: (e.target as HTMLInputElement).value })}
                  onKeyDown={(e) => e.key === "Escape" && setEditing(null)} />
                <button type="submit" class="primary">Save</button>
              </form>
            ) : (
              <span class="text">{s.text}</span>
            )}
            {editable && editing?.id !== s.id && (
              <button class="link edit" aria-label={`Edit line at ${clock(s.start_ms)}`} onClick={() => setEditing({ id: s.id, text: s.text })}>Edit</button>
            )}
          </li>
        ))}
      </ol>
    </>
  );
}
