import { useState } from "preact/hooks";
import { call, errorText } from "../bridge";
import { useOverlayEvent } from "../hooks";
import { recordingState, startNotes } from "../recording";
import { ErrorNote } from "../ui";

export function CallBanner() {
  const [info, setInfo] = useState<{ app?: string; title?: string; name?: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  useOverlayEvent("call-banner", (p) => setInfo((p as typeof info) ?? {}));
  // The same start as the main window's button: the chosen microphone opens first.
  async function start() {
    try {
      if ((await startNotes(undefined, false)) === undefined) return setError(recordingState().error);
      await call("hide_call_banner");
    } catch (e) {
      setError(errorText(e));
    }
  }
  return (
    <div class="overlay callbanner" role="dialog" aria-label="Call detected">
      <p class="title">{info?.app ?? info?.name ?? "A call"} started</p>
      <p class="muted">{info?.title ?? "Take notes of this meeting?"}</p>
      <div class="actions">
        <button class="primary" onClick={start}>Start notes</button>
        <button onClick={() => call("hide_call_banner").catch(() => {})}>Not now</button>
      </div>
      <ErrorNote text={error} />
    </div>
  );
}
