// The bar that keeps a running recording in sight on every page but its own: what records, for
// how long, and Stop and the way back to it. It follows the same recording state the recording
// page does, so a start from the tray or a call's banner shows here wherever the user is. A
// window opened while something already records hears the status first and learns which note it
// is from the list of meetings.
import { useEffect } from "preact/hooks";
import { call, errorText } from "./bridge";
import { noteIsRecording, stopNotes, useRecording } from "./recording";
import { go, useRoute } from "./route";
import { clock } from "./ui";

export function RecordingBar() {
  const rec = useRecording();
  const [page, arg] = useRoute();
  const unknown = rec.noteId === null && rec.status !== null && rec.busy === null;
  useEffect(() => {
    if (!unknown) return;
    call("list_notes")
      .then((notes) => {
        const row = notes.find((n) => n.status === "recording");
        if (row) noteIsRecording(row.id, row.type === "memo");
      })
      .catch((e) => console.warn(`notes: the recording's note could not be found: ${errorText(e)}`));
  }, [unknown]);

  if (rec.noteId === null) return null;
  if (page === "meeting" && Number(arg) === rec.noteId) return null;
  const paused = rec.status?.paused ?? false;
  const what = paused ? "Paused" : rec.kind === "memo" ? "Recording a voice note" : "Recording";
  return (
    <div class="recording-bar" role="region" aria-label="Recording in progress">
      <span class={`rec-dot${paused ? " paused" : ""}`} aria-hidden="true" />
      <span class="what">{what}</span>
      <span class="elapsed" aria-label="Elapsed time">{clock(rec.status?.ms ?? 0)}</span>
      <span class="bar-actions">
        <button onClick={() => go(`meeting/${rec.noteId}`)}>Back to the recording</button>
        <button class="primary" onClick={() => stopNotes()} disabled={rec.busy === "stopping"}>{rec.busy === "stopping" ? "Stopping…" : "Stop"}</button>
      </span>
    </div>
  );
}
