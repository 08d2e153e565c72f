import { useState } from "preact/hooks";
import { useAction, useCommand, useEvent, useRefreshOnFocus } from "../hooks";
import type { Todo } from "../types";
import { Empty, ErrorNote, Loading, Page } from "../ui";

export function Todos() {
  const todos = useCommand("list_todos");
  const suggestions = useCommand("list_todo_suggestions");
  const [text, setText] = useState("");
  const [showDone, setShowDone] = useState(false);
  const action = useAction();
  const reload = () => { todos.reload(); suggestions.reload(); };
  useEvent("todos-changed", reload);
  useRefreshOnFocus(reload);

  async function add(e: Event) {
    e.preventDefault();
    if (!text.trim()) return;
    const id = await action.run("add_todo", { text: text.trim() });
    if (id !== undefined) { setText(""); todos.reload(); }
  }
  async function tick(t: Todo) {
    // Reload either way, so the box shows what the store holds.
    await action.run("set_todo_status", { id: t.id, status: t.status === "done" ? "open" : "done" });
    todos.reload();
  }
  async function suggestion(cmd: "accept_todo_suggestion" | "dismiss_todo_suggestion", id: number) {
    if ((await action.run(cmd, { id })) !== undefined) reload();
  }

  const list = (todos.data ?? []).filter((t) => t.status !== "deleted" && (showDone || t.status !== "done"));
  return (
    <Page title="To-dos" actions={
      <label class="check"><input type="checkbox" checked={showDone} onChange={() => setShowDone(!showDone)} /> Show done</label>}>
      <form class="inline" onSubmit={add}>
        <input aria-label="New to-do" placeholder="Add a to-do" value={text} onInput={(e) => setText((e.target as HTMLInputElement).value)} />
        <button type="submit" class="primary">Add</button>
      </form>
      <ErrorNote text={action.error} />
      {todos.loading && !todos.data ? <Loading /> : todos.error ? <ErrorNote text={todos.error} /> : (
        <ul class="list todos" aria-label="To-dos">
          {list.length === 0 && <Empty>Nothing to do. To-dos from your meetings appear here.</Empty>}
          {list.map((t) => (
            <li key={t.id} class={`todo ${t.status}`}>
              <label>
                <input type="checkbox" checked={t.status === "done"} onChange={() => tick(t)} aria-label={`Done: ${t.text}`} />
                <span class="text">{t.text}</span>
              </label>
              <span class="muted">{[t.owner, t.due_date ?? t.due_text, t.note_title].filter(Boolean).join(" · ")}</span>
            </li>
          ))}
        </ul>
      )}
      {(suggestions.data ?? []).length > 0 && (
        <section aria-label="Suggested to-dos">
          <h2>Suggested</h2>
          <ul class="list">
            {suggestions.data!.map((s) => (
              <li key={s.id} class="todo suggestion">
                <span class="text">{s.text}</span>
                <button onClick={() => suggestion("accept_todo_suggestion", s.id)}>Accept</button>
                <button onClick={() => suggestion("dismiss_todo_suggestion", s.id)}>Dismiss</button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </Page>
  );
}
