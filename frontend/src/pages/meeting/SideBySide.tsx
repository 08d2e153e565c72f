import { placeBeside, useCall } from "../../call";

// During a call: the notes beside the meeting window, and back to where they were.
export function SideBySide() {
  const c = useCall();
  if (c.split) return <button onClick={() => void placeBeside(false)}>Undo side by side</button>;
  if (!c.app) return null;
  return (
    <button onClick={() => void placeBeside(true)} disabled={c.placing} title={`The notes beside ${c.app}`}>
      {c.placing ? "Placing…" : "Side by side"}
    </button>
  );
}

export function SideBySideNote() {
  const c = useCall();
  return c.error ? <p class="notice" role="status">{c.error}</p> : null;
}
