// The main window's own start-up steps, written into the native performance log beside the
// native side's launch marks ("perf: launch_ui {step} ui_ms=... t_ms=..."). "ms" is the page's
// own clock, milliseconds since its navigation started; each step is logged once per page load.
// Logging is a side matter: a refused or failed call never reaches the page.
import { call, windowLabel } from "./bridge";
import { currentRoute } from "./route";

// Lowercase words with blanks: the native side keeps such a name as the measurement's name.
export type StartupStep = "first render" | "meetings shown";

const logged = new Set<StartupStep>();

// The page the window opened on, as it was when the script started: only a step of that page
// is part of the start-up.
const openedOn = currentRoute()[0] ?? "meetings";
export const openedOnMeetings = openedOn === "meetings";

export function logStartupStep(step: StartupStep): void {
  // Only the main window may call the command; the overlays load the same page.
  if (windowLabel() !== "main" || logged.has(step)) return;
  logged.add(step);
  const ms = Math.max(0, Math.round(performance.now()));
  call("log_startup", { step, ms }).catch(() => {});
}
