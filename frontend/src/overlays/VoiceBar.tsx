import { useEffect, useState } from "preact/hooks";
import { call, emit } from "../bridge";
import { useEvent } from "../hooks";

// The pill at the bottom centre of the transparent window; the native side says which state
// it is in ("voice-bar") and whether the pointer is over it ("voice-bar-hover").
const live = new Set(["holding", "hands-free", "ending", "recording"]);

export function VoiceBar() {
  const [state, setState] = useState("hidden");
  const [hover, setHover] = useState(false);
  const [copied, setCopied] = useState<boolean | null>(null);
  useEvent("voice-bar", (p) => typeof p === "string" && setState(p));
  useEvent("voice-bar-hover", (p) => setHover(p === true));
  useEffect(() => { emit("voice-bar-ready").catch(() => {}); }, []);

  if (state === "hidden") return <div class="voicebar" data-state="hidden" />;
  let body;
  if (live.has(state)) {
    body = (
      <>
        {state !== "holding" && <button class="pill-btn" aria-label="Cancel dictation" onClick={() => emit("voice-bar-cancel")}>✕</button>}
        <span class="wave" aria-hidden="true">{[0, 1, 2, 3, 4, 5, 6].map((i) => <i key={i} style={{ animationDelay: `${i * 90}ms` }} />)}</span>
        {state !== "holding" && <button class="pill-btn stop" aria-label="Finish dictation" onClick={() => emit("voice-bar-dictate")}>■</button>}
      </>
    );
  } else if (state === "idle") {
    body = hover ? <button class="pill-btn" aria-label="Start dictation" onClick={() => emit("voice-bar-dictate")}>🎙</button> : null;
  } else if (state === "unpasted") {
    body = (
      <>
        <span class="pill-text">{copied === null ? "Not pasted" : copied ? "Copied" : "Copy failed"}</span>
        <button class="pill-btn" onClick={async () => setCopied(await call("copy_unpasted").catch(() => false))}>Copy</button>
        <button class="pill-btn" aria-label="Close" onClick={() => emit("voice-bar-unpasted-close")}>✕</button>
      </>
    );
  } else {
    body = <span class="pill-text">{state.replace(/-/g, " ")}</span>;
  }
  return (
    <div class="voicebar" data-state={state}>
      <div class={`pill ${live.has(state) ? "live" : state === "idle" ? (hover ? "idle hover" : "idle") : "notice"}`} role="status" aria-label={`Voice bar: ${state}`}>{body}</div>
    </div>
  );
}
