import { useState } from "preact/hooks";
import { useAction, useEvent } from "../hooks";
import { Empty, ErrorNote, Page } from "../ui";
import { Linked } from "../links";

export interface Asked { question: string; answer: string }

export function Answers() {
  const [question, setQuestion] = useState("");
  const [asked, setAsked] = useState<Asked[]>([]);
  const [screen, setScreen] = useState<string | null>(null);
  const action = useAction();
  useEvent("screen-answer", (p) => {
    const o = p as { text?: string; answer?: string; delta?: string } | string;
    setScreen(typeof o === "string" ? o : o?.answer ?? o?.text ?? o?.delta ?? JSON.stringify(o));
  });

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
    <Page title="Answers" actions={<button onClick={() => action.run("answer_screen")}>Answer about my screen</button>}>
      <form class="inline" onSubmit={ask}>
        <input aria-label="Question" placeholder="Ask about your meetings and documents" value={question}
          onInput={(e) => setQuestion((e.target as HTMLInputElement).value)} />
        <button type="submit" class="primary" disabled={action.busy}>Ask</button>
      </form>
      <ErrorNote text={action.error} />
      {screen && <section class="output" aria-label="Screen answer"><h2>About your screen</h2><p><Linked text={screen} /></p></section>}
      {asked.length === 0 && !screen ? <Empty>Ask a question and the answer appears here.</Empty> : (
        <dl class="answers">{asked.map((a, i) => <div key={i}><dt>{a.question}</dt><dd><Linked text={a.answer} /></dd></div>)}</dl>
      )}
    </Page>
  );
}
