// The feedback form: the text goes to the team through the native side's send_feedback. When it
// cannot go that way (signed out, offline, refused), the mail program takes over with the
// feedback address, and the text is put on the clipboard so nothing typed is lost.
import { useEffect, useRef, useState } from "preact/hooks";
import { call } from "../bridge";
import { openLink } from "../links";
import { ErrorNote } from "../ui";
import { failureText } from "../error_words";

const maxChars = 2000;
// Characters as the native side counts them: code points, not UTF-16 units.
const charCount = (text: string) => [...text.trim()].length;

const refusals: Record<string, string> = {
  SIGN_IN_AGAIN: "Sign in to send feedback from here, or send it by e-mail.",
  NOT_SENT: "Your feedback wasn't sent. Try again, or send it by e-mail.",
};

// The tray's "Send feedback…" asks for the form. The ask waits here when the Settings page is
// not drawn yet, and reaches a form already on the page at once.
let asked = false;
const askers = new Set<() => void>();
export function askForFeedbackForm() {
  asked = true;
  for (const tell of askers) tell();
}

// Brings the form into view with its text box focused. The cards above it may still be filling
// in and push it down: it is kept in view as the page grows, until the user scrolls, clicks or
// types, or the box loses the focus.
function bringIntoView(form: HTMLElement, box: HTMLTextAreaElement): () => void {
  box.focus({ preventScroll: true });
  const place = () => form.scrollIntoView({ block: "start" });
  place();
  const page = form.closest("main") ?? document.body;
  const growing = new ResizeObserver(place);
  growing.observe(page);
  const inputs = ["wheel", "pointerdown", "keydown", "touchstart"] as const;
  const stop = () => {
    growing.disconnect();
    for (const name of inputs) removeEventListener(name, stop, true);
    box.removeEventListener("blur", stop);
  };
  for (const name of inputs) addEventListener(name, stop, true);
  box.addEventListener("blur", stop);
  return stop;
}

function useAskedForm() {
  const form = useRef<HTMLElement>(null);
  const box = useRef<HTMLTextAreaElement>(null);
  const [ask, setAsk] = useState(0);
  useEffect(() => {
    const tell = () => setAsk((n) => n + 1);
    askers.add(tell);
    if (asked) tell();
    return () => { askers.delete(tell); };
  }, []);
  useEffect(() => {
    if (!ask || !form.current || !box.current) return;
    asked = false;
    return bringIntoView(form.current, box.current);
  }, [ask]);
  return { form, box };
}

export function Feedback() {
  const { form, box } = useAskedForm();
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [mailOffered, setMailOffered] = useState(false);
  const [told, setTold] = useState<string | null>(null);
  const count = charCount(text);

  async function submit(e: Event) {
    e.preventDefault();
    setBusy(true); setError(null); setTold(null); setMailOffered(false);
    try {
      await call("send_feedback", { text });
      setText("");
      setTold("Thank you. Your feedback is on its way to the team.");
    } catch (err) {
      const code = typeof err === "string" ? err : "";
      setError(refusals[code] ?? failureText(err));
      setMailOffered(code in refusals);
    } finally { setBusy(false); }
  }
  async function mail() {
    setError(null); setTold(null);
    try {
      const trimmed = text.trim();
      if (trimmed) await call("copy_text", { text: trimmed });
      await openLink(await call("feedback_mail"));
      setTold(trimmed ? "Your mail program opens a message to the team. Your text is on the clipboard: paste it in."
        : "Your mail program opens a message to the team.");
    } catch (err) { setError(failureText(err)); }
  }

  return (
    <section class="card" aria-label="Feedback" ref={form}>
      <h2>Feedback</h2>
      <form onSubmit={submit}>
        <textarea ref={box} aria-label="Your feedback" rows={4} value={text} placeholder="What works, what doesn't, what you miss"
          onInput={(e) => setText((e.target as HTMLTextAreaElement).value)} />
        <div class="inline">
          <span class={count > maxChars ? "error" : "muted"}>{count.toLocaleString("en-US")} / 2,000</span>
          <button type="submit" class="primary" disabled={busy}>Send feedback</button>
          <button type="button" onClick={mail}>Send by e-mail</button>
        </div>
      </form>
      <ErrorNote text={error} />
      {mailOffered && <p class="muted">Sending by e-mail opens your mail program.</p>}
      {told && <p class="notice" role="status">{told}</p>}
    </section>
  );
}
