// The answers to the questions heard while a meeting records: one at a time with its sources,
// paged by the buttons or the answer shortcuts, with the answer mode the next question uses.
import type { AnswerMode } from "../../types";
import { answerModes, onAnswerShortcut, setAnswerMode, useLiveAnswers } from "../../live_answers";
import { Linked } from "../../links";
import { clock } from "../../ui";

const sourceText = (s: { source: string; page: number | null }) => (s.page ? `${s.source}, p. ${s.page}` : s.source);

export function LiveAnswers({ noteId }: { noteId?: number }) {
  const live = useLiveAnswers();
  if (live.noteId === null && !live.answers.length) return null;
  if (noteId !== undefined && live.noteId !== null && live.noteId !== noteId) return null;
  const shown = live.answers[live.page];
  return (
    <section class="output live-answers" aria-label="Live answers">
      <h2>Live answers</h2>
      <label class="inline">Answer from{" "}
        <select aria-label="Answer mode" value={live.mode} onChange={(e) => setAnswerMode((e.target as HTMLSelectElement).value as AnswerMode)}>
          {answerModes.map((m) => <option key={m.mode} value={m.mode}>{m.label}</option>)}
        </select>
      </label>
      {!shown ? <p class="muted">Questions asked in the call are answered here.</p> : (
        <div class="live-answer" aria-label="Answer shown">
          <p class="question"><span class="time">{clock(shown.timeMs)}</span> <strong>{shown.speaker}</strong>: {shown.answer?.question ?? shown.question}
            {shown.pinned && <span class="badge">Pinned</span>}</p>
          {shown.error ? <p class="error" role="alert">{shown.error}</p>
            : shown.answer ? <p class="answer"><Linked text={shown.answer.answer} /></p>
            : <p class="muted">Writing the answer…</p>}
          {!!shown.answer?.sources?.length && (
            <ul class="sources" aria-label="Sources">{shown.answer.sources.map((s, i) => <li key={i}>{sourceText(s)}</li>)}</ul>
          )}
          <p class="live-nav">
            <button onClick={() => onAnswerShortcut("prevPage")} disabled={live.page === 0}>Previous</button>
            <span class="muted">{live.page + 1} of {live.answers.length}</span>
            <button onClick={() => onAnswerShortcut("nextPage")} disabled={live.page >= live.answers.length - 1}>Next</button>
            <button onClick={() => onAnswerShortcut("pinAnswer")} aria-pressed={shown.pinned}>{shown.pinned ? "Unpin" : "Pin"}</button>
            <button onClick={() => onAnswerShortcut("regenerateAnswer")} disabled={live.noteId === null}>Ask again</button>
          </p>
        </div>
      )}
    </section>
  );
}
