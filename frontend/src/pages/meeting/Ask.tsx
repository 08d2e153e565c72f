// Questions to the cloud about one meeting: "What did I miss?" while it records, and a question
// of the user's own at any time. The answers stay on the page until it is left; to-dos an answer
// refers to are named from the to-do list.
import { useState } from "preact/hooks";
import { useAction, useCommand } from "../../hooks";
import type { Note, NoteAnswer, Todo } from "../../types";
import { ErrorNote } from "../../ui";



interface Asked { question: string; answer: NoteAnswer }

function Related({ ids }: { ids: number[] }) {
  const todos = useCommand("list_todos");
  const byId = new Map(((todos.data as Todo[] | undefined) ?? []).map((t) => [t.id, t]));
  const named = ids.flatMap((id) => (byId.has(id) ? [byId.get(id)!] : []));
  if (!named.length) return null;
  return <ul class="related" aria-label="Related to-dos">{named.map((t) => <li key={t.id}><a href="#/todos">{t.text}</a></li>)}</ul>;
}

export function AskNote({ note, recording }: { note: Note; recording: boolean }) {
  const [question, setQuestion] = useState("");
  const [asked, setAsked] = useState<Asked[]>([]);
  const action = useAction({ "signed-out": "Sign in to ask about this meeting." });
  // The native side answers only about notes written with the cloud; a note kept as heard is
  // not offered the question at all.
  if (note.cleanup_mode !== "cloud") return null;

  async function catchUp() {
    const answer = await action.run("catch_up_note", { noteId: note.id });
    if (answer) setAsked((a) => [{ question: "What did I miss?", answer }, ...a]);
  }
  async function ask(e: Event) {
    e.preventDefault();
    const q = question.trim();
    if (!q) return;
    const answer = await action.run("ask_note", { noteId: note.id, question: q });
    if (answer) { setQuestion(""); setAsked((a) => [{ question: q, answer }, ...a]); }
  }
  return (
    <section class="ask-note" aria-label="Ask about this meeting">
      <form class="inline" onSubmit={ask}>
        {recording && <button type="button" onClick={catchUp} disabled={action.busy}>What did I miss?</button>}
        <input aria-label="Question about this meeting" placeholder="Ask about this meeting" value={question}
          onInput={(e) => setQuestion((e.target as HTMLInputElement).value)} />
        <button type="submit" disabled={action.busy || !question.trim()}>{action.busy ? "Asking…" : "Ask"}</button>
      </form>
      <ErrorNote text={action.error} action={action.failure?.action} />
      {asked.length > 0 && (
        <dl class="answers" aria-label="Answers about this meeting">{asked.map((a, i) => (
          <div key={asked.length - i}>
            <dt>{a.question}</dt>
            <dd>{a.answer.answer}<Related ids={a.answer.todos} /></dd>
          </div>
        ))}</dl>
      )}
    </section>
  );
}
