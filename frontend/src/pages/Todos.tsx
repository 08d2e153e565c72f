// The to-do list: add, tick and untick, edit text, owner and due date, reorder, act on several
// at once, the cloud's focus picks for today (each with its reason, refreshed on request), and
// the suggestions the cloud made about existing to-dos. A suggestion names only the
// to-do's id, so its row shows that to-do as the list has it; a suggestion whose to-do is not in
// the list is not offered, so Accept never acts on a to-do the user did not see.
import { useLayoutEffect, useState } from "preact/hooks";
import { FocusInput, useConfirm } from "../dialog";
import { useAction, useCommand, useEvent, useRefreshOnFocus } from "../hooks";
import type { Todo, TodoEvent, TodoSuggestion } from "../types";
import { Empty, ErrorNote, Loading, Page, formatDate } from "../ui";

const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// A stored day ("2026-12-20"; the store also keeps "2026-3-7" as it was given) as its three numbers.
function dayParts(day: string | null | undefined): [number, number, number] | null {
  const m = /^(\d{4})-(\d{1,2})-(\d{1,2})$/.exec(day ?? "");
  return m ? [Number(m[1]), Number(m[2]), Number(m[3])] : null;
}

// "2026-12-20" read as that calendar day wherever the user is (not as UTC midnight).
export function formatDay(day: string | null | undefined): string {
  const d = dayParts(day);
  if (!d || d[1] < 1 || d[1] > 12) return day ?? "";
  return `${months[d[1] - 1]} ${d[2]}, ${d[0]}`;
}

// An open to-do whose day has passed where the user is now; today's is not overdue yet.
export function isOverdue(t: Todo, now = new Date()): boolean {
  const d = dayParts(t.due_date);
  if (!d || t.status !== "open") return false;
  const [y, m, day] = [now.getFullYear(), now.getMonth() + 1, now.getDate()];
  return d[0] !== y ? d[0] < y : d[1] !== m ? d[1] < m : d[2] < day;
}

// The date a meeting's phrase ("by Friday") resolved to when its to-do was written. A phrase that
// named no day is shown as said, so the user knows nothing was set.
function dueText(t: Todo): string {
  if (t.due_date) return `Due ${formatDay(t.due_date)}`;
  return t.due_text ? `Said “${t.due_text}”, no date set` : "";
}

// The store's owner "me" is the user.
const isMe = (owner: string) => owner.trim().toLowerCase() === "me";
export const ownerText = (owner: string) => (isMe(owner) ? "You" : owner);
const ownerFromBox = (typed: string) => (/^you$/i.test(typed.trim()) ? "me" : typed.trim());

// What a suggestion's Accept does, in the words of its button.
function acceptLabel(s: TodoSuggestion): string | null {
  if (s.kind === "done") return "Mark done";
  if (s.kind === "due" && s.due_date) return `Set due ${formatDay(s.due_date)}`;
  return null; // a focus pick is only dismissed
}

const kindWords: Record<Exclude<TodoSuggestion["kind"], "focus">, string> = {
  done: "Done already?",
  due: "Due date heard",
};

// A position between the neighbours the to-do moves between.
function positionBetween(before: Todo | undefined, after: Todo | undefined): number {
  if (before && after) return (before.position + after.position) / 2;
  if (before) return before.position + 1;
  if (after) return after.position - 1;
  return 0;
}

// "list_todo_events" answers a to-do's changes, oldest first.

const quoted = (v: unknown) => `“${String(v ?? "")}”`;
function eventText(e: TodoEvent): string {
  const d = e.detail ?? {};
  switch (e.kind) {
    case "created": return e.actor === "ai" ? "Added from a meeting" : "Added";
    case "edited": return `Text changed from ${quoted(d.from)} to ${quoted(d.to)}`;
    case "owner": return d.from ? `Owner changed from ${d.from} to ${d.to}` : `Owner set to ${d.to}`;
    case "due": return typeof d.to === "string" ? `Due date set to ${formatDay(d.to)}` : "Due date cleared";
    case "done": return "Marked done";
    case "reopened": return "Opened again";
    case "deleted": return "Deleted";
    case "suggestion_accepted": return d.reason ? `Suggestion accepted: ${d.reason}` : "Suggestion accepted";
    case "suggestion_dismissed": return d.reason ? `Suggestion dismissed: ${d.reason}` : "Suggestion dismissed";
    default: return e.kind;
  }
}

// What happened to a to-do, read when the user opens it and again after each change the page made.
function TodoHistory({ todo }: { todo: Todo }) {
  const events = useCommand("list_todo_events", { id: todo.id }, JSON.stringify([todo.text, todo.owner, todo.due_date, todo.status]));
  if (events.error) return <ErrorNote text={events.error} />;
  if (!events.data) return <Loading />;
  return (
    <ol class="todo-history" aria-label={`History: ${todo.text}`}>
      {events.data.length === 0 && <li class="muted">No changes recorded.</li>}
      {events.data.map((e, i) => <li key={i}><span class="muted">{formatDate(e.at)}</span> {eventText(e)}</li>)}
    </ol>
  );
}

// The editor opens with the focus in its text; Esc closes it without saving, as Cancel does: only
// Save writes, so a key pressed to get away never changes a to-do.
function TodoEditor({ todo, onDone }: { todo: Todo; onDone: (changed: boolean, stayOpen?: boolean) => void }) {
  const [text, setText] = useState(todo.text);
  const [owner, setOwner] = useState(ownerText(todo.owner));
  const [due, setDue] = useState(todo.due_date ?? "");
  const action = useAction();
  async function save(e: Event) {
    e.preventDefault();
    // The store refuses these with its own words; the user reads ours before anything is sent.
    if (!text.trim()) return action.setError("A to-do needs some text.");
    if (!owner.trim() && todo.owner) return action.setError("A to-do keeps an owner; write a name.");
    // One command per field that changed, in order; the first refusal stops and is shown.
    const steps: (() => Promise<unknown>)[] = [];
    if (text.trim() !== todo.text) steps.push(() => action.run("edit_todo", { id: todo.id, text }));
    const newOwner = ownerFromBox(owner);
    if (newOwner && newOwner !== todo.owner) steps.push(() => action.run("set_todo_owner", { id: todo.id, owner: newOwner }));
    if (due !== (todo.due_date ?? "")) steps.push(() => action.run("set_todo_due", due ? { id: todo.id, due } : { id: todo.id }));
    let changed = false;
    for (const step of steps) {
      if ((await step()) === undefined) { if (changed) onChanged(); return; }
      changed = true;
    }
    onDone(changed);
  }
  // A refusal keeps the form open with its reason; what was saved before it still shows.
  const onChanged = () => onDone(true, true);
  return (
    <form class="todo-edit" onSubmit={save} aria-label={`Edit ${todo.text}`}
      onKeyDown={(e) => { if (e.key === "Escape") { e.preventDefault(); onDone(false); } }}>
      <FocusInput aria-label="Text" value={text} onInput={(e) => setText((e.target as HTMLInputElement).value)} />
      <input aria-label="Owner" placeholder="Owner (You or a name)" value={owner} onInput={(e) => setOwner((e.target as HTMLInputElement).value)} />
      <input aria-label="Due date" type="date" value={due} onInput={(e) => setDue((e.target as HTMLInputElement).value)} />
      <button type="submit" class="primary">Save</button>
      <button type="button" onClick={() => onDone(false)}>Cancel</button>
      <ErrorNote text={action.error} />
    </form>
  );
}

// Who, when and from which meeting, in a line under the text; an overdue date says so in words.
function TodoFacts({ todo }: { todo: Todo }) {
  const due = dueText(todo);
  return (
    <span class="muted facts" title={todo.due_date && todo.due_text ? `Said “${todo.due_text}”` : undefined}>
      {[ownerText(todo.owner), due, todo.note_title].filter(Boolean).join(" · ")}
      {isOverdue(todo) && <span class="badge overdue">Overdue</span>}
    </span>
  );
}

export function Todos() {
  const todos = useCommand("list_todos");
  const suggestions = useCommand("list_todo_suggestions");
  const [text, setText] = useState("");
  const [showDone, setShowDone] = useState(false);
  const [editing, setEditing] = useState<number | null>(null);
  const [history, setHistory] = useState<number | null>(null);
  // Choosing to-dos for the bulk actions is a mode of its own, so the row's one checkbox is
  // always "done" outside it.
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<Set<number>>(new Set());
  const [ask, dialog] = useConfirm();
  // The Edit button of the to-do whose editor just closed takes the focus back.
  const [refocus, setRefocus] = useState<number | null>(null);
  useLayoutEffect(() => {
    if (refocus === null) return;
    document.querySelector<HTMLElement>(`[data-edit="${refocus}"]`)?.focus();
    setRefocus(null);
  }, [refocus]);
  const [bulkDue, setBulkDue] = useState("");
  // The last to-do ticked done, offered back until the next change.
  const [ticked, setTicked] = useState<Todo | null>(null);
  const action = useAction();
  const focusAction = useAction({ offline: "No internet connection. Refresh again when you're connected." });
  const reload = () => { todos.reload(); suggestions.reload(); };
  useEvent("todos-changed", reload);
  useEvent("todo_suggestions_changed", suggestions.reload);
  useRefreshOnFocus(reload);

  async function add(e: Event) {
    e.preventDefault();
    if (!text.trim()) return;
    const id = await action.run("add_todo", { text: text.trim() });
    if (id !== undefined) { setText(""); todos.reload(); }
  }
  async function setStatus(t: Todo, status: string) {
    const ok = (await action.run("set_todo_status", { id: t.id, status })) !== undefined;
    setTicked(ok && status === "done" ? t : null);
    // Reload either way, so the box shows what the store holds.
    reload();
  }
  async function suggestion(cmd: "accept_todo_suggestion" | "dismiss_todo_suggestion", s: TodoSuggestion) {
    if ((await action.run(cmd, { id: s.id })) !== undefined) reload();
  }
  async function move(list: Todo[], i: number, by: -1 | 1) {
    const j = i + by;
    if (j < 0 || j >= list.length) return;
    const [before, after] = by < 0 ? [list[j - 1], list[j]] : [list[j], list[j + 1]];
    if ((await action.run("move_todo", { id: list[i].id, position: positionBetween(before, after) })) !== undefined) todos.reload();
  }
  function endSelecting() { setSelecting(false); setSelected(new Set()); setBulkDue(""); }
  async function bulk(cmd: "set_todos_status" | "set_todos_due", value: string | null) {
    const changes = [...selected].map((id) => [id, value]);
    if ((await action.run(cmd, { changes })) !== undefined) { endSelecting(); reload(); }
  }
  async function bulkDelete() {
    const n = selected.size;
    const yes = await ask({ title: `Delete ${n === 1 ? "1 to-do" : `${n} to-dos`}?`,
      body: n === 1 ? "It leaves your list." : "They leave your list.", confirm: "Delete", danger: true });
    if (yes) await bulk("set_todos_status", "deleted");
  }
  function toggle(id: number) {
    const next = new Set(selected);
    next.has(id) ? next.delete(id) : next.add(id);
    setSelected(next);
  }

  const all = todos.data ?? [];
  const list = all.filter((t) => t.status !== "deleted" && (showDone || t.status !== "done"));
  const none = selected.size === 0;
  const byId = new Map(all.map((t) => [t.id, t]));
  // Only suggestions about an open to-do the page shows; the focus picks have their own list.
  const offered = (suggestions.data ?? []).flatMap((s) => {
    const todo = byId.get(s.todo_id);
    return todo && todo.status === "open" ? [{ s, todo }] : [];
  });
  const focus = offered.filter(({ s }) => s.kind === "focus");
  const changes = offered.filter(({ s }) => s.kind !== "focus");
  // The pass announces "todo_suggestions_changed" when it is done, and the list reloads then.
  const refreshFocus = () => focusAction.run("refresh_todo_focus");
  return (
    <Page title="To-dos" actions={<>
      <button onClick={() => action.run("show_quick_todo")} title="A small window for jotting a to-do down over any app">Quick to-do window</button>
      <label class="check"><input type="checkbox" checked={showDone} onChange={() => setShowDone(!showDone)} /> Show done</label>
      <button aria-pressed={selecting} onClick={() => (selecting ? endSelecting() : setSelecting(true))}
        title="Choose several to-dos to mark done, delete or give a due date at once">Select</button></>}>
      <form class="inline" onSubmit={add}>
        <input aria-label="New to-do" placeholder="Add a to-do" value={text} onInput={(e) => setText((e.target as HTMLInputElement).value)} />
        <button type="submit" class="primary">Add</button>
      </form>
      <ErrorNote text={action.error} />
      <section class="card focus" aria-label="Focus today">
        <div class="focus-head">
          <h2>Focus today</h2>
          <button onClick={refreshFocus} disabled={focusAction.busy}
            title="Ask the cloud which of your own open to-dos to work on today">{focusAction.busy ? "Refreshing…" : "Refresh"}</button>
        </div>
        <ErrorNote text={focusAction.error} />
        {focus.length === 0 ? <p class="muted focus-empty">No focus picks right now. Refresh to ask which of your to-dos to work on today.</p> : (
          <ol class="list">
            {focus.map(({ s, todo }) => (
              <li key={s.id} class="todo suggestion kind-focus" aria-label={`Focus: ${todo.text}`}>
                <span class="text">{todo.text}</span>
                <span class="muted reason">{s.reason}</span>
                <span class="row-actions"><button onClick={() => suggestion("dismiss_todo_suggestion", s)}>Dismiss</button></span>
              </li>
            ))}
          </ol>
        )}
      </section>
      {ticked && (
        <p class="notice" role="status">
          Done: {ticked.text} <button onClick={() => setStatus(ticked, "open")}>Undo</button>
        </p>
      )}
      {selecting && (
        <div class="inline bulk" role="group" aria-label="Selected to-dos">
          <span role="status">{selected.size === 0 ? "Choose to-dos below" : `${selected.size} selected`}</span>
          <button disabled={none} onClick={() => bulk("set_todos_status", "done")}>Mark done</button>
          <button disabled={none} class="danger" onClick={bulkDelete}>Delete</button>
          <input aria-label="Due date for the selected" type="date" value={bulkDue} onInput={(e) => setBulkDue((e.target as HTMLInputElement).value)} />
          <button disabled={none || !bulkDue} onClick={() => bulk("set_todos_due", bulkDue)}>Set due</button>
          <button disabled={none} onClick={() => bulk("set_todos_due", null)}>Clear due</button>
          <button onClick={() => setSelected(new Set(list.map((t) => t.id)))}>Select all</button>
          <button onClick={endSelecting}>Cancel</button>
        </div>
      )}
      {todos.loading && !todos.data ? <Loading /> : todos.error ? <ErrorNote text={todos.error} /> : (
        <ul class="list todos" aria-label="To-dos">
          {list.length === 0 && <Empty>Nothing to do. To-dos from your meetings appear here.</Empty>}
          {list.map((t, i) => editing === t.id ? (
            <li key={t.id} class="todo editing">
              <TodoEditor todo={t} onDone={(changed, stayOpen) => {
                if (!stayOpen) { setEditing(null); setRefocus(t.id); }
                if (changed) reload();
              }} />
            </li>
          ) : selecting ? (
            <li key={t.id} class={`todo ${t.status} choosing${selected.has(t.id) ? " chosen" : ""}`}>
              <label class="pick">
                <input type="checkbox" checked={selected.has(t.id)} onChange={() => toggle(t.id)} aria-label={`Select: ${t.text}`} />
                <span class="text">{t.text}</span>
              </label>
              <TodoFacts todo={t} />
            </li>
          ) : (
            <li key={t.id} class={`todo ${t.status}`}>
              <label class="done-box" title={t.status === "done" ? "Done: untick to open it again" : "Tick when it is done"}>
                <input type="checkbox" checked={t.status === "done"} onChange={() => setStatus(t, t.status === "done" ? "open" : "done")} aria-label={`Done: ${t.text}`} />
                <span class="done-word" aria-hidden="true">Done</span>
              </label>
              <span class="text">{t.text}</span>
              <span class="row-actions">
                <button aria-label={`Move up: ${t.text}`} disabled={i === 0} onClick={() => move(list, i, -1)}>↑</button>
                <button aria-label={`Move down: ${t.text}`} disabled={i === list.length - 1} onClick={() => move(list, i, 1)}>↓</button>
                <button aria-label={`Edit: ${t.text}`} data-edit={t.id} onClick={() => setEditing(t.id)}>Edit</button>
                <button aria-label={`History: ${t.text}`} aria-expanded={history === t.id}
                  onClick={() => setHistory(history === t.id ? null : t.id)}>History</button>
              </span>
              <TodoFacts todo={t} />
              {history === t.id && <TodoHistory todo={t} />}
            </li>
          ))}
        </ul>
      )}
      {dialog}
      {changes.length > 0 && (
        <section aria-label="Suggested changes">
          <h2>Suggested</h2>
          <ul class="list">
            {changes.map(({ s, todo }) => {
              const accept = acceptLabel(s);
              return (
                <li key={s.id} class={`todo suggestion kind-${s.kind}`} aria-label={`${kindWords[s.kind as "done" | "due"]}: ${todo.text}`}>
                  <span class="kind">{kindWords[s.kind as "done" | "due"]}</span>
                  <span class="text">{todo.text}</span>
                  <span class="muted">{[s.reason, s.source_note_title && `from ${s.source_note_title}`].filter(Boolean).join(" · ")}</span>
                  <span class="row-actions">
                    {accept && <button onClick={() => suggestion("accept_todo_suggestion", s)}>{accept}</button>}
                    <button onClick={() => suggestion("dismiss_todo_suggestion", s)}>Dismiss</button>
                  </span>
                </li>
              );
            })}
          </ul>
        </section>
      )}
    </Page>
  );
}
