import { useEffect, useState } from "preact/hooks";
import { useAction, useCommand, useEvent, useRefreshOnFocus } from "../hooks";
import type { Found, NoteSummary } from "../types";
import { PlanMeeting } from "./meeting/Planned";
import { statusText } from "./meeting/words";
import { Empty, ErrorNote, LocalTime, Loading, Page, formatDate, formatDuration } from "../ui";
import { SearchResults } from "./SearchResults";
import { StartButtons } from "./Recording";
import { logStartupStep, openedOnMeetings } from "../launch";
import { WindowedList } from "../windowed";

// Planned meetings come first, by when they take place (the soonest first, those without a time
// after them); the others stay in the order the store lists them, the latest first. A planned
// meeting was made when it was planned, so its start says nothing of when it happens.
export function plannedFirst(notes: NoteSummary[]): { planned: NoteSummary[]; held: NoteSummary[] } {
  const planned = notes.filter((n) => n.status === "prepared");
  const when = (n: NoteSummary) => n.planned_at ?? Number.POSITIVE_INFINITY;
  planned.sort((a, b) => when(a) - when(b));
  return { planned, held: notes.filter((n) => n.status !== "prepared") };
}

function MeetingList({ notes }: { notes: NoteSummary[] }) {
  const { planned, held } = plannedFirst(notes);
  return (
    <>
      {planned.length > 0 && (
        <section class="planned-meetings">
          <h2>Planned</h2>
          <ul class="list meetings planned-list" aria-label="Planned meetings">
            {planned.map((n) => (
              <li key={n.id} class="meeting-row">
                <a href={`#/meeting/${n.id}`} class="title">{n.title || "Untitled meeting"}</a>
                <span class="muted">{n.planned_at === null ? "No time set" : <>Planned for <LocalTime ms={n.planned_at} /></>}</span>
              </li>
            ))}
          </ul>
          {held.length > 0 && <h2>Meetings</h2>}
        </section>
      )}
      {notes.length === 0 ? (
        <ul class="list meetings" aria-label="Meetings"><Empty>No meetings yet. Start notes when a call begins.</Empty></ul>
      ) : (
        <WindowedList items={held} label="Meetings" listClass="meetings" rowClass="meeting-row" row={(n) => (
          <>
            <a href={`#/meeting/${n.id}`} class="title">{n.title || "Untitled meeting"}</a>
            <span class="muted">{[formatDate(n.started_at), formatDuration(n.duration_s)].filter(Boolean).join(" · ")}</span>
            {statusText(n.status) && <span class="badge">{statusText(n.status)}</span>}
            {n.summary?.[0] && <p class="summary">{n.summary[0]}</p>}
          </>
        )} />
      )}
    </>
  );
}

export function Meetings() {
  const notes = useCommand("list_notes");
  const [query, setQuery] = useState("");
  // Each search's results start afresh (`id`), even for the same words.
  const [found, setFound] = useState<{ id: number; query: string; groups: Found } | null>(null);
  const search = useAction();
  useEvent("note_updated", notes.reload);
  useRefreshOnFocus(notes.reload);
  useEvent("note-finished", notes.reload);
  useEvent("notes_status", notes.reload);
  // The window's first page with its data drawn: the end of the start as the user sees it.
  const listed = notes.data !== undefined;
  useEffect(() => { if (listed && openedOnMeetings) logStartupStep("meetings shown"); }, [listed]);

  async function onSearch(e: Event) {
    e.preventDefault();
    const q = query.trim();
    if (!q) return setFound(null);
    // Paged, so each group says how many it found.
    const groups = await search.run("search_everything", { query: q, limit: 5 });
    if (groups) setFound((last) => ({ id: (last?.id ?? 0) + 1, query: q, groups }));
  }

  return (
    <Page title="Meetings" actions={<><PlanMeeting /><StartButtons /></>}>
      <form class="search" role="search" onSubmit={onSearch}>
        <input type="search" aria-label="Search meetings" placeholder="Search meetings, documents, to-dos, dictations…"
          value={query} onInput={(e) => setQuery((e.target as HTMLInputElement).value)} />
        <button type="submit">Search</button>
      </form>
      <ErrorNote text={search.error} />
      {found !== null ? (
        <>
          <p class="inline"><button onClick={() => { setFound(null); setQuery(""); }}>Back to all meetings</button></p>
          <SearchResults key={found.id} found={found.groups} query={found.query} />
        </>
      ) : notes.loading && !notes.data ? <Loading /> : notes.error ? <ErrorNote text={notes.error} /> : (
        <MeetingList notes={notes.data ?? []} />
      )}
    </Page>
  );
}
