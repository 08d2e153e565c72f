import { useState } from "preact/hooks";
import { call, errorText } from "../bridge";
import { ErrorNote } from "../ui";

export function QuickTodo() {
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);
  const hide = () => call("hide_quick_todo").catch(() => {});
  async function add(e: Event) {
    e.preventDefault();
    if (!text.trim()) return;
    try {
      await call("add_todo", { text: text.trim() });
      setText("");
      setError(null);
      hide();
    } catch (err) {
      setError(errorText(err));
    }
  }
  return (
    <form class="overlay quicktodo" onSubmit={add} onKeyDown={(e) => e.key === "Escape" && hide()}>
      <input autoFocus aria-label="Quick to-do" placeholder="Add a to-do and press Enter" value={text}
        onInput={(e) => setText((e.target as HTMLInputElement).value)} />
      <ErrorNote text={error} />
    </form>
  );
}
