import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { calls, launch, listening, open, send, shot } from "./harness.mjs";
import { recorded } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser.close(); });

const overlay = (label, width, height, extra = {}) =>
  open(browser.context, { recorded: structuredClone({ ...recorded, ...extra }), label, viewport: { width, height } });

const emitted = (p, event) =>
  p.evaluate((e) => window.__CALLS__.filter((c) => c.cmd === "plugin:event|emit" && c.args.event === e).map((c) => c.args.payload), event);

describe("voice bar", () => {
  test("draws the pill of each state and asks for its state when it loads", async () => {
    const p = await overlay("voicebar", 460, 52);
    await listening(p, "voice-bar");
    assert.equal((await emitted(p, "voice-bar-ready")).length, 1);
    const pill = p.locator(".pill");
    const sizes = {};
    for (const state of ["idle", "recording", "holding", "hands-free", "ending"]) {
      await send(p, "voice-bar", state);
      await p.locator(`.voicebar[data-state="${state}"]`).waitFor();
      const box = await pill.boundingBox();
      sizes[state] = [box.width, box.height];
      await shot(p, `voicebar-${state}`);
    }
    assert.deepEqual(sizes.idle, [48, 12]);
    for (const s of ["recording", "holding", "hands-free", "ending"]) assert.deepEqual(sizes[s], [126, 27], s);
    await send(p, "voice-bar", "idle");
    await send(p, "voice-bar-hover", true);
    await p.getByRole("button", { name: "Start dictation" }).waitFor();
    assert.deepEqual(Object.values(await pill.boundingBox()).slice(2), [70.5, 27]);
    await shot(p, "voicebar-idle-hover");
    await send(p, "voice-bar", "hidden");
    assert.equal(await pill.count(), 0);
  });

  test("says each state in words, never by the program's own name for it", async () => {
    const p = await overlay("voicebar", 460, 52);
    await listening(p, "voice-bar");
    // Every state the native side sends; the live ones draw the wave and say their words to a
    // screen reader, the others show them on the pill.
    const words = {
      "getting-ready": "Getting ready…", holding: "Listening", "hands-free": "Listening hands-free", ending: "Stopping soon",
      processing: "Writing it down…", pasted: "Pasted", recording: "Recording", memo: "Recording a quick note",
      "already-recording": "Already recording", "polish-failed": "Couldn't polish the text", "nothing-to-polish": "Nothing to polish",
      "nothing-selected": "Select some text first", "already-reads-well": "It already reads well",
      "needs-accessibility": "Can't type into other apps", "switched-apps": "Another app came to the front", "cloud-off": "The cloud is off",
      "polish-off": "Polishing selected text is off", "too-long": "Too long to polish", "polished-undo": "Polished. Press again to undo",
      undone: "Put back as it was", "no-sound": "No sound from the microphone", unpasted: "Not pasted",
      remember: "Remember this correction?", "sign-in": "Sign in to dictate", "part-lost": "Part of it couldn't be recognised",
    };
    const live = new Set(["holding", "hands-free", "ending", "recording"]);
    const seen = () => p.locator(".voicebar").evaluate((bar) => ({
      text: bar.innerText.trim(), names: [...bar.querySelectorAll("[aria-label]")].map((e) => e.getAttribute("aria-label")),
    }));
    for (const [state, said] of Object.entries(words)) {
      await send(p, "voice-bar", state);
      await p.locator(`.voicebar[data-state="${state}"]`).waitFor();
      const { text, names } = await seen();
      if (live.has(state)) assert.ok(names.includes(`Voice bar: ${said}`), `${state}: ${names}`);
      else assert.ok(text.startsWith(said), `${state}: "${text}"`);
      for (const raw of [state, state.replace(/-/g, " ")]) {
        assert.notEqual(text, raw, `${state} shown by its name`);
        assert.ok(!names.some((n) => n.endsWith(`: ${raw}`)), `${state} named by its name: ${names}`);
      }
    }
    await send(p, "voice-bar", "polished-undo");
    await p.getByRole("status", { name: "Voice bar: Polished. Press again to undo" }).getByText("Polished. Press again to undo").waitFor();
    await shot(p, "voicebar-polished-undo");
    // The resting bar says nothing; a state this version does not know draws nothing at all.
    await send(p, "voice-bar", "idle");
    await p.getByRole("status", { name: "Voice bar", exact: true }).waitFor();
    assert.equal((await seen()).text, "");
    await send(p, "voice-bar", "warming-up");
    await p.locator('.voicebar[data-state="warming-up"]').waitFor({ state: "attached" });
    assert.deepEqual(await seen(), { text: "", names: [] });
    assert.deepEqual(p.problems, []);
  });

  test("tells the native side the box it draws, and none while hidden", async () => {
    const p = await overlay("voicebar", 460, 52);
    await listening(p, "voice-bar");
    const last = async () => (await emitted(p, "voice-bar-pill")).at(-1);
    for (const [state, box] of [["recording", { x: 167, y: 25, width: 126, height: 27 }], ["idle", { x: 206, y: 40, width: 48, height: 12 }]]) {
      await send(p, "voice-bar", state);
      await p.locator(`.voicebar[data-state="${state}"]`).waitFor();
      await p.waitForFunction((b) => {
        const sent = window.__CALLS__.filter((c) => c.cmd === "plugin:event|emit" && c.args.event === "voice-bar-pill").at(-1);
        return sent && sent.args.payload.length === 1 && sent.args.payload[0].width === b.width && sent.args.payload[0].y === b.y;
      }, box);
      const [drawn] = await last();
      assert.deepEqual({ x: drawn.x, y: drawn.y, width: drawn.width, height: drawn.height }, box, state);
      assert.ok(drawn.radius >= box.height / 2, `${state}: the ends are round`);
    }
    // The window grown after the page drew its state (as for the Not pasted card): the pill keeps
    // its size but sits on the new bottom edge, and the box sent moves with it.
    await p.setViewportSize({ width: 460, height: 150 });
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "plugin:event|emit" && c.args.event === "voice-bar-pill").at(-1).args.payload[0]?.y === 138);
    await send(p, "voice-bar", "hidden");
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "plugin:event|emit" && c.args.event === "voice-bar-pill").at(-1).args.payload.length === 0);
  });

  test("its buttons send the bar's events; the Not pasted card shows its text with Copy, and no text from a password field", async () => {
    const p = await overlay("voicebar", 460, 52);
    await listening(p, "voice-bar-unpasted");
    await send(p, "voice-bar", "hands-free");
    await p.getByRole("button", { name: "Finish dictation" }).click();
    await p.getByRole("button", { name: "Cancel dictation" }).click();
    // As the native side sends them: the text first, then the card's state, in the taller window.
    await p.setViewportSize({ width: 460, height: 150 });
    const said = "Thanks for the notes, I will send the release plan to Dana tomorrow morning before the review.";
    await send(p, "voice-bar-unpasted", said);
    await send(p, "voice-bar", "unpasted");
    const card = p.getByRole("status", { name: "Not pasted" });
    await card.getByText(said).waitFor();
    await shot(p, "voicebar-unpasted");
    await card.getByRole("button", { name: "Copy" }).click();
    await card.getByText("Copied").waitFor();
    await card.getByRole("button", { name: "Close" }).click();
    assert.equal((await emitted(p, "voice-bar-dictate")).length, 1);
    assert.equal((await emitted(p, "voice-bar-cancel")).length, 1);
    assert.equal((await emitted(p, "voice-bar-unpasted-close")).length, 1);
    assert.equal((await calls(p, "copy_unpasted")).length, 1);

    // Any other state takes the text away; the next card, from a password field, shows none
    // and can still be copied.
    await send(p, "voice-bar", "hidden");
    await send(p, "voice-bar-unpasted", null);
    await send(p, "voice-bar", "unpasted");
    await card.getByText("Not pasted. Copy it to paste it yourself.").waitFor();
    assert.equal(await card.getByText(said).count(), 0);
    await shot(p, "voicebar-unpasted-hidden-text");
    await p.evaluate(() => { window.__RECORDED__.copy_unpasted = { ok: false }; });
    await card.getByRole("button", { name: "Copy" }).click();
    await card.getByText("Copy failed").waitFor();
  });

  test("a correction to remember is asked with Add and Not now, each side cut to twenty units", async () => {
    const p = await overlay("voicebar", 460, 52);
    await listening(p, "voice-bar-remember");
    await send(p, "voice-bar-remember", ["open ai", "OpenAI"]);
    await send(p, "voice-bar", "remember");
    const pill = p.getByRole("status", { name: "Voice bar: Remember this correction?" });
    await pill.getByText("Remember “open ai” → “OpenAI”?").waitFor();
    await shot(p, "voicebar-remember");
    await pill.getByRole("button", { name: "Add" }).click();
    await send(p, "voice-bar-remember", ["exactly twenty chars", "twenty-one characters"]);
    await pill.getByText("Remember “exactly twenty chars” → “twenty-one characte…”?").waitFor();
    await pill.getByRole("button", { name: "Not now" }).click();
    assert.deepEqual(await emitted(p, "voice-bar-remember-answer"), [true, false]);
  });

  test("a dictation shows its level and says when no microphone started; a quick note's recording does not", async () => {
    const p = await overlay("voicebar", 460, 52);
    await listening(p, "voice-level");
    await send(p, "voice-bar", "hands-free");
    await send(p, "voice-mic", "Jabra Evolve 65");
    await send(p, "voice-level", 0.25);
    const meter = p.getByRole("meter", { name: "Microphone level" });
    await p.waitForFunction(() => document.querySelector(".wave")?.getAttribute("aria-valuenow") === "0.8");
    const bars = () => p.locator(".wave i").evaluateAll((is) => is.map((i) => i.style.transform));
    assert.equal((await bars())[3], "scaleY(0.8)", "the middle bar follows the level");
    assert.equal(await p.getByRole("status", { name: "Voice bar: Listening hands-free, Jabra Evolve 65" }).count(), 1);
    await shot(p, "voicebar-level");
    await send(p, "voice-level", 0);
    await p.waitForFunction(() => document.querySelector(".wave")?.getAttribute("aria-valuenow") === "0");
    assert.ok((await bars()).every((t) => t === "scaleY(0.15)"), "silence leaves the bars low, not gone");

    await send(p, "voice-mic", "");
    await p.getByText("No microphone").waitFor();
    assert.equal(await meter.count(), 0);
    await shot(p, "voicebar-no-mic");
    // A quick note records through the recording's microphone, which the dictation's does not name.
    await send(p, "voice-bar", "recording");
    await meter.waitFor();
    assert.equal(await p.getByText("No microphone").count(), 0);
    // The next dictation starts with no word about the last one's microphone.
    await send(p, "voice-bar", "hidden");
    await send(p, "voice-bar", "holding");
    await meter.waitFor();
    assert.equal(await p.getByText("No microphone").count(), 0);
    assert.equal(await meter.getAttribute("aria-valuenow"), null, "no level heard in this dictation yet");
    assert.deepEqual(p.problems, []);
  });
});

describe("quick to-do", () => {
  test("each opening empties the field and gives it the keyboard; the page says it is ready once it listens", async () => {
    const p = await overlay("quicktodo", 420, 120, { add_todo: { err: "the to-do text is empty" } });
    await listening(p, "quick-todo-open");
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "plugin:event|emit" && c.args.event === "overlay-ready"));
    assert.deepEqual(await emitted(p, "overlay-ready"), ["quicktodo"]);
    const cmds = await p.evaluate(() => window.__CALLS__.map((c) => c.args.event ?? c.cmd));
    assert.ok(cmds.indexOf("quick-todo-open") < cmds.indexOf("overlay-ready"), "the held opening is only asked for once heard");
    const field = p.getByLabel("Quick to-do");
    await field.fill("Left over from last time");
    await field.press("Enter");
    await p.getByRole("alert").waitFor();
    await field.evaluate((f) => f.blur());
    for (let i = 0; i < 2; i++) {
      await send(p, "quick-todo-open", null);
      assert.equal(await field.inputValue(), "");
      assert.ok(await field.evaluate((f) => f === document.activeElement), "the field has the keyboard");
      assert.equal(await p.getByRole("alert").count(), 0);
      await field.fill("typed, then the window was hidden");
      await field.evaluate((f) => f.blur());
    }
  });

  test("Enter adds the to-do and hides the window; a refusal stays on screen with the text", async () => {
    const p = await overlay("quicktodo", 420, 120);
    await p.getByLabel("Quick to-do").fill("Renew the domain");
    await shot(p, "quicktodo");
    await p.getByLabel("Quick to-do").press("Enter");
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "hide_quick_todo"));
    assert.deepEqual(await calls(p, "add_todo"), [{ text: "Renew the domain" }]);

    const refused = await overlay("quicktodo", 420, 120, { add_todo: { err: "the to-do text is empty" } });
    await refused.getByLabel("Quick to-do").fill("x");
    await refused.getByLabel("Quick to-do").press("Enter");
    await refused.getByRole("alert").getByText("the to-do text is empty").waitFor();
    assert.equal(await refused.getByLabel("Quick to-do").inputValue(), "x");
    await refused.getByLabel("Quick to-do").press("Escape");
    assert.equal((await calls(refused, "hide_quick_todo")).length, 1);
  });
});

describe("call banner", () => {
  test("shows the call with the answer shortcut; its buttons are told to the main window and call no command", async () => {
    const p = await overlay("callbanner", 392, 144);
    await listening(p, "call-banner");
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.args?.event === "overlay-ready"));
    assert.deepEqual(await emitted(p, "overlay-ready"), ["callbanner"], "announced with its label, once listening");
    await send(p, "call-banner", { app: "Zoom", keys: "Ctrl+Alt+S", answers: true });
    await p.getByText("Zoom call").waitFor();
    await p.getByText("Live answers are on: Ctrl+Alt+S answers from your screen.").waitFor();
    await shot(p, "callbanner");
    // A later call without live answers replaces what the banner says.
    await send(p, "call-banner", { app: "Microsoft Teams", keys: "Ctrl+Alt+S", answers: false });
    await p.getByText("Microsoft Teams call").waitFor();
    await p.getByText("Take notes of this meeting?").waitFor();
    await p.getByRole("button", { name: "Take notes" }).click();
    await p.getByRole("button", { name: "Not now" }).click();
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.args?.event === "call-banner-action").length === 2);
    assert.deepEqual(await emitted(p, "call-banner-action"), ["take-notes", "dismiss"]);
    const commands = await p.evaluate(() => window.__CALLS__.map((c) => c.cmd).filter((c) => !c.startsWith("plugin:")));
    assert.deepEqual(commands, [], "the banner's window may call no command");
  });
});

describe("polish changes", () => {
  const card = { heard: "um so i think we ship friday", polished: "I think we ship on Friday.", id: 4 };
  const actions = async (p) => emitted(p, "polish-changes-action");

  test("folded and unfolded, each request goes out as an action of its kind", async () => {
    const p = await overlay("polishchanges", 240, 64);
    await listening(p, "polish-changes");
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.args?.event === "overlay-ready"));
    assert.deepEqual(await emitted(p, "overlay-ready"), ["polishchanges"]);
    await send(p, "polish-changes", card);
    await p.getByText("Polished").waitFor();
    await shot(p, "polishchanges-folded");
    await p.getByText("Polished").click();
    await p.setViewportSize({ width: 408, height: 420 });
    await p.getByText("I think we ship on Friday.").waitFor();
    await p.getByRole("button", { name: "Good" }).click();
    await p.getByRole("button", { name: "Good" }).click(); // again: the rating is withdrawn
    await p.getByRole("button", { name: "Bad" }).click();
    await shot(p, "polishchanges-panel");
    await p.getByRole("button", { name: "Copy" }).last().click();
    await p.getByRole("button", { name: "Retry" }).click();
    await send(p, "polish-changes", { ...card, polished: "I think we ship Friday.", id: null });
    await p.getByText("I think we ship Friday.").waitFor();
    assert.equal(await p.getByRole("button", { name: "Good" }).count(), 0, "no rating without a history id");
    await p.getByRole("button", { name: "Polish settings" }).click();
    await send(p, "polish-changes", card);
    await p.getByRole("button", { name: "Undo polish" }).click();
    await send(p, "polish-changes", card);
    await p.getByText("Polished").press("Escape");
    assert.deepEqual(await actions(p), [
      { kind: "size", panel: true },
      { kind: "rate", id: 4, rating: 1 },
      { kind: "rate", id: 4, rating: null },
      { kind: "rate", id: 4, rating: -1 },
      { kind: "copy", text: "I think we ship on Friday." },
      { kind: "retry" },
      { kind: "size", panel: true }, // the retried polish comes up as a panel
      { kind: "configure" },
      { kind: "undo" },
      { kind: "close" },
    ]);
  });

  test("a polish that changed no word is not shown, and an untouched card closes itself", async () => {
    const p = await open(browser.context, { recorded: structuredClone(recorded), label: "polishchanges",
      viewport: { width: 240, height: 64 }, clock: true });
    await listening(p, "polish-changes");
    // From here the page's time moves only as the test moves it: with the clock running on its
    // own, a slow machine let the card's 6 s run out before the test had looked.
    await p.clock.pauseAt(await p.evaluate(() => Date.now() + 1000));
    await send(p, "polish-changes", { heard: "Ship it  on Friday.", polished: "Ship it on Friday.", id: 1 });
    assert.deepEqual(await actions(p), [{ kind: "close" }]);
    assert.equal(await p.getByText("Polished").count(), 0);
    await send(p, "polish-changes", card);
    await p.getByText("Polished").waitFor();
    await p.clock.runFor(5900);
    assert.equal((await actions(p)).length, 1, "still up before 6 s");
    await p.clock.runFor(200);
    await p.waitForFunction(() => !document.querySelector(".polish.folded"));
    assert.deepEqual(await actions(p), [{ kind: "close" }, { kind: "close" }]);
  });
});
