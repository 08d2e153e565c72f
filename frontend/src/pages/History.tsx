import { useState } from "preact/hooks";
import { useConfirm } from "../dialog";
import { callPlugin } from "../bridge";
import { useAction, useCommand, useEvent } from "../hooks";
import { Empty, ErrorNote, Loading, Page, formatDate } from "../ui";

// As "list_dictation_history" answers: "heard" is what was said when the text was polished.
import type { DictationRow as Row, DictationStats as Stats } from "../types";
import { failureText } from "../error_words";

function duration(ms: number): string {
  const minutes = Math.round(ms / 60000);
  return minutes < 60 ? `${minutes} min` : `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}
const pageSize = 50;

export function History() {
  const [search, setSearch] = useState("");
  const [offset, setOffset] = useState(0);
  const rows = useCommand("list_dictation_history", { search, offset, limit: pageSize });
  const stats = useCommand("dictation_stats");
  const action = useAction();
  const [ask, dialog] = useConfirm();
  const [copied, setCopied] = useState<number | null>(null);

  async function remove(r: Row) {
    const yes = await ask({ title: "Delete this dictation?", body: `“${r.text.length > 80 ? r.text.slice(0, 80) + "…" : r.text}” is removed from the history. Your statistics stay. This can't be undone.`,
      confirm: "Delete", danger: true });
    if (yes && (await action.run("delete_dictation", { id: r.id })) !== undefined) { rows.reload(); stats.reload(); }
  }
  // The text goes where the keyboard is: the window steps aside first, so it lands in the app
  // the user was working in (the window comes back from the tray).
  async function paste(r: Row) {
    try {
      await callPlugin("plugin:window|hide");
    } catch (e) {
      return action.setError(`Couldn't paste: the window did not step aside (${failureText(e)}).`);
    }
    await action.run("paste_dictation", { text: r.text });
  }
  // The first dictation ever kept arrives while the page may be open.
  useEvent("dictation-history-first", () => { rows.reload(); stats.reload(); });
  async function copy(r: Row) {
    setCopied((await action.run("copy_text", { text: r.text })) !== undefined ? r.id : null);
  }

  return (
    <Page title="Dictation history">
      <section class="stats" aria-label="Statistics">
        {stats.error ? <ErrorNote text={stats.error} /> : stats.data && ([
          [String(stats.data.totalWords), "words dictated"],
          [String(stats.data.wpm), "words per minute"],
          [String(stats.data.streakDays), stats.data.streakDays === 1 ? "day in a row" : "days in a row"],
          [duration(stats.data.savedMs), "saved over typing"],
        ] as const).map(([value, label]) => (
          <div class="stat" key={label}><span class="value">{value}</span><span class="label">{label}</span></div>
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
              {r.heard !== null && <span class="muted heard" title="What you said">“{r.heard}”</span>}
              <span class="muted">{[r.appName, formatDate(r.at), `${r.words} ${r.words === 1 ? "word" : "words"}`].filter(Boolean).join(" · ")}</span>
              <span class="row-actions">
                <button onClick={() => paste(r)} aria-label={`Paste: ${r.text}`} title="Paste it into the app you were using">Paste</button>
                <button onClick={() => copy(r)} aria-label={`${copied === r.id ? "Copied" : "Copy"}: ${r.text}`}>{copied === r.id ? "Copied" : "Copy"}</button>
                <button class="danger" onClick={() => remove(r)} aria-label={`Delete: ${r.text}`}>Delete</button>
              </span>
            </li>
          ))}
        </ul>
      )}
      <nav class="pager">
        <button disabled={offset === 0} onClick={() => setOffset(Math.max(0, offset - pageSize))}>Newer</button>
        <button disabled={(rows.data?.length ?? 0) < pageSize} onClick={() => setOffset(offset + pageSize)}>Older</button>
      </nav>
      {dialog}
    </Page>
  );
}
