// What the main window shows wherever the user is: a running recording in a bar on every page
// but its own, the way out (Quit) on every desktop, and dialogs that nothing on the page paints
// through; and the voice bar's recording state as a screen reader hears it.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { browserForFile, calls, listening, send, shot } from "./harness.mjs";
import { notes, recorded, recording, settings } from "./fixtures.mjs";


const status = (change = {}) => ({ ms: 0, paused: false, mic_muted: false, mic: 0, system: 0, catching_up: false, countdown: null,
  limit_warning: null, undo: true, extend: true, them_silent: false, mic_dead: null, save_failures: 0, transcribe_panics: 0,
  zoom_access: false, people: [], ...change });

const page = browserForFile(() => ({ recorded: structuredClone({ ...recording, quit_app: { ok: null } }), settings }));
const bar = (p) => p.getByRole("region", { name: "Recording in progress" });

// Each of light and dark at the small and the large window.
async function shots(p, name) {
  for (const [viewport, size] of [[{ width: 800, height: 600 }, "800"], [{ width: 1440, height: 900 }, "1440"]]) {
    await p.setViewportSize(viewport);
    for (const theme of ["light", "dark"]) {
      await p.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
      await shot(p, `${name}-${size}-${theme}`);
    }
  }
  await p.evaluate(() => { document.documentElement.dataset.theme = "light"; });
}

describe("a recording on every page", () => {
  test("started from the tray on the To-dos page, it shows on the To-dos and Settings pages with its time; Back leads to it and Stop ends it", async () => {
    const p = await page({ hash: "#/todos" });
    await p.getByRole("heading", { name: "To-dos" }).waitFor();
    await listening(p, "tray-action");
    assert.equal(await bar(p).count(), 0, "no bar while nothing records");
    await send(p, "tray-action", "start");
    // The recording's own page needs no bar.
    await p.waitForURL(/#\/meeting\/9$/);
    await p.getByRole("button", { name: "Stop" }).waitFor();
    assert.equal(await bar(p).count(), 0);

    await p.evaluate(() => { location.hash = "#/todos"; });
    await p.getByRole("heading", { name: "To-dos" }).waitFor();
    await send(p, "notes_status", status({ ms: 65_400 }));
    await bar(p).getByLabel("Elapsed time").getByText("1:05").waitFor();
    await bar(p).getByText("Recording", { exact: true }).waitFor();
    await shots(p, "everywhere-recording-bar-todos");
    await send(p, "notes_status", status({ ms: 66_100, paused: true }));
    await bar(p).getByText("Paused", { exact: true }).waitFor();

    await bar(p).getByRole("button", { name: "Back to the recording" }).click();
    await p.waitForURL(/#\/meeting\/9$/);
    await bar(p).waitFor({ state: "detached" });

    await p.evaluate(() => { location.hash = "#/settings"; });
    await bar(p).waitFor();
    await shots(p, "everywhere-recording-bar-settings");
    await bar(p).getByRole("button", { name: "Stop" }).click();
    await bar(p).waitFor({ state: "detached" });
    assert.deepEqual(await calls(p, "stop_notes_recording"), [{}]);
    assert.equal((await calls(p, "close_notes_mic")).length, 1, "the microphone is let go");
    assert.ok(p.url().endsWith("#/settings"), "Stop leaves the user where they are");
    assert.deepEqual(p.problems, []);
  });

  test("a window opened while a meeting records finds its note from the list and shows the bar", async () => {
    const p = await page({ hash: "#/todos", recorded: structuredClone({ ...recording,
      list_notes: { ok: [{ ...notes[0], id: 9, title: "Weekly sync", status: "recording" }, ...notes] } }) });
    await listening(p, "notes_status");
    await send(p, "notes_status", status({ ms: 3_000 }));
    await bar(p).getByLabel("Elapsed time").getByText("0:03").waitFor();
    await bar(p).getByRole("button", { name: "Back to the recording" }).click();
    await p.waitForURL(/#\/meeting\/9$/);
    assert.deepEqual(p.problems, []);
  });
});

describe("the way out", () => {
  test("Quit Tessaly in the sidebar asks the native side to quit, from any page, and says when it could not", async () => {
    const p = await page({ hash: "#/history" });
    await p.getByRole("button", { name: "Quit Tessaly" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "quit_app"));
    assert.deepEqual(await calls(p, "quit_app"), [{}]);

    const refused = await page({ hash: "#/todos", recorded: structuredClone({ ...recorded, quit_app: { err: "Tessaly can't be quit from here" } }) });
    await refused.getByRole("button", { name: "Quit Tessaly" }).click();
    await refused.getByRole("navigation", { name: "Pages" }).getByRole("alert").getByText("Tessaly can't be quit from here").waitFor();
  });
});

describe("dialogs", () => {
  test("a dialog stacks above the recording bar, the notices and the dictation pill: nothing paints through it", async () => {
    const p = await page({ hash: "#/meetings" });
    await p.getByRole("button", { name: "Start notes" }).waitFor();
    await listening(p, "dictation-state");
    await listening(p, "dictation-history-first");
    await p.getByRole("button", { name: "Start notes" }).click();
    await p.waitForURL(/#\/meeting\/9$/);
    await p.evaluate(() => { location.hash = "#/settings"; });
    await bar(p).waitFor();
    await send(p, "dictation-state", true);
    await send(p, "dictation-history-first", null);
    await p.getByRole("status").filter({ hasText: "Dictating…" }).waitFor();
    await p.locator(".banners.app-notices").waitFor();
    await p.getByRole("button", { name: "Privacy" }).click();
    await p.getByRole("button", { name: "Delete all data…" }).click();
    const dialog = p.getByRole("dialog", { name: "Delete all your data?" });
    await dialog.waitFor();

    // Whatever lies under the modal's backdrop and its card's corners is the modal's own.
    const outside = await p.evaluate(() => {
      const modal = document.querySelector("[role=dialog][aria-modal=true]");
      const card = modal.querySelector(".card").getBoundingClientRect();
      const spots = (r, inset) => [[r.left + inset, r.top + inset], [r.right - inset, r.top + inset], [r.left + inset, r.bottom - inset], [r.right - inset, r.bottom - inset]];
      const centre = (sel) => { const r = document.querySelector(sel).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; };
      const points = [...spots(modal.getBoundingClientRect(), 2), ...spots(card, 2),
        centre(".recording-bar"), centre(".banners.app-notices"), centre(".dictating-now"), centre(".sidebar")];
      return points.filter(([x, y]) => !modal.contains(document.elementFromPoint(x, y)))
        .map(([x, y]) => `${Math.round(x)},${Math.round(y)}: ${document.elementFromPoint(x, y)?.className}`);
    });
    assert.deepEqual(outside, []);
    await shots(p, "everywhere-dialog-over-bars");

    // Only the saving before a quit covers a dialog: nothing else can be done meanwhile.
    await listening(p, "quit-saving");
    await send(p, "quit-saving", null);
    await p.getByText("Saving the recording before Tessaly quits…").waitFor();
    const covered = await p.evaluate(() => {
      const r = document.querySelector("[role=dialog] .card").getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest(".quitting") !== null;
    });
    assert.ok(covered, "the dialog paints over the saving notice");
  });
});

describe("the voice bar", () => {
  const overlay = () => page({ recorded: structuredClone(recorded), settings: {}, label: "voicebar", viewport: { width: 460, height: 52 } });

  test("while a meeting records, it says so to a screen reader in its label and its live text", async () => {
    const p = await overlay();
    await listening(p, "voice-bar");
    await send(p, "voice-bar", "recording");
    const pill = p.getByRole("status", { name: "Voice bar: Recording" });
    await pill.waitFor();
    // A live region's label changing is not announced; its text is.
    assert.match(await pill.textContent(), /Recording/);
    await shot(p, "everywhere-voicebar-recording");
  });

  test("its hover button is a drawn microphone, not a glyph a font may lack", async () => {
    const p = await overlay();
    await listening(p, "voice-bar-hover");
    await send(p, "voice-bar", "idle");
    await send(p, "voice-bar-hover", true);
    const start = p.getByRole("button", { name: "Start dictation" });
    await start.waitFor();
    assert.equal(await start.locator("svg").count(), 1);
    assert.equal((await start.textContent()).trim(), "");
    await shot(p, "everywhere-voicebar-idle-hover");
  });
});
