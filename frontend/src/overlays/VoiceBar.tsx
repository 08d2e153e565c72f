import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { call, emit } from "../bridge";
import { useEvent } from "../hooks";
import { barText } from "../voice_words";

// The pill at the bottom centre of the transparent window; the native side says which state
// it is in ("voice-bar") and whether the pointer is over it ("voice-bar-hover").
const live = new Set(["holding", "hands-free", "ending", "recording"]);
// The states of a dictation, in which the microphone the dictation opened is named.
const dictating = new Set(["holding", "hands-free", "ending"]);
// How much each bar of the wave follows the level: the middle one most.
const reach = [0.45, 0.7, 0.9, 1, 0.9, 0.7, 0.45];

// Each side of the remember question as the bar shows it: at most 20 UTF-16 units, else the
// first 19 and an ellipsis.
export const shortSide = (text: string) => (text.length > 20 ? `${text.slice(0, 19)}…` : text);

// The level as the bars show it: speech sits low on a linear scale, the square root lifts it.
export const shownLevel = (level: number) => Math.min(1, Math.sqrt(Math.max(0, level)) * 1.6);

export function VoiceBar() {
  const [state, setState] = useState("hidden");
  const [hover, setHover] = useState(false);
  const [copied, setCopied] = useState<boolean | null>(null);
  // The text the last dictation could not paste; null when the field was a password's.
  const [unpasted, setUnpasted] = useState<string | null>(null);
  const [level, setLevel] = useState<number | null>(null);
  // The microphone the dictation records from: "" when none could be started.
  const [mic, setMic] = useState<string | null>(null);
  // The last correction the native side offered to remember: heard, then written.
  const [remember, setRemember] = useState<[string, string] | null>(null);
  useEvent("voice-bar", (p) => {
    if (typeof p !== "string") return;
    setState(p);
    // Every state but the card's own takes its text away, as the native side forgets it.
    if (p !== "unpasted") { setUnpasted(null); setCopied(null); }
    if (!live.has(p)) setLevel(null);
    if (p === "hidden" || p === "idle") setMic(null);
  });
  useEvent("voice-bar-hover", (p) => setHover(p === true));
  useEvent("voice-bar-unpasted", (p) => { setUnpasted(typeof p === "string" ? p : null); setCopied(null); });
  useEvent("voice-level", (p) => typeof p === "number" && Number.isFinite(p) && setLevel(p));
  useEvent("voice-mic", (p) => typeof p === "string" && setMic(p));
  useEvent("voice-bar-remember", (p) => {
    if (Array.isArray(p) && p.length === 2 && typeof p[0] === "string" && typeof p[1] === "string") setRemember([p[0], p[1]]);
  });
  useEffect(() => { emit("voice-bar-ready").catch(() => {}); }, []);
  const root = useRef<HTMLDivElement>(null);
  useDrawnBoxes(root, `${state} ${hover} ${copied} ${unpasted} ${remember}`);

  // A state without words (one this version does not know) draws nothing, as "hidden" does.
  const words = barText(state);
  if (state === "hidden" || (!words && state !== "idle")) return <div class="voicebar" data-state={state} ref={root} />;
  const noMic = dictating.has(state) && mic === "";
  let body;
  if (state === "unpasted") {
    return (
      <div class="voicebar" data-state={state} ref={root}>
        <div class="unpasted-card" role="status" aria-label="Not pasted">
          {unpasted !== null && <p class="unpasted-text">{unpasted}</p>}
          <div class="unpasted-row">
            <span class="pill-text">{copied === null ? (unpasted === null ? "Not pasted. Copy it to paste it yourself." : "Not pasted") : copied ? "Copied" : "Copy failed"}</span>
            <button class="pill-btn" onClick={async () => setCopied(await call("copy_unpasted").catch(() => false))}>Copy</button>
            <button class="pill-btn" aria-label="Close" onClick={() => emit("voice-bar-unpasted-close")}>✕</button>
          </div>
        </div>
      </div>
    );
  }
  if (live.has(state)) {
    const shown = level === null ? null : shownLevel(level);
    body = (
      <>
        {state !== "holding" && <button class="pill-btn" aria-label="Cancel dictation" onClick={() => emit("voice-bar-cancel")}>✕</button>}
        {noMic ? <span class="pill-text no-mic">No microphone</span> : (
          <span class={`wave${shown === null ? "" : " metered"}`} role="meter" aria-label="Microphone level" aria-valuemin={0} aria-valuemax={1}
            aria-valuenow={shown === null ? undefined : Number(shown.toFixed(2))}>
            {reach.map((r, i) => <i key={i} style={shown === null ? { animationDelay: `${i * 90}ms` } : { transform: `scaleY(${Math.max(0.15, shown * r).toFixed(3)})` }} />)}
          </span>
        )}
        {state !== "holding" && <button class="pill-btn stop" aria-label="Finish dictation" onClick={() => emit("voice-bar-dictate")}>■</button>}
        {/* The pill's words as a live region hears them: a change of its label alone is not
            announced, its text is. */}
        <span class="unseen">{words}</span>
      </>
    );
  } else if (state === "remember" && remember) {
    const answer = (yes: boolean) => emit("voice-bar-remember-answer", yes).catch(() => {});
    body = (
      <>
        <span class="pill-text">{`Remember “${shortSide(remember[0])}” → “${shortSide(remember[1])}”?`}</span>
        <button class="pill-btn" onClick={() => answer(true)}>Add</button>
        <button class="pill-btn" onClick={() => answer(false)}>Not now</button>
      </>
    );
  } else if (state === "idle") {
    body = hover ? <button class="pill-btn" aria-label="Start dictation" onClick={() => emit("voice-bar-dictate")}><MicIcon /></button> : null;
  } else {
    body = <span class="pill-text">{words}</span>;
  }
  const named = dictating.has(state) && mic ? `, ${mic}` : "";
  return (
    <div class="voicebar" data-state={state} ref={root}>
      <div class={`pill ${live.has(state) ? "live" : state === "idle" ? (hover ? "idle hover" : "idle") : "notice"}`} role="status"
        aria-label={words ? `Voice bar: ${words}${named}` : "Voice bar"} title={named ? `Microphone: ${mic}` : undefined}>{body}</div>
    </div>
  );
}

// A microphone drawn with the page rather than taken from a font: an emoji glyph is missing
// on many desktops and drew as an empty box.
function MicIcon() {
  return (
    <svg viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round">
      <rect x="5.5" y="1.5" width="5" height="8.5" rx="2.5" fill="currentColor" stroke="none" />
      <path d="M3 7.5a5 5 0 0 0 10 0M8 12.5v2.5M5.5 15h5" />
    </svg>
  );
}

// Tells the native side the boxes the bar draws (each child of the root, with its rounded
// corners) whenever they change, so on a desktop that cannot show through the clear rest of the
// window the window is cut to them.
function useDrawnBoxes(root: { current: HTMLDivElement | null }, drawing: string) {
  useLayoutEffect(() => {
    const el = root.current;
    if (!el) return;
    const report = () => {
      const boxes = Array.from(el.children).map((child) => {
        const r = child.getBoundingClientRect();
        const radius = parseFloat(getComputedStyle(child).borderTopLeftRadius) || 0;
        return { x: r.x, y: r.y, width: r.width, height: r.height, radius };
      });
      emit("voice-bar-pill", boxes).catch(() => {});
    };
    const resized = new ResizeObserver(report);
    for (const child of Array.from(el.children)) resized.observe(child);
    // The native side sizes the window for a state after the page drew it: the boxes keep their
    // size but move with the window's bottom edge, which no observer of their size sees.
    window.addEventListener("resize", report);
    report();
    return () => { resized.disconnect(); window.removeEventListener("resize", report); };
  }, [drawing]);
}
