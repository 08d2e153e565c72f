import { useState } from "preact/hooks";
import { useAction, useCommand, useEvent } from "../hooks";
import { Empty, ErrorNote, Loading, Page } from "../ui";

interface Doc { id: number; title?: string; name?: string; path?: string; kind?: string; status?: string; chunks?: number }
interface Hit { title?: string; text?: string; snippet?: string; score?: number; docId?: number }
interface Progress { done?: number; total?: number; file?: string; path?: string }

export function Knowledge() {
  const docs = useCommand<Doc[]>("kb_list");
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<Hit[] | null>(null);
  const [progress, setProgress] = useState<Progress | null>(null);
  const action = useAction();
  useEvent("knowledge-changed", docs.reload);
  useEvent("kb-import-progress", (p) => setProgress(p as Progress));

  async function importFiles() {
    const paths = await action.run<string[]>("kb_pick");
    if (!paths?.length) return;
    setProgress({ done: 0, total: paths.length });
    const done = await action.run("kb_import", { paths });
    if (done !== undefined) docs.reload();
  }
  async function search(e: Event) {
    e.preventDefault();
    if (!query.trim()) return setHits(null);
    const found = await action.run<Hit[]>("kb_search", { query: query.trim(), k: 10 });
    setHits(Array.isArray(found) ? found : found === undefined ? null : []);
  }
  const act = async (cmd: string, id: number) => { if ((await action.run(cmd, { id })) !== undefined) docs.reload(); };

  return (
    <Page title="Knowledge base" actions={<button class="primary" onClick={importFiles}>Import documents</button>}>
      {progress && progress.total ? (
        <div class="progress" role="progressbar" aria-valuemin={0} aria-valuemax={progress.total} aria-valuenow={progress.done ?? 0}>
          <div style={{ width: `${Math.round(((progress.done ?? 0) / progress.total) * 100)}%` }} />
          <span>Importing {progress.done ?? 0} of {progress.total}{progress.file ?? progress.path ? ` — ${progress.file ?? progress.path}` : ""}</span>
        </div>
      ) : null}
      <form class="search" role="search" onSubmit={search}>
        <input type="search" aria-label="Search the knowledge base" placeholder="Search documents and meetings" value={query}
          onInput={(e) => setQuery((e.target as HTMLInputElement).value)} />
        <button type="submit">Search</button>
      </form>
      <ErrorNote text={action.error} />
      {hits !== null && (
        <ul class="list" aria-label="Knowledge results">
          {hits.length === 0 && <Empty>Nothing found.</Empty>}
          {hits.map((h, i) => <li key={i}><strong>{h.title}</strong> <span class="muted">{h.snippet ?? h.text}</span></li>)}
        </ul>
      )}
      {docs.loading && !docs.data ? <Loading /> : docs.error ? <ErrorNote text={docs.error} /> : (
        <ul class="list" aria-label="Documents">
          {(docs.data ?? []).length === 0 && <Empty>No documents yet. Import PDF, Word, Markdown or text files.</Empty>}
          {(docs.data ?? []).map((d) => (
            <li key={d.id}>
              <span class="title">{d.title ?? d.name ?? d.path}</span>
              <span class="muted"> {d.kind ?? ""} {d.status ?? ""}</span>
              <span class="row-actions">
                <button onClick={() => act("kb_archive", d.id)}>Archive</button>
                <button class="danger" onClick={() => act("kb_delete", d.id)}>Delete</button>
              </span>
            </li>
          ))}
        </ul>
      )}
    </Page>
  );
}
