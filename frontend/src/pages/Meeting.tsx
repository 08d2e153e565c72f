import { useRef, useState } from "preact/hooks";
import { useAction, useCommand, useEvent } from "../hooks";
import { FocusInput } from "../dialog";
import type { Note, NoteOutput, Segment } from "../types";
import { Empty, ErrorNote, Loading, Page, clock, formatDate, formatDuration } from "../ui";
import { Bookmarks, DeleteNote, NoteActions, OwnNotes, Speakers, StoredAnswers, Transcript } from "./meeting/Finished";
import { AskNote } from "./meeting/Ask";
import { Planned } from "./meeting/Planned";
import { statusText } from "./meeting/words";
import { RecordingView, useRecordingOf } from "./Recording";
import { ShareDialog, type ShareInfo, shareLabel } from "./ShareDialog";
import { CopyNotes } from "./meeting/CopyNotes";
import { SideBySide, SideBySideNote } from "./meeting/SideBySide";
import { Linked } from "../links";
import { AddToProject, AddedToProject } from "./meeting/AddToProject";
import type { Project } from "../types";

function Bullets({ title, items }: { title: string; items: string[] | undefined }) {
  if (!items?.length) return null;
  return (
    <section class="output" aria-label={title}>
      <h2>{title}</h2>
      <ul>{items.map((t, i) => <li key={i}><Linked text={t} /></li>)}</ul>
    </section>
  );
}

function Outputs({ notes }: { notes: NoteOutput | null }) {
  if (!notes) return <Empty>The notes are not written yet.</Empty>;
  return (
    <div class="outputs">
      {notes.overview && <p class="overview"><Linked text={notes.overview} /></p>}
      <Bullets title="Summary" items={notes.summary} />
      <Bullets title="Decisions" items={notes.decisions} />
      <Bullets title="Action items" items={notes.action_items?.map((a) => (a.owner ? `${a.text} (${a.owner})` : a.text))} />
      <Bullets title="Open questions" items={notes.open_questions} />
      <Bullets title="Highlights" items={notes.highlights?.map((h) => `${clock(h.at_ms)} ${h.text}`)} />
      {notes.sections?.map((s, i) => (
        <section class="output" key={i} aria-label={s.heading}>
          <h2>{s.heading}</h2>
          <ul>{s.bullets.map((b, j) => (
            <li key={j}><Linked text={b.text} />{b.sub.length > 0 && <ul>{b.sub.map((t, k) => <li key={k}><Linked text={t} /></li>)}</ul>}</li>
          ))}</ul>
        </section>
      ))}
    </div>
  );
}

export const noExportText = "Nothing to export yet: this meeting has no written notes.";

export function Meeting({ id }: { id: number }) {
  const note = useCommand("get_note", { id });
  const [live, setLive] = useState<Segment[]>([]);
  const [cleaned, setCleaned] = useState<Record<number, string>>({});
  const [tab, setTab] = useState<"notes" | "transcript" | "answers" | "mine">("notes");
  const [title, setTitle] = useState<string | null>(null);
  // The title box goes once it is saved or dropped; the focus goes back to where it came from.
  const renameButton = useRef<HTMLButtonElement>(null);
  const endRename = () => { setTitle(null); renameButton.current?.focus(); };
  const [notice, setNotice] = useState<string | null>(null);
  const [addedTo, setAddedTo] = useState<Project | null>(null);
  const action = useAction();
  const share = useCommand("share_status", { noteId: id });
  const [sharing, setSharing] = useState(false);
  const recordingShown = useRecordingOf(id, (note.data as Note | null | undefined)?.status, note.reload);

  useEvent("transcript_segment", (line) => {
    if (line.note_id !== id) return;
    const seg: Segment = { id: line.id, stream: line.stream, start_ms: line.start_ms, end_ms: line.end_ms, text: line.text, speaker: null, name: null, suggestion: null };
    setLive((l) => [...l, seg]);
  });
  // A line the cloud tidied while the recording runs shows its clean text in place of the heard one.
  useEvent("segment_cleaned", (line) => {
    if (line.note_id === id) setCleaned((c) => ({ ...c, [line.id]: line.text }));
  });
  useEvent("note_updated", (changed) => {
    if (changed === id) {
      setLive([]);
      setCleaned({});
      note.reload();
    }
  });

  if (note.loading && !note.data) return <Loading />;
  if (note.error) return <Page title="Meeting"><ErrorNote text={note.error} /></Page>;
  const n = note.data as Note | null | undefined;
  if (!n) return <Page title="Meeting"><Empty>This meeting no longer exists.</Empty><a href="#/meetings">Back to meetings</a></Page>;

  const shared = (share.data as ShareInfo | null | undefined) ?? null;
  // A row that still says "recording" after this window saw the recording end: not editable yet.
  const recording = n.status === "recording";
  const planned = n.status === "prepared";
  const known = new Set(n.segments.map((s) => s.id));
  const segments = [...n.segments, ...live.filter((s) => !known.has(s.id))]
    .map((s) => (cleaned[s.id] === undefined ? s : { ...s, text: cleaned[s.id] }));
  // While it records the recording's own view has the controls; the finished page offers none.
  if (recordingShown) return <RecordingView note={n} segments={segments} />;

  async function rename(e: Event) {
    e.preventDefault();
    if (title === null || !title.trim()) return endRename();
    const done = await action.run("rename_note", { noteId: id, title: title.trim() });
    endRename();
    if (done !== undefined) note.reload();
  }
  async function exportMarkdown() {
    const path = await action.run("export_note_markdown", { noteId: id });
    if (typeof path === "string") setNotice(`Saved to ${path}`);
  }

  return (
    <Page
      title={n.title || "Untitled meeting"}
      actions={<>
        <SideBySide />
        <button ref={renameButton} onClick={() => setTitle(n.title)}>Rename</button>
        {n.notes
          ? <button onClick={exportMarkdown}>Export Markdown</button>
          : <button disabled aria-describedby="no-export">Export Markdown</button>}
        {!planned && <CopyNotes note={n} />}
        {!planned && <button onClick={() => setSharing(true)} disabled={!n.notes}>Share</button>}
        <AddToProject noteId={id} onAdded={setAddedTo} />
        <DeleteNote note={n} shared={shared !== null} />
      </>}
    >
      <p class="muted meta">{[<a href="#/meetings">Meetings</a>, !planned && formatDate(n.started_at), formatDuration(n.duration_s), statusText(n.status)]
        .filter(Boolean).map((part, i) => <span key={i}>{i > 0 && " · "}{part}</span>)}
        {shareLabel(shared) && <span class="badge shared">{shareLabel(shared)}</span>}</p>
      {sharing && <ShareDialog note={n} info={shared} onClose={(_, said) => { setSharing(false); share.reload(); if (said) setNotice(said); }} />}
      {title !== null && (
        <form class="inline" onSubmit={rename}>
          <FocusInput aria-label="New title" value={title} onInput={(e) => setTitle((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => e.key === "Escape" && endRename()} />
          <button type="submit" class="primary">Save</button>
        </form>
      )}
      <ErrorNote text={action.error} />
      <SideBySideNote />
      {notice && <p class="notice" role="status">{notice}</p>}
      <AddedToProject project={addedTo} />
      {/* The export writes the notes the cloud wrote: a note kept as heard, planned or failed has none yet. */}
      {!n.notes && <p class="muted" id="no-export">{noExportText}</p>}
      <NoteActions note={n} onChanged={note.reload} />
      {planned ? <Planned note={n} onChanged={note.reload} /> : <>
      <Speakers note={n} onChanged={note.reload} />
      <Bookmarks bookmarks={n.bookmarks} />
      <div class="tabs" role="tablist">
        {(["notes", "transcript", "answers", "mine"] as const).map((t) => (
          <button role="tab" aria-selected={tab === t} key={t} onClick={() => setTab(t)}>
            {t === "notes" ? "Notes" : t === "transcript" ? `Transcript (${segments.length})` : t === "answers" ? "Answers" : "My notes"}
          </button>
        ))}
      </div>
      {tab === "notes" && <Outputs notes={n.notes} />}
      {tab === "transcript" && <Transcript noteId={id} segments={segments} editable={!recording} onChanged={note.reload} />}
      {tab === "mine" && <OwnNotes note={n} />}
      {tab === "answers" && <><AskNote note={n} recording={false} /><StoredAnswers noteId={id} /></>}
      </>}
    </Page>
  );
}
