// The recording from the main window over the recorded bridge: the microphone opened before a
// recording and closed after it, the live view, the tray's start and stop, and the recording's
// notices as banners.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { calls, launch, listening, open, send, shot } from "./harness.mjs";
import { note9, plannedNote, recording, settings } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => {
  assert.deepEqual(browser.outside, [], "the page reached outside its own origin");
  await browser.close();
});

const status = (change = {}) => ({ ms: 0, paused: false, mic_muted: false, mic: 0, system: 0, catching_up: false, countdown: null,
  limit_warning: null, undo: true, extend: true, them_silent: false, mic_dead: null, save_failures: 0, transcribe_panics: 0,
  zoom_access: false, people: [], ...change });

const page = (opts = {}) => open(browser.context, { recorded: structuredClone(recording), settings: { ...settings, microphone: "Jabra Evolve 65" }, ...opts });
const order = (p) => p.evaluate(() => window.__CALLS__.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:")));
const banner = (p, text) => p.getByRole("alert").filter({ hasText: text });
const called = (p, cmd) => p.waitForFunction((cmd) => window.__CALLS__.some((c) => c.cmd === cmd), cmd);

// The page, on the meetings list, with the recording's listeners in place.
async function ready(opts) {
  const p = await page(opts);
  await p.getByRole("button", { name: "Start notes" }).waitFor();
  await listening(p, "tray-action");
  await listening(p, "notes_status");
  return p;
}

// Starts notes from the button and waits for the recording view.
async function started(p) {
  await p.getByRole("button", { name: "Start notes" }).click();
  await p.waitForURL(/#\/meeting\/9$/);
  await p.getByRole("button", { name: "Stop" }).waitFor();
  await listening(p, "transcript_partial");
}

describe("recording", () => {
  test("the chosen microphone opens before the recording starts; the live view shows lines, partial lines, level and time; Stop closes the microphone", async () => {
    const p = await ready();
    await started(p);
    assert.deepEqual(await calls(p, "open_notes_mic"), [{ chosen: "Jabra Evolve 65" }]);
    const cmds = await order(p);
    assert.ok(cmds.indexOf("open_notes_mic") < cmds.indexOf("start_notes_recording"), cmds.join(" "));
    assert.deepEqual(await calls(p, "close_notes_mic"), [], "open while it records");
    // How long the start took goes to the log, once, in whole milliseconds.
    await called(p, "log_notes_start");
    const [timing] = await calls(p, "log_notes_start");
    assert.deepEqual(Object.keys(timing), ["total", "mic", "engine", "window"]);
    assert.ok(Object.values(timing).every((v) => Number.isInteger(v) && v >= 0), JSON.stringify(timing));
    assert.ok(timing.total >= timing.mic + timing.engine);

    await send(p, "notes_status", status({ ms: 65_400, mic: 0.04, system: 0.2 }));
    await p.getByLabel("Elapsed time").getByText("1:05").waitFor();
    assert.equal(await p.getByRole("meter", { name: "You" }).getAttribute("aria-valuenow"), "0.04");
    assert.equal(await p.getByRole("meter", { name: "Them" }).getAttribute("aria-valuenow"), "0.2");

    // A partial line grows, another note's is not shown, and the stored line replaces it.
    await send(p, "transcript_partial", { note_id: 9, stream: "mic", start_ms: 3000, text: "Yes, I can" });
    await send(p, "transcript_partial", { note_id: 9, stream: "mic", start_ms: 3000, text: "Yes, I can hear" });
    await send(p, "transcript_partial", { note_id: 4, stream: "system", start_ms: 0, text: "Someone else's meeting" });
    await p.locator(".seg.partial").getByText("Yes, I can hear").waitFor();
    assert.equal(await p.locator(".seg.partial").count(), 1);
    assert.equal(await p.getByText("Someone else's meeting").count(), 0);
    await send(p, "notes_status", status({ ms: 66_100, mic: 0.09, system: 0.01, people: ["Dana"] }));
    await p.getByRole("region", { name: "Speakers" }).getByText("Dana").waitFor();
    for (const [viewport, name] of [[{ width: 800, height: 600 }, "800"], [{ width: 1440, height: 900 }, "1440"]]) {
      await p.setViewportSize(viewport);
      for (const theme of ["light", "dark"]) {
        await p.evaluate((t) => { document.documentElement.dataset.theme = t; }, theme);
        await shot(p, `meeting-recording-${name}-${theme}`);
      }
    }
    await p.evaluate(() => { document.documentElement.dataset.theme = "light"; });
    await send(p, "transcript_segment", { id: 12, note_id: 9, stream: "mic", start_ms: 3000, end_ms: 4500, text: "Yes, I can hear you.", confidence: 0.9 });
    await p.getByRole("list", { name: "Live transcript" }).getByText("Yes, I can hear you.").waitFor();
    assert.equal(await p.locator(".seg.partial").count(), 0);
    // The cloud's tidied text takes the heard line's place; another note's cleaned line changes nothing.
    await send(p, "segment_cleaned", { note_id: 4, id: 12, text: "Not this meeting's." });
    await send(p, "segment_cleaned", { note_id: 9, id: 12, text: "Yes, I hear you." });
    const liveLines = p.getByRole("list", { name: "Live transcript" });
    await liveLines.getByText("Yes, I hear you.").waitFor();
    assert.equal(await liveLines.getByText("Yes, I can hear you.").count(), 0);
    assert.equal(await p.getByText("Not this meeting's.").count(), 0);
    await shot(p, "meeting-recording-cleaned-line");

    // Pause, resume, mute and bookmark send their commands; the status says what holds.
    await p.getByRole("button", { name: "Pause" }).click();
    await called(p, "pause_notes_recording");
    await send(p, "notes_status", status({ ms: 67_000, paused: true }));
    await p.getByRole("button", { name: "Resume" }).click();
    await called(p, "resume_notes_recording");
    assert.match(await p.locator(".recording-line").innerText(), /Paused/);
    await p.getByRole("button", { name: "Mute" }).click();
    await called(p, "toggle_notes_mic_mute");
    await send(p, "notes_status", status({ ms: 68_000, mic_muted: true }));
    await p.getByRole("button", { name: "Unmute" }).waitFor();
    await p.getByRole("button", { name: "Bookmark" }).click();
    await called(p, "bookmark_notes_recording");
    await p.getByRole("status").getByText("Bookmarked at 1:08.").waitFor();
    // Nothing the native side refuses for a recording note is offered.
    for (const name of ["Delete", "Share", "Rename"]) assert.equal(await p.getByRole("button", { name }).count(), 0, name);

    await p.evaluate(() => { window.__RECORDED__.get_note.ok.status = "finishing"; });
    await p.getByRole("button", { name: "Stop" }).click();
    await called(p, "close_notes_mic");
    const after = await order(p);
    assert.ok(after.indexOf("stop_notes_recording") < after.indexOf("close_notes_mic"), after.join(" "));
    // The finished page takes over: the note is read again, and no recording control is left.
    await p.getByRole("tab", { name: /Transcript/ }).waitFor();
    assert.equal(await p.getByRole("button", { name: "Stop" }).count(), 0);
    assert.equal(await p.getByRole("button", { name: "Bookmark" }).count(), 0);
    // Until the finisher has its word the note is still in use, and deleting it is refused.
    assert.equal(await p.getByRole("button", { name: "Delete" }).count(), 0);
    await send(p, "note-finished", 9);
    await p.getByRole("button", { name: "Delete" }).waitFor();
    assert.deepEqual(p.problems, []);
  });

  test("the tray's start and stop do what the buttons do; a microphone picked in the tray is kept and the recording moves to it", async () => {
    const p = await ready();
    await send(p, "tray-mic", "Built-in Audio Analog Stereo");
    await p.waitForFunction(() => window.__SETTINGS__.microphone === "Built-in Audio Analog Stereo");
    assert.deepEqual(await calls(p, "reopen_notes_mic"), [], "nothing records: nothing to move");

    await send(p, "tray-action", "start");
    await p.waitForURL(/#\/meeting\/9$/);
    await p.getByRole("button", { name: "Stop" }).waitFor();
    assert.deepEqual(await calls(p, "open_notes_mic"), [{ chosen: "Built-in Audio Analog Stereo" }]);
    assert.deepEqual(await calls(p, "start_notes_recording"), [{ localOnly: false }]);

    await send(p, "tray-mic", "Jabra Evolve 65");
    await called(p, "notes_mic_reopened");
    assert.deepEqual(await calls(p, "reopen_notes_mic"), [{ chosen: "Jabra Evolve 65", force: false }]);
    assert.equal(await p.evaluate(() => window.__SETTINGS__.microphone), "Jabra Evolve 65");
    // The tray's default entry comes as an empty name.
    await send(p, "tray-mic", "");
    await p.waitForFunction(() => window.__SETTINGS__.microphone === "default");

    await send(p, "tray-action", "stop");
    await called(p, "close_notes_mic");
    assert.deepEqual(await calls(p, "stop_notes_recording"), [{}]);
    const cmds = await order(p);
    assert.ok(cmds.indexOf("stop_notes_recording") < cmds.indexOf("close_notes_mic"));
    // A second tray start while one is starting or running does not start another.
    await send(p, "tray-action", "start");
    await send(p, "tray-action", "start");
    await p.getByRole("button", { name: "Stop" }).waitFor();
    assert.equal((await calls(p, "start_notes_recording")).length, 2);
    assert.deepEqual(p.problems, []);
  });

  test("a microphone chosen in Settings while a recording runs moves the capture to it; one the capture cannot take is told", async () => {
    const p = await ready({ recorded: { ...structuredClone(recording), set_mic_pick: { ok: null } } });
    await started(p);
    await p.getByRole("link", { name: "Settings" }).click();
    const choice = p.getByLabel("Preferred microphone");
    await choice.selectOption("Built-in Audio Analog Stereo");
    await called(p, "notes_mic_reopened");
    assert.deepEqual(await calls(p, "reopen_notes_mic"), [{ chosen: "Built-in Audio Analog Stereo", force: false }]);
    const cmds = await order(p);
    assert.ok(cmds.indexOf("set_mic_pick") < cmds.indexOf("reopen_notes_mic"), cmds.join(" "));
    // The same device after all: the capture stays, and the recording is not told of a new one.
    await p.evaluate(() => { window.__RECORDED__.reopen_notes_mic = { ok: false }; });
    await choice.selectOption("default");
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "reopen_notes_mic").length === 2);
    await p.evaluate(() => { window.__RECORDED__.reopen_notes_mic = { err: "No microphone found." }; });
    await choice.selectOption("Jabra Evolve 65");
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "reopen_notes_mic").length === 3);
    await p.evaluate(() => { location.hash = "#/meeting/9"; });
    await banner(p, "Your microphone couldn't be opened again (No microphone found.)").waitFor();
    assert.equal((await calls(p, "notes_mic_reopened")).length, 1);
    assert.deepEqual(await calls(p, "close_notes_mic"), [], "the recording goes on");
    assert.deepEqual(p.problems, []);
  });

  test("a microphone that will not open is told with Try again and the recording goes on; a refused start closes the microphone", async () => {
    const p = await ready({ recorded: { ...structuredClone(recording), open_notes_mic: { err: "No microphone found." }, reopen_notes_mic: { ok: false } } });
    await started(p);
    await banner(p, "No microphone found.").getByRole("button", { name: "Try again" }).waitFor();
    await shot(p, "meeting-recording-no-mic");
    await p.evaluate(() => { window.__RECORDED__.open_notes_mic = { ok: null }; });
    await banner(p, "No microphone found.").getByRole("button", { name: "Try again" }).click();
    await banner(p, "No microphone found.").waitFor({ state: "detached" });
    assert.deepEqual(await calls(p, "reopen_notes_mic"), [{ chosen: "Jabra Evolve 65", force: true }]);
    assert.equal((await calls(p, "open_notes_mic")).length, 2, "no capture held it: opened afresh");

    // Refused starts: the microphone is let go; models not ready are told by the voice banner.
    const cases = [
      ["Already recording", "ready", "Already recording", false],
      ["Voice is still being set up. Try again in a few minutes.", "preparing", "Setting up the voice models", false],
      ["Voice is still being set up. Try again in a few minutes.", "failed", "The voice models couldn't be set up.", true],
      // Downloaded files that the model does not load from: the load's reason, in words.
      ["inference error: Load model failed", "unloadable: inference error: Load model failed",
        "The voice model couldn't be loaded: inference error: Load model failed", false],
    ];
    for (const [err, voice, shown, retry] of cases) {
      const refused = await ready({ recorded: { ...structuredClone(recording), start_notes_recording: { err }, get_voice_status: { ok: voice },
        retry_voice_setup: { ok: null } } });
      await refused.getByRole("button", { name: "Start notes" }).click();
      // The voice models' progress is a status, their failure and other refusals alerts.
      await refused.getByRole(voice === "preparing" ? "status" : "alert").getByText(shown).waitFor();
      await called(refused, "close_notes_mic");
      assert.equal(refused.url().endsWith("#/meeting/9"), false, err);
      assert.equal(await refused.getByRole("button", { name: "Retry" }).count(), retry ? 1 : 0, voice);
      if (retry) {
        await refused.getByRole("button", { name: "Retry" }).click();
        await called(refused, "retry_voice_setup");
        await refused.getByRole("status").getByText("Setting up the voice models").waitFor();
      }
      await refused.close();
    }
  });

  test("the recording's notices are banners: missing system audio, a lost microphone, silence, save failures, the automatic stop", async () => {
    const p = await ready();
    await started(p);
    await listening(p, "notes-notice");

    const system = "System audio isn't available, so only your side of the call is being recorded.";
    await send(p, "notes-notice", { kind: "no-system-audio", text: system });
    await banner(p, system).getByRole("button", { name: "Dismiss" }).click();
    await banner(p, system).waitFor({ state: "detached" });

    // While the native side gets a lost microphone back by itself the page leaves it alone.
    await send(p, "notes-notice", { kind: "mic-lost", text: "The microphone stopped working. It will be picked up again as soon as it's back." });
    await banner(p, "The microphone stopped working").getByRole("button", { name: "Choose microphone" }).waitFor();
    await send(p, "notes_status", status({ ms: 20_000, mic_dead: "silent" }));
    await banner(p, "only silence").waitFor();
    await send(p, "notes-notice", { kind: "mic-back", text: "The microphone is working again." });
    await banner(p, "working again").waitFor();
    assert.equal(await banner(p, "The microphone stopped working").count(), 0);
    assert.deepEqual(await calls(p, "reopen_notes_mic"), [], "the capture was reopening itself");

    // Silence from a microphone that works: reopened once per spell of silence.
    await send(p, "notes_status", status({ ms: 31_000 }));
    await send(p, "notes_status", status({ ms: 42_000, mic_dead: "silent" }));
    await called(p, "notes_mic_reopened");
    await send(p, "notes_status", status({ ms: 53_000, mic_dead: "still" }));
    await banner(p, "Still nothing from your microphone").waitFor();
    assert.deepEqual(await calls(p, "reopen_notes_mic"), [{ chosen: "Jabra Evolve 65", force: true }]);

    await send(p, "notes_status", status({ ms: 60_000, save_failures: 2, countdown: 12 }));
    await banner(p, "2 lines of the transcript couldn't be saved").waitFor();
    await shot(p, "meeting-recording-notices");
    // Dismissed, it stays away until more lines are lost.
    await banner(p, "couldn't be saved").getByRole("button", { name: "Dismiss" }).click();
    await banner(p, "couldn't be saved").waitFor({ state: "detached" });
    await send(p, "notes_status", status({ ms: 60_400, save_failures: 2, countdown: 12 }));
    await p.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
    assert.equal(await banner(p, "couldn't be saved").count(), 0);
    await send(p, "notes_status", status({ ms: 60_600, save_failures: 3, countdown: 12 }));
    await banner(p, "3 lines of the transcript couldn't be saved").waitFor();
    await banner(p, "stops in 12 s: nobody has spoken").getByRole("button", { name: "Keep recording" }).click();
    await called(p, "keep_notes_recording");
    // A countdown after the call ended says so.
    await send(p, "notes_status", status({ ms: 60_700 }));
    await send(p, "notes-call-ended", null);
    await send(p, "notes_status", status({ ms: 60_800, countdown: 15 }));
    await banner(p, "stops in 15 s: the call has ended").waitFor();
    // A reached limit that was already extended cannot be undone: nothing to press.
    await send(p, "notes_status", status({ ms: 61_000, countdown: 9, limit_warning: 0, undo: false, extend: false }));
    await banner(p, "stops in 9 s: it has reached its length limit").waitFor();
    assert.equal(await banner(p, "stops in 9 s").getByRole("button").count(), 0);

    await send(p, "notes-stopped", 9);
    await banner(p, "stopped on its own").waitFor();
    await called(p, "close_notes_mic");
    assert.equal(await banner(p, "stops in").count(), 0, "the status banners went with the recording");
    assert.deepEqual(p.problems, []);
  });

  test("a too-short recording is offered to keep or discard; a discarded note's page goes back to the list", async () => {
    const p = await ready();
    await started(p);
    await listening(p, "note-too-short");
    await p.getByRole("button", { name: "Stop" }).click();
    await called(p, "close_notes_mic");
    await send(p, "note-too-short", 9);
    await banner(p, "very short").getByRole("button", { name: "Keep it" }).click();
    await banner(p, "kept").waitFor();
    assert.deepEqual(await calls(p, "keep_short_note"), [{ noteId: 9 }]);

    await send(p, "note-too-short", 9);
    await banner(p, "very short").getByRole("button", { name: "Discard" }).waitFor();
    await shot(p, "meeting-too-short");
    await banner(p, "very short").getByRole("button", { name: "Discard" }).click();
    await banner(p, "very short").waitFor({ state: "detached" });
    assert.equal((await calls(p, "keep_short_note")).length, 1);
    await send(p, "note-discarded", 9);
    await p.waitForURL(/#\/meetings$/);

    // Kept too late: the finisher no longer waits, and the page says so rather than "kept".
    await p.evaluate(() => { window.__RECORDED__.keep_short_note = { err: "the time to keep it has passed." }; });
    await send(p, "note-too-short", 10);
    await banner(p, "very short").getByRole("button", { name: "Keep it" }).click();
    await banner(p, "The short recording couldn't be kept: the time to keep it has passed.").waitFor();
    assert.equal(await banner(p, "its notes are being written").count(), 0);
  });

  test("a quick voice note opens the microphone, shows on the list, and closes it when Esc discards it", async () => {
    const p = await ready();
    await p.evaluate((n) => { window.__RECORDED__.get_note.ok = { ...n, id: 12, title: "", type: "memo" }; }, note9);
    await p.getByRole("button", { name: "Quick voice note" }).click();
    await p.getByRole("button", { name: "Voice note recording…" }).waitFor();
    const cmds = await order(p);
    assert.ok(cmds.indexOf("open_notes_mic") < cmds.indexOf("toggle_quick_note"));
    assert.deepEqual(await calls(p, "toggle_quick_note"), [{ otherLive: false, localOnly: false }]);
    await send(p, "quick-note-discarded", null);
    await banner(p, "The voice note was discarded.").waitFor();
    await called(p, "close_notes_mic");
    await p.getByRole("button", { name: "Start notes" }).waitFor();

    // Stopped from its page, with the same toggle; "ignored" closes the microphone again.
    await p.getByRole("button", { name: "Quick voice note" }).click();
    await p.getByRole("button", { name: "Voice note recording…" }).click();
    await p.waitForURL(/#\/meeting\/12$/);
    await p.evaluate(() => { window.__RECORDED__.toggle_quick_note = { ok: { stopped: 12 } }; });
    assert.equal(await p.getByRole("button", { name: "Mute" }).count(), 0, "a voice note has no mute");
    await p.getByRole("button", { name: "Stop" }).click();
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "close_notes_mic").length === 2);
    assert.deepEqual(await calls(p, "health_check"), [], "a voice note records no system audio");
    await p.evaluate(() => { window.__RECORDED__.toggle_quick_note = { ok: "ignored" }; });
    await p.getByRole("link", { name: "Meetings" }).first().click();
    await p.getByRole("button", { name: "Quick voice note" }).click();
    await p.getByRole("alert").getByText("The voice note didn't start").waitFor();
    assert.deepEqual(p.problems, []);
  });

  test("a quick voice note is thrown away with its page's Discard, as with Esc", async () => {
    const p = await ready();
    await p.evaluate((n) => { window.__RECORDED__.get_note.ok = { ...n, id: 12, title: "", type: "memo" }; }, note9);
    await p.getByRole("button", { name: "Quick voice note" }).click();
    await p.getByRole("button", { name: "Voice note recording…" }).click();
    await p.waitForURL(/#\/meeting\/12$/);
    await shot(p, "meeting-voice-note");
    await p.getByRole("button", { name: "Discard" }).click();
    await called(p, "discard_quick_note");
    assert.deepEqual(await calls(p, "toggle_quick_note"), [{ otherLive: false, localOnly: false }], "not stopped and kept");
    // The native side's word ends it, as after Esc.
    await send(p, "quick-note-discarded", null);
    await banner(p, "The voice note was discarded.").waitFor();
    await called(p, "close_notes_mic");
    assert.deepEqual(p.problems, []);
  });

  test("no sound output: the health check's notice says only the microphone is recorded, and Check again asks once more", async () => {
    const missing = { systemAudioOk: false, systemAudioVerified: false, systemAudioPermission: "System audio" };
    const p = await ready({ recorded: { ...structuredClone(recording), health_check: { ok: missing } } });
    await started(p);
    const system = "System audio isn't available, so only your side of the call is being recorded.";
    await banner(p, system).getByRole("button", { name: "Check again" }).waitFor();
    await shot(p, "meeting-recording-no-system-audio");
    // The capture's own notice of the same fault is the same banner, not a second one.
    await listening(p, "notes-notice");
    await send(p, "notes-notice", { kind: "no-system-audio", text: system });
    await p.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
    assert.equal(await banner(p, system).count(), 1);
    await p.evaluate(() => { window.__RECORDED__.health_check.ok.systemAudioOk = true; });
    await banner(p, system).getByRole("button", { name: "Check again" }).click();
    await banner(p, "can be recorded now. Stop and start the notes again").waitFor();
    assert.equal((await calls(p, "health_check")).length, 2);
    await p.getByRole("button", { name: "Stop" }).click();
    await banner(p, "can be recorded now").waitFor({ state: "detached" });
    assert.deepEqual(p.problems, []);
  });

  test("while it records: what did I miss, a question about the meeting with the to-dos it names, and a refusal", async () => {
    const p = await ready();
    await started(p);
    const ask = p.getByRole("region", { name: "Ask about this meeting" });
    await ask.getByRole("button", { name: "What did I miss?" }).click();
    await ask.getByText("nobody has answered yet").waitFor();
    assert.deepEqual(await calls(p, "catch_up_note"), [{ noteId: 9 }]);
    await ask.getByLabel("Question about this meeting").fill("  Who sends the notes? ");
    await ask.getByRole("button", { name: "Ask", exact: true }).click();
    await ask.getByText("Dana sends the release notes on Friday.").waitFor();
    assert.deepEqual(await calls(p, "ask_note"), [{ noteId: 9, question: "Who sends the notes?" }]);
    await ask.getByRole("list", { name: "Related to-dos" }).getByRole("link", { name: "Send the release notes" }).waitFor();
    await shot(p, "meeting-recording-ask");
    await p.evaluate(() => { window.__RECORDED__.ask_note = { err: "No internet connection. Ask again when you're connected." }; });
    await ask.getByLabel("Question about this meeting").fill("And the budget?");
    await ask.getByRole("button", { name: "Ask", exact: true }).click();
    await ask.getByRole("alert").getByText("No internet connection").waitFor();
    assert.equal(await ask.getByLabel("Question about this meeting").inputValue(), "And the budget?", "the question is kept");

    // A note kept as heard cannot be asked about: nothing offers it.
    const heard = structuredClone(recording);
    heard.get_note.ok.cleanup_mode = "local_only";
    const q = await ready({ recorded: heard });
    await started(q);
    assert.equal(await q.getByRole("region", { name: "Ask about this meeting" }).count(), 0);
    assert.deepEqual(p.problems, []);
  });

  test("a planned meeting opened while another records offers the way to that recording, not a second start", async () => {
    const p = await ready();
    await started(p);
    await p.evaluate((n) => { window.__RECORDED__.get_note.ok = n; }, plannedNote);
    await p.evaluate(() => { location.hash = "#/meeting/10"; });
    const planned = p.getByRole("region", { name: "Planned meeting" });
    await planned.getByRole("button", { name: "Back to the recording" }).waitFor();
    assert.equal(await planned.getByRole("button", { name: "Start notes" }).count(), 0);
    await p.evaluate((n) => { window.__RECORDED__.get_note.ok = n; }, note9);
    await planned.getByRole("button", { name: "Back to the recording" }).click();
    await p.waitForURL(/#\/meeting\/9$/);
    assert.deepEqual(await calls(p, "start_notes_recording"), [{ localOnly: false }]);
    assert.deepEqual(p.problems, []);
  });

  test("live answers: a question of the other side is classified, answered and its firing logged; the answer shortcuts page, pin, ask again and capture, and are let go at Stop", async () => {
    // A note that has just begun holds no lines yet.
    const p = await ready({ recorded: { ...structuredClone(recording), get_note: { ok: { ...note9, segments: [] } }, log_question_fired: { ok: null }, capture_screen: { ok: "/9j/4AAQ" },
      answer_screen: { ok: { asked_ms: 0, speaker: "You", question: "Screen: a chart", answer: "It rises.", sources: [], mode: "screen" } } } });
    // The classifier calls a line ending in "?" a question; the answers come with their sources.
    await p.evaluate(() => {
      window.__RECORDED__.classify_question = (a) => {
        const text = a.recent.at(-1).text;
        return { ok: text.endsWith("?") ? { question: true, asks: 0.9, kind: "direct" } : { question: false, asks: 0.1, kind: "statement" } };
      };
      let n = 0;
      window.__RECORDED__.answer_question = (a) => ({ ok: { asked_ms: a.question.timeMs, speaker: a.question.speaker, question: a.question.text,
        answer: `Answer ${++n} to ${a.question.text}`, sources: [{ source: "Pricing call 01:01", page: null }, { source: "Price list.pdf", page: 2 }], mode: a.mode } });
    });
    await started(p);
    await listening(p, "answer-shortcut");
    assert.deepEqual(await calls(p, "live_answers_started"), [{ noteId: 9 }]);
    assert.deepEqual(await calls(p, "warm_questions"), [{ noteId: 9 }]);
    const [shortcuts] = await calls(p, "set_answer_shortcuts");
    assert.deepEqual(Object.keys(shortcuts.keys), ["prevPage", "nextPage", "pinAnswer", "regenerateAnswer", "captureScreen"]);

    await send(p, "notes_status", status({ ms: 70_000 }));
    await p.getByLabel("Elapsed time").getByText("1:10").waitFor();
    // Your own line that is no question is not classified; the other side's statement is, and is not answered.
    await send(p, "transcript_segment", { id: 20, note_id: 9, stream: "mic", start_ms: 50_000, end_ms: 52_000, text: "Let me check.", confidence: 0.9 });
    await send(p, "transcript_segment", { id: 21, note_id: 9, stream: "system", start_ms: 55_000, end_ms: 58_000, text: "We looked at the numbers.", confidence: 0.9 });
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "classify_question").length === 1);
    await send(p, "transcript_segment", { id: 22, note_id: 9, stream: "system", start_ms: 60_000, end_ms: 64_000, text: "What did we decide about pricing?", confidence: 0.9 });
    const live = p.getByRole("region", { name: "Live answers" });
    await live.getByText("Answer 1 to What did we decide about pricing?").waitFor();
    await live.getByRole("list", { name: "Sources" }).getByText("Price list.pdf, p. 2").waitFor();
    await live.getByText("Pricing call 01:01").waitFor();
    // The times are the recording's: its last status moved on by the time since.
    const soon = (ms) => ms >= 70_000 && ms < 80_000;
    const classified = await calls(p, "classify_question");
    const { sentMs } = classified[1].at;
    assert.ok(soon(sentMs), String(sentMs));
    assert.deepEqual(classified[1], { noteId: 9, previousQuestion: null, at: { lineStartMs: 60_000, lineEndMs: 64_000, sentMs },
      recent: [{ speaker: "You", text: "Let me check." }, { speaker: "Them", text: "We looked at the numbers." }, { speaker: "Them", text: "What did we decide about pricing?" }] });
    const [answered] = await calls(p, "answer_question");
    const { firedMs } = answered.question;
    assert.ok(soon(firedMs) && firedMs >= sentMs, `${sentMs} ${firedMs}`);
    assert.deepEqual(await calls(p, "answer_question"), [{ noteId: 9, mode: "knowledge_ai", options: { pastMeetings: true },
      question: { text: "What did we decide about pricing?", speaker: "Them", timeMs: 60_000, endMs: 64_000, firedMs } }]);
    await called(p, "log_question_fired");
    assert.deepEqual(await calls(p, "log_question_fired"), [{ fired: { end_ms: 64_000, fired_ms: firedMs, wait_ms: firedMs - 64_000, held_by: null, held_ms: 0, jev: true, again: false } }]);
    const cmds = await order(p);
    assert.ok(cmds.lastIndexOf("classify_question") < cmds.indexOf("answer_question") && cmds.indexOf("answer_question") < cmds.indexOf("log_question_fired"), cmds.join(" "));

    // The next question goes out in the mode picked, with the previous question beside it.
    await live.getByLabel("Answer mode").selectOption("ai_only");
    await send(p, "notes_status", status({ ms: 80_000 }));
    await p.getByLabel("Elapsed time").getByText("1:20").waitFor();
    await send(p, "transcript_segment", { id: 23, note_id: 9, stream: "mic", start_ms: 75_000, end_ms: 78_000, text: "Who owns the rollout?", confidence: 0.9 });
    await live.getByText("Answer 2 to Who owns the rollout?").waitFor();
    assert.equal((await calls(p, "classify_question")).at(-1).previousQuestion, "What did we decide about pricing?");
    assert.equal((await calls(p, "answer_question")).at(-1).mode, "ai_only");
    await live.getByText("2 of 2").waitFor();
    await shot(p, "meeting-recording-live-answers");

    // The shortcuts: back a page, pin it, ask it again, capture the screen.
    await send(p, "answer-shortcut", "prevPage");
    await live.getByText("1 of 2").waitFor();
    await send(p, "answer-shortcut", "pinAnswer");
    await live.getByText("Pinned").waitFor();
    await send(p, "answer-shortcut", "regenerateAnswer");
    await live.getByText("Answer 3 to What did we decide about pricing?").waitFor();
    assert.equal((await calls(p, "answer_question")).at(-1).question.text, "What did we decide about pricing?");
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "log_question_fired").length === 3);
    const again = (await calls(p, "log_question_fired")).at(-1).fired;
    assert.deepEqual([again.jev, again.again], [false, true]);
    await send(p, "answer-shortcut", "nextPage");
    await live.getByText("2 of 2").waitFor();
    // The capture shortcut starts a screen answer with the recorded note's screenshot.
    await send(p, "answer-shortcut", "captureScreen");
    await called(p, "answer_screen");
    const screen = (await calls(p, "answer_screen")).at(-1);
    assert.deepEqual(screen.screenshots, ["/9j/4AAQ"]);

    // The Answers page shows the live answers and what is stored for the note while it records.
    await p.evaluate(() => { window.__RECORDED__.list_answers = { ok: [{ asked_ms: 60_000, speaker: "Them", question: "What did we decide about pricing?",
      answer: "Stored: pricing stays.", sources: [], mode: "knowledge_ai" }] }; });
    await p.evaluate(() => { location.hash = "#/answers"; });
    await p.getByRole("region", { name: "Live answers" }).getByText("Answer 2 to Who owns the rollout?").waitFor();
    await p.getByRole("region", { name: "Answered in this meeting" }).getByText("Stored: pricing stays.").waitFor();
    await shot(p, "answers-while-recording");

    await p.evaluate(() => { location.hash = "#/meeting/9"; });
    await p.getByRole("button", { name: "Stop" }).click();
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "set_answer_shortcuts").length === 2);
    assert.deepEqual((await calls(p, "set_answer_shortcuts")).at(-1), { keys: null });
    assert.deepEqual(p.problems, []);
  });

  test("live answers: a question finished before the answers listen is taken from the note; a window opened on a running recording answers none of its old lines", async () => {
    const asksAll = () => {
      window.__RECORDED__.classify_question = () => ({ ok: { question: true, asks: 0.9, kind: "direct" } });
      window.__RECORDED__.answer_question = (a) => ({ ok: { asked_ms: a.question.timeMs, speaker: a.question.speaker, question: a.question.text,
        answer: `Answer to ${a.question.text}`, sources: [], mode: a.mode } });
    };
    // The note's one stored line, "Can everyone hear me?", came before any listener was there.
    const p = await ready();
    await p.evaluate(asksAll);
    await started(p);
    const live = p.getByRole("region", { name: "Live answers" });
    await live.getByText("Answer to Can everyone hear me?").waitFor();
    // The same line arriving late as an event is not asked twice.
    await send(p, "transcript_segment", { id: 11, note_id: 9, stream: "system", start_ms: 1000, end_ms: 2800, text: "Can everyone hear me?", confidence: 0.9 });
    await send(p, "transcript_segment", { id: 12, note_id: 9, stream: "system", start_ms: 3000, end_ms: 4000, text: "Shall we start?", confidence: 0.9 });
    await live.getByText("Answer to Shall we start?").waitFor();
    assert.deepEqual((await calls(p, "classify_question")).map((c) => c.recent.at(-1).text), ["Can everyone hear me?", "Shall we start?"]);

    const many = structuredClone(recording);
    many.get_note.ok.segments = Array.from({ length: 5 }, (_, i) =>
      ({ id: 100 + i, stream: "system", start_ms: i * 3000, end_ms: i * 3000 + 2000, text: `Old question ${i}?`, speaker: null, name: null, suggestion: null }));
    const q = await page({ recorded: many, hash: "#/meeting/9" });
    await q.evaluate(asksAll);
    await q.getByRole("button", { name: "Stop" }).waitFor();
    // The answers read the note once they listen.
    await q.waitForFunction(() => {
      const cmds = window.__CALLS__.map((c) => c.cmd);
      return cmds.lastIndexOf("get_note") > cmds.indexOf("set_answer_shortcuts") && cmds.includes("set_answer_shortcuts");
    });
    await send(q, "transcript_segment", { id: 200, note_id: 9, stream: "system", start_ms: 20_000, end_ms: 21_000, text: "A new question?", confidence: 0.9 });
    await q.getByRole("region", { name: "Live answers" }).getByText("Answer to A new question?").waitFor();
    // The old lines are the new one's context, not questions of their own.
    const asked = await calls(q, "classify_question");
    assert.deepEqual(asked.map((c) => c.recent.at(-1).text), ["A new question?"]);
    assert.equal(asked[0].recent.length, 6);
    assert.deepEqual(p.problems, []);
    assert.deepEqual(q.problems, []);
  });

  test("no live answers while the cloud is off", async () => {
    const p = await ready({ recorded: { ...structuredClone(recording), get_cloud_enabled: { ok: false } } });
    await started(p);
    await send(p, "transcript_segment", { id: 22, note_id: 9, stream: "system", start_ms: 60_000, end_ms: 64_000, text: "What did we decide about pricing?", confidence: 0.9 });
    await p.getByText("What did we decide about pricing?").waitFor();
    for (const cmd of ["live_answers_started", "warm_questions", "set_answer_shortcuts", "classify_question"])
      assert.deepEqual(await calls(p, cmd), [], cmd);
    assert.equal(await p.getByRole("region", { name: "Live answers" }).count(), 0);
    assert.deepEqual(p.problems, []);
  });

  test("a window opened on a recording note shows the recording; the newest line stays in view unless the reader scrolled back", async () => {
    const many = structuredClone(recording);
    many.get_note.ok.segments = Array.from({ length: 40 }, (_, i) =>
      ({ id: 100 + i, stream: i % 2 ? "mic" : "system", start_ms: i * 3000, end_ms: i * 3000 + 2000, text: `Line ${i}`, speaker: null, name: null }));
    const p = await page({ recorded: many, hash: "#/meeting/9", viewport: { width: 800, height: 600 } });
    await p.getByRole("button", { name: "Stop" }).waitFor();
    await listening(p, "transcript_segment");
    await p.getByText("Line 39").scrollIntoViewIfNeeded();
    await send(p, "transcript_segment", { id: 200, note_id: 9, stream: "mic", start_ms: 130_000, end_ms: 131_000, text: "The newest line", confidence: 0.9 });
    await p.waitForFunction(() => {
      const line = [...document.querySelectorAll(".seg .text")].find((e) => e.textContent === "The newest line");
      return line && line.getBoundingClientRect().bottom <= innerHeight;
    });
    await p.evaluate(() => scrollTo(0, 0));
    await send(p, "transcript_segment", { id: 201, note_id: 9, stream: "mic", start_ms: 132_000, end_ms: 133_000, text: "One more", confidence: 0.9 });
    await p.getByText("One more").waitFor({ state: "attached" });
    await p.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
    assert.equal(await p.evaluate(() => scrollY), 0);
    // Stop from here still closes the microphone after the stop.
    await p.getByRole("button", { name: "Stop" }).click();
    await called(p, "close_notes_mic");
    assert.deepEqual(p.problems, []);
  });
});
