import { useRef, useState } from "preact/hooks";
import { call } from "../bridge";
import { useOverlayEvent } from "../hooks";
import { ErrorNote } from "../ui";
import { failureText } from "../error_words";

export function QuickTodo() {
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const field = useRef<HTMLInputElement>(null);
  const hide = () => call("hide_quick_todo").catch(() => {});
  // The window is hidden, not closed, between uses: each opening starts with an empty field
  // that has the keyboard, whatever was left in it last time.
  useOverlayEvent("quick-todo-open", () => {
    setText("");
    setError(null);
    field.current?.focus();
  });
  async function add(e: Event) {
    e.preventDefault();
    if (!text.trim()) return;
    try {
      await call("add_todo", { text: text.trim() });
      setText("");
      setError(null);
      hide();
    } catch (err) {
      setError(failureText(err));
    }
  }
  return (
    <form class="overlay quicktodo" onSubmit={add} onKeyDown={(e) => e.key === "Escape" && hide()}>
      <input ref={field} autoFocus aria-label="Quick to-do" placeholder="Add a to-do and press Enter" value={text}
        onInput={(e) => setText((e.target as HTMLInputElement).value)} />
      <ErrorNote text={error} />
    </form>
  );
}
