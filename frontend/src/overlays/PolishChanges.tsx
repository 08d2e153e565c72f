import { useEffect, useState } from "preact/hooks";
import { emit } from "../bridge";
import { useOverlayEvent } from "../hooks";
import type { Payload } from "../commands";

type Card = Payload<"polish-changes">;

// What the card asks of the native side, sent as "polish-changes-action": one object whose
// "kind" names the request.
type Action =
  | { kind: "size"; panel: boolean }
  | { kind: "close" | "undo" | "retry" | "configure" }
  | { kind: "copy"; text: string }
  | { kind: "rate"; id: number; rating: 1 | -1 | null };
const act = (action: Action) => emit("polish-changes-action", action).catch(() => {});

// Words and runs of punctuation: a polish that changed none of them changed nothing.
const tokens = (text: string) => text.match(/[\p{L}\p{N}\p{M}']+|[^\s\p{L}\p{N}\p{M}']+/gu) ?? [];
export const unchanged = (card: Card) => {
  const a = tokens(card.heard), b = tokens(card.polished);
  return a.length === b.length && a.every((t, i) => t === b[i]);
};

// How long the card stays up untouched.
const pillMs = 6000, panelMs = 60000;

export function PolishChanges() {
  const [card, setCard] = useState<Card | null>(null);
  const [panel, setPanel] = useState(false);
  const [rating, setRating] = useState<1 | -1 | null>(null);
  const [waiting, setWaiting] = useState(false); // for the polish a retry asked for

  // The native side hides the window on these, and brings a later card back folded.
  const hide = (kind: "close" | "undo" | "configure") => {
    setCard(null); setPanel(false); setWaiting(false); act({ kind });
  };
  const close = () => hide("close");
  const view = (open: boolean) => { setPanel(open); act({ kind: "size", panel: open }); };

  useOverlayEvent("polish-changes", (p) => {
    const next = p;
    if (unchanged(next)) return close();
    setCard(next);
    setRating(null);
    if (waiting) { setWaiting(false); view(true); }
  });
  // The wait starts again whenever the card, its view, its rating or the retry changes.
  useEffect(() => {
    if (!card) return;
    const timer = setTimeout(close, panel ? panelMs : pillMs);
    return () => clearTimeout(timer);
  }, [card, panel, rating, waiting]);

  if (!card) return <div class="overlay polish" />;
  const keys = (e: KeyboardEvent) => { if (e.key === "Escape") close(); };
  const rate = (r: 1 | -1) => {
    const next = rating === r ? null : r;
    setRating(next);
    if (card.id !== null) act({ kind: "rate", id: card.id, rating: next });
  };
  const undo = () => hide("undo");
  const retry = () => { setWaiting(true); act({ kind: "retry" }); };
  const configure = () => hide("configure");
  if (!panel)
    return (
      <div class="overlay polish folded" onKeyDown={keys}>
        <button class="link" onClick={() => view(true)}>Polished · see changes</button>
        <button aria-label="Undo polish" onClick={undo}>Undo</button>
        <button aria-label="Close" onClick={close}>✕</button>
      </div>
    );
  return (
    <div class="overlay polish panel" role="dialog" aria-label="Polish changes" onKeyDown={keys}>
      <h2>What you said</h2>
      <p class="heard">{card.heard}</p>
      <button onClick={() => act({ kind: "copy", text: card.heard })}>Copy</button>
      <h2>What was pasted</h2>
      <p class="polished">{card.polished}</p>
      <button onClick={() => act({ kind: "copy", text: card.polished })}>Copy</button>
      {card.id !== null && (
        <div class="rating" role="group" aria-label="Rate the polish">
          <button aria-pressed={rating === 1} onClick={() => rate(1)}>Good</button>
          <button aria-pressed={rating === -1} onClick={() => rate(-1)}>Bad</button>
        </div>
      )}
      <div class="actions">
        <button onClick={undo}>Undo</button>
        <button onClick={retry} disabled={waiting}>{waiting ? "Polishing again…" : "Retry"}</button>
        <button onClick={configure}>Polish settings</button>
        <button onClick={() => view(false)}>Fold</button>
        <button onClick={close}>Close</button>
      </div>
    </div>
  );
}
