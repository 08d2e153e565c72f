import { useState } from "preact/hooks";
import { call, emit, errorText } from "../bridge";
import { useOverlayEvent } from "../hooks";
import { recordingState, startNotes } from "../recording";
import { ErrorNote } from "../ui";

// What the main window sends with "call-banner" when a call is detected.
interface BannerInfo { app?: string; keys?: string; answers?: boolean }

export function CallBanner() {
  const [info, setInfo] = useState<BannerInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  useOverlayEvent("call-banner", (p) => {
    setInfo(p && typeof p === "object" ? (p as BannerInfo) : {});
    setError(null);
  });
  // Tells the native side which button was pressed; it acts on none of them.
  const report = (action: string) => emit("call-banner-action", action).catch(() => {});
  // The same start as the main window's button: the chosen microphone opens first.
  async function start() {
    void report("take-notes");
    try {
      if ((await startNotes(undefined, false)) === undefined) return setError(recordingState().error);
      await call("hide_call_banner");
    } catch (e) {
      setError(errorText(e));
    }
  }
  function dismiss() {
    void report("dismiss");
    call("hide_call_banner").catch(() => {});
  }
  const app = info?.app || "A meeting app";
  return (
    <div class="overlay callbanner" role="dialog" aria-label="Call detected">
      <p class="title">{app} call</p>
      <p class="muted">{info?.answers && info.keys ? `Live answers are on: ${info.keys} answers from your screen.` : "Take notes of this meeting?"}</p>
      <div class="actions">
        <button class="primary" onClick={start}>Take notes</button>
        <button onClick={dismiss}>Not now</button>
      </div>
      <ErrorNote text={error} />
    </div>
  );
}
