// The Answers page: questions asked across every meeting and document, each answer with the
// passages it drew on (a meeting's at its time, a document's with its page); while a meeting
// records, its live answers and the answers stored for it; and the answer about the screen.
import { useState } from "preact/hooks";
import { useAction } from "../hooks";
import { useLiveAnswers } from "../live_answers";
import { Empty, ErrorNote, Page } from "../ui";
import { Linked } from "../links";
import { LiveAnswers } from "./answers/LiveAnswers";
import { ScreenAnswer } from "./answers/ScreenAnswer";
import { StoredAnswers } from "./meeting/Finished";

import type { KnowledgeHit as Source } from "../types";

// A question asked across meetings and what came back.
interface Asked { question: string; answer: string; sources: Source[] }

// "62:05": whole minutes, not wrapped at the hour, and seconds, both of two digits at least.
export function meetingTime(ms: number): string {
  const minutes = Math.floor(ms / 60000);
  const seconds = Math.floor(ms / 1000) - minutes * 60;
  return `${String(minutes).padStart(2, "0")}:${String(seconds).padStart(2, "0")}`;
}

function SourceItem({ s }: { s: Source }) {
  if (s.noteId !== null) {
    const at = s.startMs !== null ? ` ${meetingTime(s.startMs)}` : "";
    return <li><a href={`#/meeting/${s.noteId}`}>{s.source}{at}</a></li>;
  }
  return <li>{s.page !== null ? `${s.source}, p. ${s.page}` : s.source}</li>;
}

export function Answers() {
  const [question, setQuestion] = useState("");
  const [asked, setAsked] = useState<Asked[]>([]);
  const action = useAction();
  const live = useLiveAnswers();

  async function ask(e: Event) {
    e.preventDefault();
    const q = question.trim();
    if (!q) return;
    const reply = await action.run("ask_meetings_question", { question: q });
    if (reply === undefined) return;
    setAsked([{ question: q, answer: reply.answer, sources: Array.isArray(reply.sources) ? reply.sources : [] }, ...asked]);
    setQuestion("");
  }

  return (
    <Page title="Answers">
      <LiveAnswers />
      {live.noteId !== null && <section class="output" aria-label="Answered in this meeting"><h2>Answered in this meeting</h2><StoredAnswers key={live.answers.length} noteId={live.noteId} /></section>}
      <form class="inline" onSubmit={ask}>
        <input aria-label="Question" placeholder="Ask about your meetings and documents" value={question}
          onInput={(e) => setQuestion((e.target as HTMLInputElement).value)} />
        <button type="submit" class="primary" disabled={action.busy}>Ask</button>
      </form>
      <ErrorNote text={action.error} />
      <ScreenAnswer />
      {asked.length === 0 ? <Empty>Ask a question and the answer appears here.</Empty> : (
        <dl class="answers">{asked.map((a, i) => (
          <div key={i}><dt>{a.question}</dt><dd><Linked text={a.answer} />
            {a.sources.length > 0 && <ul class="sources" aria-label="Sources">{a.sources.map((s) => <SourceItem key={s.id} s={s} />)}</ul>}
          </dd></div>
        ))}</dl>
      )}
    </Page>
  );
}
