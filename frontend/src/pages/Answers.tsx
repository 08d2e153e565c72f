import { useState } from "preact/hooks";
import { useAction } from "../hooks";
import { Empty, ErrorNote, Page } from "../ui";
import { Linked } from "../links";
import { ScreenAnswer } from "./answers/ScreenAnswer";

export interface Asked { question: string; answer: string }

export function Answers() {
  const [question, setQuestion] = useState("");
  const [asked, setAsked] = useState<Asked[]>([]);
  const action = useAction();

  async function ask(e: Event) {
    e.preventDefault();
    const q = question.trim();
    if (!q) return;
    const reply = await action.run("ask_meetings_question", { question: q });
    if (reply === undefined) return;
    setAsked([{ question: q, answer: typeof reply === "string" ? reply : reply?.answer ?? JSON.stringify(reply) }, ...asked]);
    setQuestion("");
  }

  return (
    <Page title="Answers">
      <form class="inline" onSubmit={ask}>
        <input aria-label="Question" placeholder="Ask about your meetings and documents" value={question}
          onInput={(e) => setQuestion((e.target as HTMLInputElement).value)} />
        <button type="submit" class="primary" disabled={action.busy}>Ask</button>
      </form>
      <ErrorNote text={action.error} />
      <ScreenAnswer />
      {asked.length === 0 ? <Empty>Ask a question and the answer appears here.</Empty> : (
        <dl class="answers">{asked.map((a, i) => <div key={i}><dt>{a.question}</dt><dd><Linked text={a.answer} /></dd></div>)}</dl>
      )}
    </Page>
  );
}
