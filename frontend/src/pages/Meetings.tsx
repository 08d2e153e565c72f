import { useState } from "preact/hooks";
import { useAction, useCommand, useEvent, useRefreshOnFocus } from "../hooks";
import type { NoteSummary } from "../types";
import { PlanMeeting } from "./meeting/Planned";
import { statusText } from "./meeting/words";
import { Empty, ErrorNote, Loading, Page, formatDate, formatDuration } from "../ui";
import { go } from "../route";

export interface SearchHit { noteId: number; title: string; snippet?: string; started_at?: string }

export function Meetings() {
  const notes = useCommand("list_notes");
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<SearchHit[] | null>(null);
  const search = useAction();
  const record = useAction();
  useEvent("note_updated", notes.reload);
  useRefreshOnFocus(notes.reload);
  useEvent("note-finished", notes.reload);
  useEvent("notes_status", notes.reload);

  async function onSearch(e: Event) {
    e.preventDefault();
    if (!query.trim()) return setHits(null);
    const found = await search.run("search_everything", { query: query.trim() });
    setHits(found?.meetings ?? (found ? [] : null));
  }
  async function start() {
    const id = await record.run("start_notes_recording", { localOnly: false });
    if (typeof id === "number") go(`meeting/${id}`);
  }

  return (
    <Page title="Meetings" actions={<><PlanMeeting /><button class="primary" onClick={start} disabled={record.busy}>Start notes</button></>}>
      <ErrorNote text={record.error} />
      <form class="search" role="search" onSubmit={onSearch}>
        <input type="search" aria-label="Search meetings" placeholder="Search meetings, documents, to-dos…"
          value={query} onInput={(e) => setQuery((e.target as HTMLInputElement).value)} />
        <button type="submit">Search</button>
      </form>
      <ErrorNote text={search.error} />
      {hits !== null ? (
        <ul class="list" aria-label="Search results">
          {hits.length === 0 && <Empty>Nothing matches “{query}”.</Empty>}
          {hits.map((h) => (
            <li key={h.noteId}><a href={`#/meeting/${h.noteId}`}>{h.title || "Untitled meeting"}</a>
              {h.snippet && <span class="muted"> — {h.snippet}</span>}</li>
          ))}
        </ul>
      ) : notes.loading && !notes.data ? <Loading /> : notes.error ? <ErrorNote text={notes.error} /> : (
        <ul class="list meetings" aria-label="Meetings">
          {(notes.data ?? []).length === 0 && <Empty>No meetings yet. Start notes when a call begins.</Empty>}
          {(notes.data ?? []).map((n) => (
            <li key={n.id} class="meeting-row">
              <a href={`#/meeting/${n.id}`} class="title">{n.title || "Untitled meeting"}</a>
              <span class="muted">{[formatDate(n.started_at), formatDuration(n.duration_s)].filter(Boolean).join(" · ")}</span>
              {statusText(n.status) && <span class="badge">{statusText(n.status)}</span>}
              {n.summary?.[0] && <p class="summary">{n.summary[0]}</p>}
            </li>
          ))}
        </ul>
      )}
    </Page>
  );
}
