// Native refusals in the user's words: the kinds the native side sends and what each page says and
// offers for them, the voice models' state as one live banner beside the recording controls, and
// what "Try again" and "Send by e-mail" tell the user.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { calls, launch, listening, open, send, shot } from "./harness.mjs";
import { note7, notes, recorded, settings } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => {
  assert.deepEqual(browser.outside, [], "the page reached outside its own origin");
  await browser.close();
});

// The voice models are ready unless a test says otherwise, so only its own banner shows.
const page = (opts = {}) => open(browser.context, { recorded: { ...structuredClone(recorded), get_voice_status: { ok: "ready" }, ...opts.more },
  settings: { ...settings, ...opts.settings }, ...opts });
const refusal = (kind, message) => ({ err: { kind, message } });
// The native texts a user must never read.
const raw = ["Not authenticated", "xdg-open failed with status 4", "Could not resolve host", "Voice is still being set up"];
async function noRawText(p) {
  const text = await p.locator("body").innerText();
  for (const r of raw) assert.ok(!text.includes(r), `the page shows "${r}"`);
}
const sizes = [{ width: 800, height: 600 }, { width: 1440, height: 900 }];
// Each state in both themes at both sizes: `reach` brings a fresh page to the state.
async function shots(name, opts, reach) {
  for (const appearance of ["light", "dark"])
    for (const viewport of sizes) {
      const p = await page({ ...opts, settings: { ...opts.settings, appearance }, viewport });
      await p.waitForFunction((t) => document.documentElement.dataset.theme === t, appearance);
      await reach(p);
      await shot(p, `${name}-${appearance}-${viewport.width}`);
      assert.deepEqual(p.problems, [], `${name} ${appearance} ${viewport.width}`);
      await p.close();
    }
}

describe("refusals by kind", () => {
  const meeting = { hash: "#/meeting/7" };
  async function ask(p) {
    await p.getByRole("tab", { name: "Answers" }).click();
    await p.getByLabel("Question about this meeting").fill("Who reviews the migration?");
    await p.getByRole("button", { name: "Ask", exact: true }).click();
  }

  test("each kind reads in the user's words with its action; an unkinded refusal reads as it came", async () => {
    const cases = [
      { kind: "signed-out", message: "Not authenticated", words: "Sign in to ask about this meeting.", action: "Sign in" },
      { kind: "offline", message: "Could not resolve host: api.tessaly.test", words: "No internet connection." },
      { kind: null, message: "The answer could not be generated. Try again.", words: "The answer could not be generated. Try again." },
    ];
    for (const c of cases) {
      const p = await page({ ...meeting, more: { ask_note: c.kind ? refusal(c.kind, c.message) : { err: c.message } } });
      await ask(p);
      const alert = p.getByRole("alert").filter({ hasText: c.words });
      await alert.waitFor();
      assert.equal(await alert.getByRole("button", { name: "Sign in" }).count(), c.action ? 1 : 0, c.message);
      if (c.kind) await noRawText(p);
      if (c.action) {
        await alert.getByRole("button", { name: c.action }).click();
        await p.waitForURL(/#\/settings$/);
      }
      assert.deepEqual(p.problems, []);
      await p.close();
    }
  });

  test("a browser that could not open, at once or after it started, is told in the user's words", async () => {
    const p = await page({ hash: "#/settings", more: { start_login: refusal("browser", "Failed to open browser: no such program") } });
    const account = p.getByRole("region", { name: "Account" });
    const google = account.getByRole("button", { name: "Sign in with the browser" });
    await google.click();
    await account.getByText("Tessaly couldn't open your browser.").waitFor();
    await p.evaluate(() => { window.__RECORDED__.start_login = { ok: null }; });
    await google.click();
    await listening(p, "auth-error");
    await send(p, "auth-error", { kind: "browser", message: "Failed to open browser: xdg-open failed with status 4" });
    await account.getByText("Tessaly couldn't open your browser.").waitFor();
    await noRawText(p);
    assert.deepEqual(p.problems, []);
    await p.close();
  });

  test("a mail program that fails after it started is told in the share dialog", async () => {
    const p = await page({ ...meeting, more: { open_url: { ok: null } } });
    await p.getByRole("button", { name: "Share" }).click();
    const dialog = p.getByRole("dialog", { name: "Share notes" });
    await dialog.getByRole("button", { name: "Send by e-mail" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "open_url"));
    assert.match((await calls(p, "open_url"))[0].url, /^mailto:/);
    await listening(p, "open-failed");
    // A browser failing elsewhere is not this dialog's business.
    await send(p, "open-failed", { kind: "browser", message: "xdg-open failed with status 4" });
    await send(p, "open-failed", { kind: "mail-program", message: "xdg-open failed with status 4" });
    await dialog.getByText("Tessaly couldn't open your mail program.").waitFor();
    assert.equal(await dialog.getByText("Tessaly couldn't open your browser.").count(), 0);
    await noRawText(p);
    assert.deepEqual(p.problems, []);
    await p.close();
  });

  test("screenshots: sign in to ask, no internet, the browser and the mail program", async () => {
    await shots("error-sign-in", { ...meeting, more: { ask_note: refusal("signed-out", "Not authenticated") } }, async (p) => {
      await ask(p);
      await p.getByText("Sign in to ask about this meeting.").waitFor();
    });
    await shots("error-offline", { ...meeting, more: { ask_note: refusal("offline", "Could not resolve host: api") } }, async (p) => {
      await ask(p);
      await p.getByText("No internet connection.").waitFor();
    });
    await shots("error-browser", { hash: "#/settings", more: { start_login: refusal("browser", "xdg-open failed with status 4") } }, async (p) => {
      await p.getByRole("region", { name: "Account" }).getByRole("button", { name: "Sign in with the browser" }).click();
      await p.getByText("Tessaly couldn't open your browser.").scrollIntoViewIfNeeded();
    });
    await shots("error-mail", { ...meeting, more: { open_url: { ok: null } } }, async (p) => {
      await p.getByRole("button", { name: "Share" }).click();
      await p.getByRole("button", { name: "Send by e-mail" }).click();
      await listening(p, "open-failed");
      await send(p, "open-failed", { kind: "mail-program", message: "xdg-open failed with status 4" });
      await p.getByText("Tessaly couldn't open your mail program.").waitFor();
    });
  });
});

describe("the voice models' banner", () => {
  const voice = (p) => p.locator('.banners [data-key="voice"]');
  const states = {
    waiting: { more: { get_voice_status: { ok: "waiting" } } },
    running: { more: { get_voice_status: { ok: "preparing" }, get_voice_progress: { ok: 40 } } },
    host: { more: { get_voice_status: { ok: "failed" }, get_voice_failure: { ok: "download-host" } } },
    check: { more: { get_voice_status: { ok: "failed" }, get_voice_failure: { ok: "model-check" } } },
    disk: { more: { get_voice_status: { ok: "failed" }, get_voice_failure: { ok: "disk-full" } } },
    other: { more: { get_voice_status: { ok: "failed" }, get_voice_failure: { ok: null } } },
  };

  test("follows the setup from before it starts to ready, one message at a time, and Retry starts it again", async () => {
    const p = await page({ ...states.waiting, more: { ...states.waiting.more, get_voice_progress: { ok: 40 }, retry_voice_setup: { ok: null },
      start_notes_recording: { err: "Voice is still being set up. Try again in a few minutes." }, open_notes_mic: { ok: null }, close_notes_mic: { ok: null } } });
    await voice(p).getByText("The voice models are set up shortly after Tessaly starts.").waitFor();
    // A start refused meanwhile adds nothing of its own: the banner already says why.
    await p.getByRole("button", { name: "Start notes" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "close_notes_mic"));
    await noRawText(p);
    await listening(p, "voice-status");

    const steps = [
      ["preparing", {}, "Setting up the voice models (40%)… Recording starts once they are ready.", false],
      ["failed", { get_voice_failure: { ok: "download-host" } }, "Tessaly can't reach its download server, so the voice models aren't ready. Tessaly keeps trying.", true],
      ["failed", { get_voice_failure: { ok: "model-check" } }, "The voice models Tessaly downloaded didn't pass their check, so they aren't used. Tessaly keeps trying.", true],
      ["failed", { get_voice_failure: { ok: "disk-full" } }, "There isn't enough free disk space for the voice models. Tessaly keeps trying.", true],
      ["failed", { get_voice_failure: { ok: null } }, "The voice models couldn't be set up. Tessaly keeps trying.", true],
    ];
    for (const [status, answers, words, retry] of steps) {
      await p.evaluate((a) => Object.assign(window.__RECORDED__, a), answers);
      await send(p, "voice-status", status);
      await voice(p).getByText(words, { exact: true }).waitFor();
      assert.equal(await voice(p).count(), 1, "one voice banner");
      assert.equal(await voice(p).getByRole("button", { name: "Retry" }).count(), retry ? 1 : 0, words);
    }

    await voice(p).getByRole("button", { name: "Retry" }).click();
    await voice(p).getByText(/^Setting up the voice models/).waitFor();
    assert.equal((await calls(p, "retry_voice_setup")).length, 1);
    await send(p, "voice-status", "ready");
    await voice(p).waitFor({ state: "detached" });
    // The start buttons stand alone in the header.
    assert.equal(await p.locator(".page-head [role=alert]").count(), 0);
    assert.deepEqual(p.problems, []);
    await p.close();
  });

  test("screenshots: not started, running, the host unreachable, a failed check, a full disk and another failure", async () => {
    for (const [name, opts] of Object.entries(states))
      await shots(`voice-${name}`, opts, (p) => voice(p).waitFor());
  });
});

describe("a note waiting for the cloud", () => {
  const queued = { ...note7, id: 4, title: "Quick memo", status: "queued", notes: null, summary: [], action_items: [] };
  const opts = (auth) => ({ hash: "#/meeting/4", more: { get_note: { ok: structuredClone(queued) }, list_notes: { ok: notes }, process_queued_notes: { ok: null },
    get_auth_state: { ok: auth } } });

  test("Try again says what the note waits for: a sign-in, or the cloud", async () => {
    const cases = [
      { auth: { authenticated: false }, words: "Waiting for a sign-in: sign in and the notes are written.", signIn: true },
      { auth: { authenticated: true, user: { email: "dana@example.com" } }, words: "Queued: writes when the cloud can be reached.", signIn: false },
    ];
    for (const c of cases) {
      const p = await page(opts(c.auth));
      await p.getByRole("button", { name: "Try again" }).click();
      const said = p.getByRole("status").filter({ hasText: c.words });
      await said.waitFor();
      assert.deepEqual(await calls(p, "process_queued_notes"), [{}]);
      assert.equal(await said.getByRole("button", { name: "Sign in" }).count(), c.signIn ? 1 : 0);
      assert.deepEqual(p.problems, []);
      await p.close();
    }
  });

  test("screenshots: waiting for a sign-in and queued", async () => {
    for (const [name, auth, words] of [["sign-in", { authenticated: false }, "Waiting for a sign-in"], ["queued", { authenticated: true }, "Queued: writes"]])
      await shots(`try-again-${name}`, opts(auth), async (p) => {
        await p.getByRole("button", { name: "Try again" }).click();
        await p.getByText(words).waitFor();
      });
  });
});
