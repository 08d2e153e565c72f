import { useEffect, useState } from "preact/hooks";
import { useConfirm } from "../dialog";
import { useAction, useCommand, useEvent } from "../hooks";
import { Empty, ErrorNote, Loading, Page, formatDate } from "../ui";

// "kb_list" answers the imported documents, newest first; "kb_search" passages of a document
// or a meeting.
import type { KnowledgeDocument as Doc, KnowledgeHit as Hit } from "../types";

const kIndexingPollMs = 3000;
const statusText: Record<Doc["status"], string> = { indexing: "Importing…", ready: "Ready", failed: "Failed", archived: "Archived" };

// The knowledge search and its hits, for the whole knowledge base or, with `projectId`, for one
// project's documents and meetings (the native side narrows the search).
export function KnowledgeSearch({ projectId, label, placeholder }: { projectId?: number; label: string; placeholder: string }) {
  const [query, setQuery] = useState("");
  const [hits, setHits] = useState<Hit[] | null>(null);
  const action = useAction();
  async function search(e: Event) {
    e.preventDefault();
    if (!query.trim()) return setHits(null);
    const args = projectId === undefined ? { query: query.trim(), k: 10 } : { query: query.trim(), k: 10, projectId };
    const found = await action.run("kb_search", args);
    setHits(Array.isArray(found) ? found : found === undefined ? null : []);
  }
  return (
    <>
      <form class="search" role="search" onSubmit={search}>
        <input type="search" aria-label={label} placeholder={placeholder} value={query}
          onInput={(e) => setQuery((e.target as HTMLInputElement).value)} />
        <button type="submit">Search</button>
      </form>
      <ErrorNote text={action.error} />
      {hits !== null && (
        <ul class="list" aria-label="Knowledge results">
          {hits.length === 0 && <Empty>Nothing found.</Empty>}
          {hits.map((h) => (
            <li key={h.id}>
              {h.noteId !== null ? <a href={`#/meeting/${h.noteId}`} class="title">{h.source}</a> : <strong>{h.source}</strong>}
              {(h.section || h.page !== null) && <span class="muted"> {[h.section, h.page !== null ? `page ${h.page}` : null].filter(Boolean).join(" · ")}</span>}
              <p class="summary">{h.text}</p>
            </li>
          ))}
        </ul>
      )}
    </>
  );
}

export function Knowledge() {
  const docs = useCommand("kb_list");
  const [refused, setRefused] = useState<string[]>([]);
  const action = useAction();
  // Sent after every imported file, whatever became of it.
  useEvent("knowledge-changed", docs.reload);

  async function importPaths(paths: string[]) {
    const refusals = await action.run("kb_import", { paths });
    setRefused(Array.isArray(refusals) ? refusals : []);
    docs.reload();
  }
  async function importFiles() {
    const paths = await action.run("kb_pick");
    if (paths?.length) await importPaths(paths);
  }
  // Files dropped on the window: the shell takes the drop, since a page is given no paths.
  useEvent("files-dropped", (payload) => {
    const paths = (payload as { paths?: unknown })?.paths;
    if (Array.isArray(paths) && paths.length && paths.every((p) => typeof p === "string")) void importPaths(paths);
  });
  const act = async (cmd: "kb_archive" | "kb_restore" | "kb_delete", id: number) => { if ((await action.run(cmd, { id })) !== undefined) docs.reload(); };
  const [ask, dialog] = useConfirm();
  async function remove(d: Doc) {
    const yes = await ask({ title: `Delete “${d.name}”?`, confirm: "Delete document", danger: true,
      body: "The document leaves the knowledge base and the projects it is in, so answers no longer draw on it. The file on your computer and your meetings stay." });
    if (yes) await act("kb_delete", d.id);
  }
  const importing = (docs.data ?? []).filter((d) => d.status === "indexing").length;
  // Whether meetings are being indexed or stored passages embedded, asked again while the page is open.
  const indexing = useCommand("kb_indexing");
  useEffect(() => {
    const timer = setInterval(indexing.reload, kIndexingPollMs);
    return () => clearInterval(timer);
  }, [indexing.reload]);

  return (
    <Page title="Knowledge base" actions={<button class="primary" onClick={importFiles}>Import documents</button>}>
      {indexing.data === true && <p class="notice" role="status">Indexing meetings…</p>}
      {importing > 0 && <p class="notice" role="status">Importing {importing} {importing === 1 ? "document" : "documents"}…</p>}
      {refused.length > 0 && (
        <div class="error" role="alert"><p>Not imported:</p><ul>{refused.map((r, i) => <li key={i}>{r}</li>)}</ul></div>
      )}
      <KnowledgeSearch label="Search the knowledge base" placeholder="Search documents and meetings" />
      <ErrorNote text={action.error} />
      {docs.loading && !docs.data ? <Loading /> : docs.error ? <ErrorNote text={docs.error} /> : (
        <ul class="list" aria-label="Documents">
          {(docs.data ?? []).length === 0 && <Empty>No documents yet. Import or drop PDF, Word, Markdown or text files here.</Empty>}
          {(docs.data ?? []).map((d) => (
            <li key={d.id}>
              <span class="title">{d.name}</span>
              <span class="muted"> {statusText[d.status] ?? d.status}{d.status === "ready" ? ` · ${d.passages} passages` : ""} · {formatDate(d.addedAt)}</span>
              {d.error && <ErrorNote text={d.error} />}
              <span class="row-actions">
                {d.status === "ready" && <button onClick={() => act("kb_archive", d.id)}>Archive</button>}
                {d.status === "archived" && <button onClick={() => act("kb_restore", d.id)}>Restore</button>}
                <button class="danger" aria-label={`Delete ${d.name}`} onClick={() => remove(d)}>Delete</button>
              </span>
            </li>
          ))}
        </ul>
      )}
      {dialog}
    </Page>
  );
}
