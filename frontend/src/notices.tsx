// The main window's notices about the program as a whole, shown above every page: a database
// that could not be opened, what a dictation needs or lost, and the recording being saved
// before the program quits. Each says what the user can do about it.
import { useState } from "preact/hooks";
import { useCommand, useEvent } from "./hooks";
import { go } from "./route";

// Opens Settings at one of its groups (the element with that id), once the page has drawn it.
export function openSettings(section: string, focusField = false) {
  go("settings");
  let frames = 0;
  const look = () => {
    const el = document.getElementById(section);
    if (!el) return void (++frames < 120 && requestAnimationFrame(look));
    el.scrollIntoView({ block: "start" });
    if (focusField) el.querySelector<HTMLElement>("input:not([type=checkbox])")?.focus();
  };
  requestAnimationFrame(look);
}

type Action = "sign-in" | "dictation-settings" | "history" | "privacy-settings" | "dismiss";
interface Notice { key: string; text: string; actions: Action[]; urgent: boolean }
const labels: Record<Action, string> = {
  "sign-in": "Sign in", "dictation-settings": "Open dictation settings", history: "Open the history",
  "privacy-settings": "History settings", dismiss: "Dismiss",
};

// What the dictation told the window, newest first; one notice of each kind at a time.
function useDictationNotices() {
  const [notices, setNotices] = useState<Notice[]>([]);
  const [dictating, setDictating] = useState(false);
  const put = (n: Notice) => setNotices((all) => [n, ...all.filter((o) => o.key !== n.key)]);
  const drop = (key: string) => setNotices((all) => all.filter((o) => o.key !== key));
  useEvent("dictation-needs-sign-in", () => put({ key: "sign-in", urgent: true, actions: ["sign-in", "dismiss"],
    text: "Sign in to dictate. Dictation starts working as soon as you're signed in." }));
  useEvent("dictation-needs-accessibility", () => put({ key: "access", urgent: true, actions: ["dictation-settings", "dismiss"],
    text: "Dictation can't type into other apps: this desktop gives Tessaly no access to the keyboard. Dictation needs an X11 session to paste." }));
  useEvent("dictation-no-sound", (p) => put({ key: "no-sound", urgent: true, actions: ["dictation-settings", "dismiss"],
    text: typeof p === "string" && p ? p : "The microphone sent no sound. Try again." }));
  useEvent("dictation-part-lost", () => put({ key: "part-lost", urgent: true, actions: ["history", "dismiss"],
    text: "Part of your last dictation couldn't be recognised, so a piece of the text is missing." }));
  useEvent("dictation-history-first", () => put({ key: "history-first", urgent: false, actions: ["history", "privacy-settings", "dismiss"],
    text: "Your dictations are kept in the dictation history, so you can find, copy or paste them again." }));
  // A dictation that starts has the sign-in, the keyboard and a microphone: what the last one
  // lacked or lost is no longer news.
  useEvent("dictation-state", (p) => {
    const on = p === true;
    setDictating(on);
    if (on) setNotices((all) => all.filter((n) => n.key === "history-first"));
  });
  return { notices, drop, dictating };
}

// The names the native side gives the stores, as the user knows what they hold.
const storeNames: Record<string, string> = { notes: "meetings and to-dos", history: "dictation history", knowledge: "knowledge base" };
export function inMemoryText(stores: string[]): string {
  const names = stores.map((s) => storeNames[s] ?? s);
  const list = names.length > 1 ? `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}` : names[0];
  return `Tessaly couldn't open the file of your ${list}, so it is working on an empty copy: what you add there now is lost when Tessaly quits. Quit and start Tessaly again to retry; the log says what went wrong.`;
}

export function AppNotices() {
  // Asked once: which databases failed to open at start and run in memory.
  const inMemory = useCommand("stores_in_memory");
  const [memoryDismissed, setMemoryDismissed] = useState(false);
  const [quitting, setQuitting] = useState(false);
  const { notices, drop, dictating } = useDictationNotices();
  useEvent("quit-saving", () => setQuitting(true));

  // Whatever the user picks, the notice has done its work.
  const run = (n: Notice, a: Action) => {
    if (n.key === "in-memory") return setMemoryDismissed(true);
    drop(n.key);
    switch (a) {
      case "sign-in": return openSettings("settings-account", true);
      case "dictation-settings": return openSettings("settings-dictation");
      case "privacy-settings": return openSettings("settings-privacy");
      case "history": return go("history");
    }
  };
  const stores = Array.isArray(inMemory.data) ? inMemory.data.filter((s) => typeof s === "string") : [];
  const shown: Notice[] = [
    ...(stores.length && !memoryDismissed ? [{ key: "in-memory", urgent: true, actions: ["dismiss" as const], text: inMemoryText(stores) }] : []),
    ...notices,
  ];
  return (
    <>
      {/* The program ends once the recording is saved: nothing else can be started meanwhile. */}
      {quitting && <div class="quitting" role="status" aria-live="polite"><p class="card">Saving the recording before Tessaly quits…</p></div>}
      {dictating && <p class="dictating-now" role="status">Dictating…</p>}
      {shown.length > 0 && (
        <div class="banners app-notices" aria-label="Notices">
          {shown.map((n) => (
            <div key={n.key} class={`banner app-${n.key}${n.urgent ? " urgent" : ""}`} role={n.urgent ? "alert" : "status"} data-key={n.key}>
              <span>{n.text}</span>
              {n.actions.length > 0 && <span class="banner-actions">{n.actions.map((a) => (
                <button key={a} onClick={() => run(n, a)}>{labels[a]}</button>
              ))}</span>}
            </div>
          ))}
        </div>
      )}
    </>
  );
}
