// The answer about the screen on the Answers page over the recorded bridge: the screenshot and
// the meeting it is sent with, the answer growing with the events of its own run only, the
// stored answer at the end, Stop, and a refusal.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { calls, launch, listening, open, send, shot } from "./harness.mjs";
import { recording, settings } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => {
  assert.deepEqual(browser.outside, [], "the page reached outside its own origin");
  await browser.close();
});

const stored = { asked_ms: 65_000, speaker: "You", question: "Screen: Why does the build fail?", answer: "Add the missing flag.", sources: [], mode: "screen" };

const status = { ms: 65_400, paused: false, mic_muted: false, mic: 0, system: 0, catching_up: false, countdown: null,
  limit_warning: null, undo: true, extend: true, them_silent: false, mic_dead: null, save_failures: 0, transcribe_panics: 0,
  zoom_access: false, people: [] };

// answer_screen answers only when the test says so (holdAnswer, then answerWith).
async function holdAnswer(p) {
  await p.evaluate(() => {
    window.__RECORDED__.answer_screen = () => new Promise((done) => { window.__ANSWER_SCREEN__ = done; });
  });
}
async function answerWith(p, reply) {
  await p.waitForFunction(() => typeof window.__ANSWER_SCREEN__ === "function");
  await p.evaluate((reply) => { const done = window.__ANSWER_SCREEN__; window.__ANSWER_SCREEN__ = null; done(reply); }, reply);
}

// Clicks the button and gives the arguments of the answer_screen call it made.
async function ask(p, view) {
  const before = (await calls(p, "answer_screen")).length;
  await view.getByRole("button", { name: "Answer about my screen" }).click();
  await p.waitForFunction((n) => window.__CALLS__.filter((c) => c.cmd === "answer_screen").length > n, before);
  return (await calls(p, "answer_screen")).at(-1);
}

// A recording of note 9 at 1:05, then the Answers page.
async function recordingAnswers() {
  const p = await open(browser.context, {
    recorded: structuredClone({ ...recording, capture_screen: { ok: "U0NSRUVO" }, cancel_screen_answer: { ok: null } }),
    settings: { ...settings },
  });
  await listening(p, "notes_status");
  await p.getByRole("button", { name: "Start notes" }).click();
  await p.waitForURL(/#\/meeting\/9$/);
  await send(p, "notes_status", status);
  await p.getByLabel("Elapsed time").getByText("1:05").waitFor();
  await p.getByRole("link", { name: "Answers" }).click();
  await holdAnswer(p);
  return p;
}

describe("screen answer", () => {
  test("with no meeting recorded or open the button is off and says why", async () => {
    const p = await open(browser.context, { recorded: structuredClone(recording), settings: { ...settings }, hash: "#/answers" });
    const view = p.getByRole("region", { name: "Screen answer" });
    await view.getByText("Start or open a meeting to ask about your screen").waitFor();
    assert.equal(await view.getByRole("button", { name: "Answer about my screen" }).isDisabled(), true);
    assert.deepEqual(await calls(p, "capture_screen"), []);
    assert.deepEqual(p.problems, []);
  });

  test("the answer grows with its own run's events and ends as the stored answer", async () => {
    const p = await recordingAnswers();
    const view = p.getByRole("region", { name: "Screen answer" });
    const first = await ask(p, view);
    assert.deepEqual({ ...first, run: 0 }, { noteId: 9, screenshots: ["U0NSRUVO"], timeMs: 65_400, run: 0, facts: null, instructions: null });
    assert.ok(Number.isInteger(first.run) && first.run > 0, String(first.run));
    assert.deepEqual(await calls(p, "capture_screen"), [{}]);
    await view.getByRole("status").getByText("Looking at your screen…").waitFor();

    await send(p, "screen-answer", { run: first.run, text: "Hel" });
    await send(p, "screen-answer", { run: first.run - 1, text: "An older answer" });
    await send(p, "screen-answer", { run: first.run, text: "Hello" });
    await view.getByText("Hello").waitFor();
    assert.doesNotMatch(await view.innerText(), /older answer/);
    await shot(p, "screen-answer-streaming");

    await answerWith(p, { ok: stored });
    await view.getByText("Add the missing flag.").waitFor();
    assert.match(await view.innerText(), /1:05 Screen: Why does the build fail\?\s*Add the missing flag\./);
    assert.equal(await view.getByRole("button", { name: "Stop" }).count(), 0);
    await shot(p, "screen-answer-done");

    // A second answer takes a larger run number.
    assert.ok((await ask(p, view)).run > first.run);
    assert.deepEqual(p.problems, []);
  });

  test("Stop cancels the running answer and shows it stopped, not failed; a refusal is shown as an error", async () => {
    const p = await recordingAnswers();
    const view = p.getByRole("region", { name: "Screen answer" });
    const running = await ask(p, view);
    await send(p, "screen-answer", { run: running.run, text: "The build log shows" });
    await view.getByText("The build log shows").waitFor();
    await view.getByRole("button", { name: "Stop" }).click();
    await view.getByRole("status").getByText("Stopped.").waitFor();
    assert.deepEqual(await calls(p, "cancel_screen_answer"), [{}]);
    await answerWith(p, { err: "SCREEN_STOPPED" });
    // Late news of the stopped run changes nothing.
    await send(p, "screen-answer", { run: running.run, text: "The build log shows more" });
    assert.equal(await view.getByRole("alert").count(), 0);
    assert.match(await view.innerText(), /The build log shows\s*Stopped\./);
    await shot(p, "screen-answer-stopped");

    await ask(p, view);
    await answerWith(p, { err: "The screen could not be analyzed. Try again." });
    await view.getByRole("alert").getByText("The screen could not be analyzed. Try again.").waitFor();
    assert.doesNotMatch(await view.innerText(), /Stopped\./);
    await shot(p, "screen-answer-failed");
    assert.deepEqual(p.problems, []);
  });
});
