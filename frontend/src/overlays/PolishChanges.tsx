import { useEffect, useState } from "preact/hooks";
import { emit } from "../bridge";
import { useEvent } from "../hooks";

interface Card { heard: string; polished: string; id: number | null }

// Requests to the native side go out as "polish-changes-action" messages.
const act = (action: unknown) => emit("polish-changes-action", JSON.stringify(action)).catch(() => {});

export function PolishChanges() {
  const [card, setCard] = useState<Card | null>(null);
  const [panel, setPanel] = useState(false);
  useEvent("polish-changes", (p) => setCard(p as Card));
  useEffect(() => { emit("overlay-ready").catch(() => {}); }, []);
  const size = (open: boolean) => { setPanel(open); act({ Size: { panel: open } }); };
  if (!card) return <div class="overlay polish" />;
  if (!panel)
    return (
      <div class="overlay polish folded" onKeyDown={(e) => e.key === "Escape" && act("Close")}>
        <button class="link" onClick={() => size(true)}>Polished · see changes</button>
        <button aria-label="Undo polish" onClick={() => act("Undo")}>Undo</button>
        <button aria-label="Close" onClick={() => act("Close")}>✕</button>
      </div>
    );
  return (
    <div class="overlay polish panel" role="dialog" aria-label="Polish changes">
      <h2>What you said</h2>
      <p class="heard">{card.heard}</p>
      <button onClick={() => act({ Copy: { text: card.heard } })}>Copy</button>
      <h2>What was pasted</h2>
      <p class="polished">{card.polished}</p>
      <button onClick={() => act({ Copy: { text: card.polished } })}>Copy</button>
      <div class="actions">
        <button onClick={() => act("Undo")}>Undo</button>
        <button onClick={() => act("Retry")}>Retry</button>
        <button onClick={() => act("Settings")}>Polish settings</button>
        <button onClick={() => size(false)}>Fold</button>
        <button onClick={() => act("Close")}>Close</button>
      </div>
    </div>
  );
}
