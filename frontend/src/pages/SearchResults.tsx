import type { ComponentChildren } from "preact";
import { useState } from "preact/hooks";
import { useAction } from "../hooks";
import type { Found, FoundGroup, FoundTotals } from "../types";
import { snippet } from "../snippet";
import { Empty, ErrorNote, formatDate } from "../ui";
import { ownerText } from "./Todos";

// What the search across everything answers: the first hits of each group with how many there
// are, and the rest of a group a page at a time when the user asks for them.

// The hits asked for beyond the first, a hundred at a time.
const PAGE = 100;

// The text with its matches marked; cut around the first match unless `whole`. The marks are
// elements of their own, the text around them plain text: nothing from the data is read as HTML.
export function Marked({ text, query, whole = false }: { text: string; query: string; whole?: boolean }) {
  const pieces = snippet(text, query, whole ? Infinity : undefined);
  return <>{pieces.map((p, i) => (p.match ? <mark key={i}>{p.text}</mark> : p.text))}</>;
}

function Group({ label, title, total, shown, more, busy, children }: {
  label: string; title: string; total: number; shown: number; more: () => void; busy: boolean; children: ComponentChildren;
}) {
  if (shown === 0) return null;
  const left = total - shown;
  return (
    <section aria-label={label}>
      <h2>{title} <span class="count">{total}</span></h2>
      <ul class="list">{children}</ul>
      {left > 0 && (
        <p class="inline"><button disabled={busy} onClick={more}>
          {left <= PAGE ? `Show all ${total}` : `Show ${PAGE} more of ${total}`}
        </button></p>
      )}
    </section>
  );
}

export function SearchResults({ found, query }: { found: Found; query: string }) {
  const copy = useAction();
  const load = useAction();
  const [groups, setGroups] = useState<Found>(found);
  const totals: FoundTotals = groups.totals ?? {
    meetings: groups.meetings.length, documents: groups.documents.length,
    todos: groups.todos.length, dictations: groups.dictations.length,
  };

  async function more(group: FoundGroup) {
    const page = await load.run("search_everything", { query, group, offset: groups[group].length, limit: PAGE });
    if (!page) return;
    setGroups((now) => ({ ...now, [group]: [...now[group], ...page[group]], totals: page.totals ?? now.totals }));
  }
  const group = (name: FoundGroup) => ({ total: totals[name], shown: groups[name].length, more: () => more(name), busy: load.busy });

  if (Object.values(totals).every((n) => n === 0)) return <Empty>Nothing matches “{query}”.</Empty>;
  return (
    <div class="search-results" aria-label="Search results" role="region">
      <ErrorNote text={copy.error ?? load.error} />
      <Group label="Meetings found" title="Meetings" {...group("meetings")}>
        {groups.meetings.map((h) => (
          <li key={h.noteId}><a href={`#/meeting/${h.noteId}`}>{h.title ? <Marked text={h.title} query={query} whole /> : "Untitled meeting"}</a>
            <span class="muted">{formatDate(h.startedAt)}</span>
            {h.text && <p class="summary hit-text"><Marked text={h.text} query={query} /></p>}</li>))}
      </Group>
      <Group label="Documents found" title="Documents" {...group("documents")}>
        {groups.documents.map((d) => (
          <li key={d.id}><span class="title">{d.source}</span>
            <span class="muted">{[d.section, d.page ? `page ${d.page}` : null].filter(Boolean).join(" · ")}</span>
            <p class="summary hit-text"><Marked text={d.text} query={query} /></p></li>))}
      </Group>
      <Group label="To-dos found" title="To-dos" {...group("todos")}>
        {groups.todos.map((t) => (
          <li key={t.id} class={`todo ${t.status}`}><a href="#/todos" class="text"><Marked text={t.text} query={query} /></a>
            <span class="muted">{[ownerText(t.owner), t.note_title].filter(Boolean).join(" · ")}</span>
            {t.notes && !snippet(t.text, query).some((p) => p.match) && (
              <p class="summary hit-text"><Marked text={t.notes} query={query} /></p>)}</li>))}
      </Group>
      <Group label="Dictations found" title="Dictations" {...group("dictations")}>
        {groups.dictations.map((d) => (
          <li key={d.id}><span class="text"><Marked text={d.text} query={query} /></span>
            <span class="muted">{[formatDate(d.at), d.appName].filter(Boolean).join(" · ")}</span>
            <span class="row-actions"><button onClick={() => copy.run("copy_text", { text: d.text })}>Copy</button></span></li>))}
      </Group>
    </div>
  );
}
