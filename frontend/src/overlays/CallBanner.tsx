import { useState } from "preact/hooks";
import { emit } from "../bridge";
import { useOverlayEvent } from "../hooks";
import { ErrorNote } from "../ui";

import type { Payload } from "../commands";

// What the native side sends with "call-banner" when a call is detected.
type BannerInfo = Partial<Payload<"call-banner">>;

// The banner may call no command: its buttons are told to the main window, which starts the
// notes and hides the banner.
export function CallBanner() {
  const [info, setInfo] = useState<BannerInfo | null>(null);
  const [sent, setSent] = useState<string | null>(null);
  useOverlayEvent("call-banner", (p) => {
    setInfo(p && typeof p === "object" ? p : {});
    setSent(null);
  });
  const act = (action: "take-notes" | "dismiss") => () => {
    setSent(null);
    emit("call-banner-action", action).catch(() => setSent("Tessaly did not answer. Try again from its window."));
  };
  const app = info?.app || "A meeting app";
  return (
    <div class="overlay callbanner" role="dialog" aria-label="Call detected">
      <p class="title">{app} call</p>
      <p class="muted">{info?.answers && info.keys ? `Live answers are on: ${info.keys} answers from your screen.` : "Take notes of this meeting?"}</p>
      <div class="actions">
        <button class="primary" onClick={act("take-notes")}>Take notes</button>
        <button onClick={act("dismiss")}>Not now</button>
      </div>
      <ErrorNote text={sent} />
    </div>
  );
}
