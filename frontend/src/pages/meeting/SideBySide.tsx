import { letClicksThrough, placeBeside, useCall } from "../../call";
import { useCommand, useRefreshOnFocus } from "../../hooks";

// During a call: the notes beside the meeting window, and back to where they were.
export function SideBySide() {
  const c = useCall();
  if (c.split) return <><button onClick={() => void placeBeside(false)}>Undo side by side</button><ClickThrough /></>;
  if (!c.app) return null;
  return (
    <button onClick={() => void placeBeside(true)} disabled={c.placing} title={`The notes beside ${c.app}`}>
      {c.placing ? "Placing…" : "Side by side"}
    </button>
  );
}

// Beside the meeting, the notes can let clicks through to the window beneath them. Offered only
// where the native side says the tray can turn it off again: while it is on, the window takes
// no click of its own. Shown while on, whatever the offer, so the state is never hidden.
function ClickThrough() {
  const c = useCall();
  const backends = useCommand("desktop_backends", {}, String(c.offerAsked));
  useRefreshOnFocus(backends.reload);
  if (!c.clickThrough && backends.data?.clickThrough !== true) return null;
  return (
    <label class="check" title="Turn it off from the tray icon's menu: Click-through on">
      <input type="checkbox" checked={c.clickThrough} onChange={(e) => void letClicksThrough((e.target as HTMLInputElement).checked)} />
      {" "}Let clicks through
    </label>
  );
}

export function SideBySideNote() {
  const c = useCall();
  return c.error ? <p class="notice" role="status">{c.error}</p> : null;
}
