import { useState } from "preact/hooks";
import { useAction, useCommand } from "../hooks";
import { Empty, ErrorNote, Loading, Page, formatDate } from "../ui";

interface Row { id: number; text: string; raw?: string; app?: string; created_at?: string | number; at?: string | number; words?: number }
const pageSize = 50;

export function History() {
  const [search, setSearch] = useState("");
  const [offset, setOffset] = useState(0);
  const rows = useCommand<Row[]>("list_dictation_history", { search, offset, limit: pageSize });
  const stats = useCommand<Record<string, unknown>>("dictation_stats");
  const action = useAction();

  async function remove(id: number) {
    if ((await action.run("delete_dictation", { id })) !== undefined) { rows.reload(); stats.reload(); }
  }

  return (
    <Page title="Dictation history">
      <section class="stats" aria-label="Statistics">
        {stats.error ? <ErrorNote text={stats.error} /> : stats.data && Object.entries(stats.data).map(([k, v]) => (
          <div class="stat" key={k}><span class="value">{typeof v === "object" ? JSON.stringify(v) : String(v)}</span><span class="label">{k}</span></div>
        ))}
      </section>
      <input type="search" aria-label="Search dictations" placeholder="Search dictations" value={search}
        onInput={(e) => { setSearch((e.target as HTMLInputElement).value); setOffset(0); }} />
      <ErrorNote text={action.error} />
      {rows.loading && !rows.data ? <Loading /> : rows.error ? <ErrorNote text={rows.error} /> : (
        <ul class="list" aria-label="Dictations">
          {(rows.data ?? []).length === 0 && <Empty>{search ? "No dictation matches." : "Nothing dictated yet. Hold the voice shortcut and speak."}</Empty>}
          {(rows.data ?? []).map((r) => (
            <li key={r.id} class="dictation">
              <span class="text">{r.text}</span>
              <span class="muted">{[r.app, formatDate(r.created_at ?? r.at)].filter(Boolean).join(" · ")}</span>
              <button onClick={() => navigator.clipboard?.writeText(r.text)}>Copy</button>
              <button class="danger" onClick={() => remove(r.id)}>Delete</button>
            </li>
          ))}
        </ul>
      )}
      <nav class="pager">
        <button disabled={offset === 0} onClick={() => setOffset(Math.max(0, offset - pageSize))}>Newer</button>
        <button disabled={(rows.data?.length ?? 0) < pageSize} onClick={() => setOffset(offset + pageSize)}>Older</button>
      </nav>
    </Page>
  );
}
