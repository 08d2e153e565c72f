// A planned meeting: made ahead (prepare_note), given a time, given the documents its answers may
// draw on, and started when the meeting begins.
import { useState } from "preact/hooks";
import { FormDialog } from "../../dialog";
import { useAction, useCommand } from "../../hooks";
import { go } from "../../route";
import type { KnowledgeDocument as Doc, Note } from "../../types";
import { ErrorNote, LocalTime } from "../../ui";
import { recordingState, startNotes, useRecording } from "../../recording";

// The value a datetime-local box takes for a moment, in the machine's own time zone.
function localInput(ms: number): string {
  const d = new Date(ms);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}T${two(d.getHours())}:${two(d.getMinutes())}`;
}
function fromInput(value: string): number | undefined {
  const ms = value ? new Date(value).getTime() : NaN;
  return Number.isNaN(ms) ? undefined : ms;
}


export function Planned({ note, onChanged }: { note: Note; onChanged: () => void }) {
  const planned = typeof note.planned_at === "number" ? note.planned_at : null;
  const [when, setWhen] = useState(planned === null ? "" : localInput(planned));
  const chosen = useCommand("answer_docs", { noteId: note.id });
  const docs = useCommand("kb_list");
  const [picked, setPicked] = useState<number[] | null>(null);
  const ids = picked ?? (chosen.data as number[] | undefined) ?? [];
  const action = useAction();
  // Only one recording runs at a time: while another does, the way to it stands in for Start.
  const rec = useRecording();
  const other = rec.noteId !== null && rec.noteId !== note.id ? rec.noteId : null;

  async function setTime(e: Event) {
    e.preventDefault();
    const plannedAt = fromInput(when);
    if (await action.run("set_planned_at", plannedAt === undefined ? { noteId: note.id } : { noteId: note.id, plannedAt }) !== undefined) onChanged();
  }
  async function clearTime() {
    setWhen("");
    if (await action.run("set_planned_at", { noteId: note.id }) !== undefined) onChanged();
  }
  // The same start as Start notes: the chosen microphone opens first.
  async function start() {
    if (await startNotes(note.id) !== undefined) onChanged();
    else action.setError(recordingState().error);
  }
  async function toggleDoc(id: number, on: boolean) {
    const docIds = on ? [...ids, id] : ids.filter((d) => d !== id);
    if (await action.run("set_answer_docs", { noteId: note.id, docIds }) !== undefined) setPicked(docIds);
  }
  const ready = ((docs.data as Doc[] | undefined) ?? []).filter((d) => d.status === "ready" || ids.includes(d.id));

  return (
    <section class="planned" aria-label="Planned meeting">
      <p>{planned === null ? "No time set for this meeting." : <>Planned for <LocalTime ms={planned} />.</>}</p>
      <form class="inline" onSubmit={setTime}>
        <label>Time <input type="datetime-local" value={when} onInput={(e) => setWhen((e.target as HTMLInputElement).value)} /></label>
        <button type="submit">Set time</button>
        {planned !== null && <button type="button" onClick={clearTime}>Clear time</button>}
      </form>
      <fieldset class="answer-docs">
        <legend>Documents for answers</legend>
        {ready.length === 0 ? <p class="muted">No documents in Knowledge yet.</p> : ready.map((d) => (
          <label key={d.id} class="block">
            <input type="checkbox" checked={ids.includes(d.id)}
              onChange={(e) => toggleDoc(d.id, (e.target as HTMLInputElement).checked)} /> {d.name}
          </label>
        ))}
      </fieldset>
      <ErrorNote text={action.error} />
      <div class="actions">
        {other === null
          ? <button class="primary" disabled={action.busy || rec.busy !== null} onClick={start}>Start notes</button>
          : <><span class="muted">Another recording is running.</span> <button onClick={() => go(`meeting/${other}`)}>Back to the recording</button></>}
      </div>
    </section>
  );
}

// "Plan a meeting": a title and, if the user knows it, a time; the new note opens.
export function PlanMeeting() {
  const [open, setOpen] = useState(false);
  const [title, setTitle] = useState("");
  const [when, setWhen] = useState("");
  const action = useAction();
  async function plan(e: Event) {
    e.preventDefault();
    const plannedAt = fromInput(when);
    const id = await action.run("prepare_note", plannedAt === undefined ? { title: title.trim() } : { title: title.trim(), plannedAt });
    if (typeof id === "number") { setOpen(false); go(`meeting/${id}`); }
  }
  return (
    <>
      <button onClick={() => { setTitle(""); setWhen(""); action.setError(null); setOpen(true); }}>Plan a meeting</button>
      {open && (
        <FormDialog title="Plan a meeting" yes="Plan" disabled={!title.trim() || action.busy} onSubmit={plan} onClose={() => setOpen(false)}>
          <label class="block">Title <input value={title} onInput={(e) => setTitle((e.target as HTMLInputElement).value)} /></label>
          <label class="block">Time <input type="datetime-local" value={when} onInput={(e) => setWhen((e.target as HTMLInputElement).value)} /></label>
          <ErrorNote text={action.error} />
        </FormDialog>
      )}
    </>
  );
}
