// The call in a meeting application as the main window follows it: a detected call brings up
// the banner that offers to take notes (with the answer shortcut and whether live answers run),
// the banner's buttons are acted on here, and while the call lasts the meeting page can put the
// notes beside the meeting window and take them back. Beside the meeting the window can let
// clicks through to what lies beneath it; then it takes no click of its own, so only the tray's
// "Click-through on" turns that off, and the native side says so with "click-through-off".
import { call, errorText } from "./bridge";
import { useEvent, useWatched } from "./hooks";
import { answerKeys } from "./live_answers";
import { keysText } from "./pages/DictationEditors";
import { startNotes } from "./recording";
import { failureText } from "./error_words";

// The notepad's width beside a meeting, in the desktop's logical pixels.
export const notepadWidth = 420;

export interface CallView {
  app: string | null; // the meeting application of the call in progress
  split: boolean; // the notes stand beside the meeting window
  placing: boolean;
  error: string | null;
  clickThrough: boolean; // the window lets clicks through
  // Counts the moments the native side's offer of click-through may have changed: it is asked
  // again on each.
  offerAsked: number;
}

let state: CallView = { app: null, split: false, placing: false, error: null, clickThrough: false, offerAsked: 0 };
const watchers = new Set<(s: CallView) => void>();

function update(change: Partial<CallView>) {
  state = { ...state, ...change };
  for (const w of watchers) w(state);
}

export const useCall = (): CallView => useWatched(() => state, watchers);

// The banner says which shortcut answers from the screen, and whether live answers run: they
// run while the cloud is on.
export async function showCallBanner(app: string): Promise<void> {
  const answers = (await call("get_cloud_enabled").catch(() => false)) === true;
  await call("show_call_banner", { meetingApp: app, keys: keysText(answerKeys.captureScreen), answers });
}

export function onCallDetected(app: unknown) {
  if (typeof app !== "string" || !app) return;
  update({ app, error: null });
  showCallBanner(app).catch((e) => console.warn(`call: the banner could not be shown: ${errorText(e)}`));
}

export function onCallEnded() {
  update({ app: null, placing: false, error: null });
}

// Heard before the placement answers: the meeting window is being moved.
export function onNotepadSplit(on: unknown) {
  if (on === true) update({ placing: true });
}

const notPlaced = "The meeting window could not be found or moved, so the notes stay where they are.";

export async function placeBeside(split: boolean): Promise<void> {
  // Back where they were, the notes take their clicks again.
  if (!split && state.clickThrough) await letClicksThrough(false);
  update({ error: null, placing: split });
  try {
    const rect = await call("place_notepad", { split, width: notepadWidth });
    update({ split: split && rect !== null, placing: false, error: split && rect === null ? notPlaced : null });
  } catch (e) {
    update({ placing: false, error: failureText(e) });
  }
}

// A refusal says why (the tray icon is hidden, or no panel shows it) and the offer is asked
// again, so the control goes where it cannot work.
export async function letClicksThrough(on: boolean): Promise<void> {
  update({ error: null });
  try {
    await call("set_click_through", { enabled: on });
    update({ clickThrough: on });
  } catch (e) {
    update({ error: failureText(e), offerAsked: state.offerAsked + 1 });
  }
}

// The tray's entry turned it off, or the native side did as the tray's icon went away.
export function onClickThroughOff() {
  update({ clickThrough: false, offerAsked: state.offerAsked + 1 });
}

// The icon hidden from its own menu: the offer is gone.
export function onTrayHidden() {
  update({ offerAsked: state.offerAsked + 1 });
}

const hideBanner = () => call("hide_call_banner").catch((e) => console.warn(`call: the banner could not be hidden: ${errorText(e)}`));

// The banner's buttons: only this window may start the notes and hide the banner. The notes
// start as from the page's own button, the chosen microphone first; a refusal shows here.
export async function onBannerAction(action: unknown) {
  if (action === "dismiss") return void hideBanner();
  if (action !== "take-notes") return;
  await hideBanner();
  await startNotes();
}

// The main window's listeners, mounted once.
export function useCallEvents() {
  useEvent("call-banner-action", onBannerAction);
  useEvent("notes-call-detected", onCallDetected);
  useEvent("notes-call-ended", onCallEnded);
  useEvent("notepad-split", onNotepadSplit);
  useEvent("click-through-off", onClickThroughOff);
  useEvent("tray-hidden", onTrayHidden);
}
