// The settings' update row: "Check for updates" asks download_update, which checks the download
// host and, when a newer version is there, downloads and verifies it; "Install and restart"
// then installs it (install_downloaded_update) and the program starts again as the new
// version. "Restart Tessaly" restarts without installing (restart_app). A recording under way is
// stopped and saved first by the native side. The tray's "Check for updates" (the
// "tray-check-updates" event, listened to in App.tsx) opens the settings and starts the same
// check, so the state lives here, outside the component.
import { useEffect, useState } from "preact/hooks";
import { call } from "../bridge";
import { ErrorNote } from "../ui";

// What download_update answers when an update was downloaded.
import type { UpdateInfo } from "../types";
import { failureText } from "../error_words";

type UpdateState =
  | { step: "idle" }
  | { step: "checking" }
  | { step: "current" }
  | { step: "ready"; update: UpdateInfo }
  | { step: "installing"; update: UpdateInfo }
  | { step: "restarting" }
  | { step: "failed"; text: string; update?: UpdateInfo };

let state: UpdateState = { step: "idle" };
const watchers = new Set<(s: UpdateState) => void>();
function set(next: UpdateState) {
  state = next;
  for (const w of watchers) w(next);
}

export async function checkForUpdates() {
  if (state.step === "checking" || state.step === "installing") return;
  set({ step: "checking" });
  try {
    const update = await call("download_update");
    set(update ? { step: "ready", update } : { step: "current" });
  } catch (e) {
    set({ step: "failed", text: failureText(e) });
  }
}

async function install(update: UpdateInfo) {
  set({ step: "installing", update });
  try {
    await call("install_downloaded_update");
  } catch (e) {
    set({ step: "failed", text: failureText(e), update });
  }
}

async function restart() {
  const before = state;
  set({ step: "restarting" });
  try {
    await call("restart_app");
  } catch (e) {
    const update = before.step === "ready" || before.step === "failed" ? before.update : undefined;
    set({ step: "failed", text: failureText(e), update });
  }
}

// "2026-12-01 10:00:00 +00:00" as the day it names.
function releaseDay(date: string): string {
  const day = new Date(date.slice(0, 10) + "T00:00:00Z");
  return Number.isNaN(day.getTime()) ? date : day.toLocaleDateString(undefined, { day: "numeric", month: "long", year: "numeric", timeZone: "UTC" });
}

function Notes({ update }: { update: UpdateInfo }) {
  return (
    <>
      {update.date && <p class="muted">Released {releaseDay(update.date)}</p>}
      {update.body && <p class="update-notes">{update.body}</p>}
    </>
  );
}

export function Updates() {
  const [shown, setShown] = useState(state);
  useEffect(() => {
    watchers.add(setShown);
    setShown(state);
    return () => { watchers.delete(setShown); };
  }, []);
  const busy = shown.step === "checking" || shown.step === "installing" || shown.step === "restarting";
  const update = shown.step === "ready" || shown.step === "installing" ? shown.update
    : shown.step === "failed" ? shown.update : undefined;
  return (
    <div class="field" id="settings-updates" aria-label="Updates">
      <div class="actions">
        <button disabled={busy} onClick={() => void checkForUpdates()}>Check for updates</button>
        {update && shown.step !== "installing" && (
          <button class="primary" disabled={busy} onClick={() => void install(update)}>Install and restart</button>
        )}
        <button disabled={busy} onClick={() => void restart()}>Restart Tessaly</button>
      </div>
      {shown.step === "checking" && <p class="notice" role="status">Checking for updates…</p>}
      {shown.step === "current" && <p class="notice" role="status">Tessaly is up to date.</p>}
      {shown.step === "ready" && (
        <p class="notice" role="status">Version {shown.update.version} is downloaded and ready to install.</p>
      )}
      {shown.step === "installing" && (
        <p class="notice" role="status">Installing version {shown.update.version}. Tessaly starts again when it is done; a recording under way is saved first.</p>
      )}
      {shown.step === "restarting" && <p class="notice" role="status">Tessaly is starting again…</p>}
      {update && <Notes update={update} />}
      <ErrorNote text={shown.step === "failed" ? shown.text : null} />
    </div>
  );
}
