import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { calls, launch, listening, open, send, shot } from "./harness.mjs";
import { failedNote, note7, plannedNote, recorded, settings } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => {
  assert.deepEqual(browser.outside, [], "the page reached outside its own origin");
  await browser.close();
});

const page = (opts = {}) => open(browser.context, { recorded: structuredClone(recorded), settings: { ...settings }, ...opts });
const text = (p, sel) => p.locator(sel).first().innerText();

describe("meetings", () => {
  test("the list shows each meeting; a search shows the matches; starting notes opens the new meeting", async () => {
    const p = await page();
    await p.getByRole("link", { name: "Roadmap review" }).waitFor();
    // Statuses and lengths as a user reads them.
    const list = await text(p, ".meetings");
    assert.match(list, /Hiring sync[\s\S]*21 min[\s\S]*Writing notes…/);
    assert.match(list, /Quick memo[\s\S]*4 s[\s\S]*Waiting for the cloud/);
    assert.doesNotMatch(list, /processing|queued|0 min/);
    await shot(p, "meetings");
    await p.getByLabel("Search meetings").fill("importer");
    await p.getByRole("button", { name: "Search" }).click();
    const results = p.getByRole("region", { name: "Search results" });
    await results.getByRole("region", { name: "Meetings found" }).getByText("ship the importer before").waitFor();
    assert.deepEqual(await calls(p, "search_everything"), [{ query: "importer", limit: 5 }]);
    assert.match(await results.getByRole("region", { name: "To-dos found" }).innerText(), /Send the importer release notes/);
    assert.equal(await results.getByRole("region", { name: "Documents found" }).count(), 0);
    const dictations = results.getByRole("region", { name: "Dictations found" });
    await dictations.getByRole("button", { name: "Copy" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "copy_text"));
    assert.deepEqual(await calls(p, "copy_text"), [{ text: "The importer is nearly done." }]);
    await shot(p, "meetings-search");
    await p.getByRole("button", { name: "Back to all meetings" }).click();
    await p.getByRole("button", { name: "Start notes" }).click();
    await p.waitForURL(/#\/meeting\/9$/);
    assert.deepEqual(await calls(p, "start_notes_recording"), [{ localOnly: false }]);
    assert.deepEqual(p.problems, []);
  });

  test("a search shows the knowledge base's document passages beside the meetings found through their transcript", async () => {
    const found = {
      meetings: [{ noteId: 7, title: "Roadmap review", startedAt: 1765704600000, startMs: 150000, text: "Dana: the budget review moves to Friday" }],
      documents: [{ id: 5, source: "Budget 2026.pdf", text: "The budget is frozen until March.", section: "Spending", page: 3, score: 0.03, noteId: null, startMs: null }],
      todos: [], dictations: [],
    };
    const p = await page({ recorded: structuredClone({ ...recorded, search_everything: { ok: found } }) });
    await p.getByLabel("Search meetings").fill("budget");
    await p.getByRole("button", { name: "Search" }).click();
    const results = p.getByRole("region", { name: "Search results" });
    await results.getByRole("region", { name: "Meetings found" }).getByText("the budget review moves to Friday").waitFor();
    const documents = results.getByRole("region", { name: "Documents found" });
    assert.match(await documents.innerText(), /Budget 2026\.pdf[\s\S]*Spending · page 3[\s\S]*The budget is frozen until March\./);
    assert.deepEqual(await calls(p, "search_everything"), [{ query: "budget", limit: 5 }]);
    await shot(p, "meetings-search-documents");
    assert.deepEqual(p.problems, []);
  });

  test("the window's first frame already shows the list: it is asked for first and no loading note comes before it", async () => {
    // Looked at on every frame until the list is there.
    const p = await page({ init: () => {
      window.__SAW_LOADING__ = false;
      const look = () => {
        for (const note of document.querySelectorAll(".loading"))
          if (getComputedStyle(note).visibility === "visible" && note.checkVisibility()) window.__SAW_LOADING__ = true;
        if (!document.querySelector(".meeting-row")) requestAnimationFrame(look);
      };
      requestAnimationFrame(look);
    } });
    await p.getByRole("link", { name: "Roadmap review" }).waitFor();
    assert.equal(await p.evaluate(() => window.__SAW_LOADING__), false);
    assert.equal(await p.evaluate(() => window.__CALLS__[0].cmd), "list_notes");
    assert.equal((await calls(p, "list_notes")).length, 1, "the early answer is the one drawn, not asked again");
  });

  test("the built page draws the pages and the meetings header before the script, in the kept theme; the script takes that frame over", async () => {
    const earlier = await page({ settings: { appearance: "dark" } });
    await earlier.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    await earlier.close();
    const p = await page({ keepStorage: true, settings: { appearance: "dark" }, scriptDelay: 1000 });
    // Before the script: only the list, which the page's head asks for.
    assert.deepEqual(await p.evaluate(() => window.__CALLS__.map((c) => c.cmd)), ["list_notes"]);
    assert.ok(await p.getByRole("link", { name: "To-dos" }).isVisible());
    assert.ok(await p.getByRole("heading", { name: "Meetings" }).isVisible());
    assert.equal(await p.evaluate(() => document.documentElement.dataset.theme), "dark");
    await shot(p, "meetings-first-frame");
    await p.getByRole("link", { name: "Roadmap review" }).waitFor();
    assert.equal((await calls(p, "list_notes")).length, 1, "the script took the head's call over");
    assert.equal(await p.locator(".frame").count(), 1, "one frame: the first render took the built one over");
    assert.equal(await p.locator(".sidebar a").count(), 7);
    assert.deepEqual(p.problems, []);
  });

  test("the built frame waits for the script on a first start, on another page and in the overlays", async () => {
    const cases = [{ why: "first start" }, { why: "another page", keepStorage: true, hash: "#/todos" },
      { why: "overlay", keepStorage: true, label: "voicebar" }];
    const kept = await page({ settings: { appearance: "light" } });
    await kept.waitForFunction(() => document.documentElement.dataset.theme === "light");
    await kept.close();
    for (const { why, ...opts } of cases) {
      const p = await page({ scriptDelay: 1000, ...opts });
      assert.equal(await p.evaluate(() => window.__CALLS__.some((c) => c.cmd !== "list_notes")), false, `${why}: no script yet`);
      assert.equal(await p.locator(".frame").isVisible(), false, why);
      await p.close();
    }
  });

  test("a page asked for as soon as the window is drawn is the one shown", async () => {
    // Moves on from inside the first render's change, before the page's effects have run.
    const p = await page({ init: () => {
      const moved = new MutationObserver(() => {
        if (!document.querySelector(".meeting-row")) return;
        moved.disconnect();
        location.hash = "#/todos";
      });
      moved.observe(document, { childList: true, subtree: true });
    } });
    await p.getByRole("list", { name: "To-dos" }).getByText("Send the release notes").waitFor();
    assert.equal(await p.getByRole("link", { name: "To-dos" }).getAttribute("aria-current"), "page");
  });

  test("no meetings and a refused listing each say so; coming back to the window reads the list again", async () => {
    const empty = await page({ recorded: { ...recorded, list_notes: { ok: [] } } });
    await empty.getByText("No meetings yet").waitFor();
    await empty.evaluate((notes) => { window.__RECORDED__.list_notes.ok = notes; window.dispatchEvent(new Event("focus")); }, recorded.list_notes.ok);
    await empty.getByRole("link", { name: "Roadmap review" }).waitFor();
    const refused = await page({ recorded: { ...recorded, list_notes: { err: "database is locked" } } });
    await refused.getByRole("alert").getByText("database is locked").waitFor();
    assert.deepEqual(refused.problems, [], "the refusal is shown, not left unhandled");
  });

  test("a meeting shows its outputs, speakers, transcript and answers; live lines and updates arrive", async () => {
    const p = await page({ hash: "#/meeting/7" });
    await p.getByRole("heading", { name: "Roadmap review" }).waitFor();
    for (const part of ["Summary", "Decisions", "Action items", "Open questions", "Highlights", "Importer"])
      await p.getByRole("region", { name: part }).waitFor();
    assert.match(await text(p, ".speakers"), /Dana[\s\S]*Me/);
    assert.deepEqual(await calls(p, "get_note"), [{ id: 7 }]);
    await shot(p, "meeting-notes");

    await p.getByRole("tab", { name: /Transcript/ }).click();
    await listening(p, "transcript_segment");
    await send(p, "transcript_segment", { id: 3, note_id: 7, stream: "system", start_ms: 9500, end_ms: 11000, text: "Great, ship it.", confidence: 0.9 });
    await send(p, "transcript_segment", { id: 4, note_id: 8, stream: "mic", start_ms: 0, end_ms: 1, text: "Another meeting's line", confidence: 0.9 });
    await p.getByText("Great, ship it.").waitFor();
    assert.equal(await p.getByText("Another meeting's line").count(), 0);
    await shot(p, "meeting-transcript");

    await p.evaluate(() => { window.__RECORDED__.get_note.ok.title = "Roadmap review (final)"; });
    await send(p, "note_updated", 7);
    await p.getByRole("heading", { name: "Roadmap review (final)" }).waitFor();

    await p.getByRole("tab", { name: "Answers" }).click();
    await p.getByText("On 22 December.").waitFor();
  });

  test("rename and export call their commands with the note; the title box takes the focus on every opening", async () => {
    const p = await page({ hash: "#/meeting/7" });
    // From the keyboard: Enter opens the title box, Esc drops it and the focus is back on Rename.
    const rename = p.getByRole("button", { name: "Rename" });
    await rename.focus();
    const focused = () => p.evaluate(() => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent);
    for (let opening = 1; opening <= 2; opening++) {
      await p.keyboard.press("Enter");
      await p.getByLabel("New title").waitFor();
      assert.equal(await focused(), "New title", `opening ${opening} put the focus in the box`);
      await p.keyboard.press("Escape");
      await p.getByLabel("New title").waitFor({ state: "detached" });
      assert.equal(await focused(), "Rename");
    }
    await p.keyboard.press("Enter");
    await p.getByLabel("New title").fill("Roadmap, December");
    await p.getByLabel("New title").press("Enter");
    await p.waitForFunction(() => document.activeElement?.textContent === "Rename");
    await p.getByRole("button", { name: "Export Markdown" }).click();
    await p.getByRole("status").getByText("Roadmap review.md").waitFor();
    assert.deepEqual(await calls(p, "rename_note"), [{ noteId: 7, title: "Roadmap, December" }]);
    assert.deepEqual(await calls(p, "export_note_markdown"), [{ noteId: 7 }]);
    // The native side refuses these for a note that no longer records.
    for (const name of ["Stop", "Bookmark", "Pause", "Mute"]) assert.equal(await p.getByRole("button", { name }).count(), 0, name);
  });

  test("sharing publishes the written notes without the private parts, under the chosen name", async () => {
    const p = await page({ hash: "#/meeting/7" });
    await p.getByRole("button", { name: "Share" }).click();
    const dialog = p.getByRole("dialog", { name: "Share notes" });
    await p.waitForFunction(() => document.querySelector(".dialog textarea")?.value.includes("## Summary"));
    assert.equal(await dialog.getByLabel("Notes").inputValue(), "# Roadmap review\n\n## Summary\n- Ship the importer.\n");
    await dialog.getByLabel("Name on the page").fill("  Dana  ");
    await shot(p, "meeting-share");
    await dialog.getByRole("button", { name: "Create link" }).click();
    await dialog.getByText("Link copied").waitFor();
    const [published] = await calls(p, "share_publish");
    assert.deepEqual(published.draft, { title: "Roadmap review", date: "2026-12-14", notes: "# Roadmap review\n\n## Summary\n- Ship the importer.\n", name: "Dana" });
    assert.equal(await p.evaluate(() => window.__SETTINGS__.shareName), "Dana");
    // The link is shown and went to the clipboard through the native side.
    assert.equal(await dialog.getByLabel("Link").inputValue(), "https://share.example/abc");
    assert.deepEqual(await calls(p, "copy_text"), [{ text: "https://share.example/abc" }]);
    await dialog.getByRole("button", { name: "Update link" }).waitFor();
    await shot(p, "meeting-share-link");

    await p.evaluate(() => { window.__RECORDED__.copy_text = { err: "another program holds the clipboard" }; });
    await dialog.getByRole("button", { name: "Update link" }).click();
    await dialog.getByText("Link created").waitFor();
    await p.evaluate(() => { window.__RECORDED__.copy_text = { ok: null }; });
    await dialog.getByRole("button", { name: "Update link" }).click();
    await dialog.getByText("Updated. The link is copied").waitFor();

    const cases = [
      [{ code: "signedOut" }, "Sign in again to share this meeting."],
      [{ code: "network" }, "Couldn't reach Tessaly. Check your connection and try again."],
      [{ error: "Note too long" }, "Note too long"],
      ["boom", "Couldn't share the notes. Try again."],
    ];
    for (const [err, shown] of cases) {
      await p.evaluate((err) => { window.__RECORDED__.share_publish = { err }; }, err);
      await dialog.getByRole("button", { name: "Update link" }).click();
      await dialog.getByText(shown).waitFor();
      assert.equal(await dialog.getByRole("button", { name: "Sign in" }).count(), err.code === "signedOut" ? 1 : 0, shown);
    }
  });

  test("the share dialog asks a signed-out user to sign in, offers the account's name, copies and mails the notes", async () => {
    const signedOut = await page({ hash: "#/meeting/7", recorded: { ...recorded, get_auth_state: { ok: JSON.stringify({ authenticated: false }) } } });
    await signedOut.getByRole("button", { name: "Share" }).click();
    const asked = signedOut.getByRole("dialog", { name: "Share notes" });
    await asked.getByText("Sign in to share this meeting.").waitFor();
    await asked.getByRole("button", { name: "Create link" }).click();
    assert.deepEqual(await calls(signedOut, "share_publish"), []);
    await asked.getByRole("button", { name: "Sign in" }).click();
    await asked.waitFor({ state: "detached" });
    await signedOut.waitForFunction(() => location.hash === "#/settings");

    const names = [
      [JSON.stringify({ authenticated: true, user: { email: "dana.r@example.com", name: "Dana Reyes" }, emailAccount: false }), "Dana Reyes"],
      [{ authenticated: true, user: { email: "dana.r@example.com", name: "Dana Reyes" }, emailAccount: true }, ""],
      [{ authenticated: true, user: { email: "dana.r@example.com", name: "Google_1234" }, emailAccount: false }, ""],
      [{ authenticated: true, user: { email: "dana.r@example.com", name: "Dana.R" }, emailAccount: false }, ""],
      [{ authenticated: true, user: { email: "dana.r@example.com", name: "dana@home" }, emailAccount: false }, ""],
    ];
    for (const [auth, offered] of names) {
      const p = await page({ hash: "#/meeting/7", recorded: { ...recorded, get_auth_state: { ok: auth } } });
      await p.getByRole("button", { name: "Share" }).click();
      const dialog = p.getByRole("dialog", { name: "Share notes" });
      await p.waitForFunction(() => document.querySelector(".dialog textarea")?.value.includes("## Summary"));
      if (offered) await p.waitForFunction((v) => document.querySelector(".dialog input")?.value === v, offered);
      assert.equal(await dialog.getByLabel("Name on the page").inputValue(), offered, JSON.stringify(auth));
      await p.close();
    }

    const p = await page({ hash: "#/meeting/7" });
    await p.getByRole("button", { name: "Share" }).click();
    const dialog = p.getByRole("dialog", { name: "Share notes" });
    await p.waitForFunction(() => document.querySelector(".dialog textarea")?.value.includes("## Summary"));
    await dialog.getByRole("button", { name: "Copy as rich text" }).click();
    await dialog.getByText("Notes copied").waitFor();
    const [rich] = await calls(p, "copy_rich");
    assert.match(rich.html, /<h1>Roadmap review<\/h1>/);
    assert.match(rich.text, /^Roadmap review\n/);
    await dialog.getByRole("button", { name: "Send by e-mail" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "open_url"));
    const [mail] = await calls(p, "open_url");
    assert.equal(mail.url, `mailto:?subject=Roadmap%20review&body=${encodeURIComponent("# Roadmap review\n\n## Summary\n- Ship the importer.\n")}`);

    const unread = await page({ hash: "#/meeting/7", recorded: { ...recorded, note_markdown: { err: "the note is gone" } } });
    await unread.getByRole("button", { name: "Share" }).click();
    await unread.getByRole("status").getByText("Could not read the notes: the note is gone").waitFor();
    assert.equal(await unread.getByRole("dialog", { name: "Share notes" }).count(), 0);
  });

  test("the share dialog works from the keyboard: it takes the focus, keeps Tab inside, and Esc hands the focus back", async () => {
    const p = await page({ hash: "#/meeting/7" });
    const opener = p.getByRole("button", { name: "Share" });
    await opener.focus();
    await p.keyboard.press("Enter");
    const dialog = p.getByRole("dialog", { name: "Share notes" });
    await dialog.waitFor();
    const inDialog = () => p.evaluate(() => !!document.activeElement?.closest(".dialog"));
    assert.equal(await inDialog(), true, "the focus moved into the dialog");
    for (let i = 0; i < 6; i++) {
      await p.keyboard.press("Tab");
      assert.equal(await inDialog(), true, `Tab ${i + 1} stayed in the dialog`);
    }
    await p.keyboard.press("Shift+Tab");
    assert.equal(await inDialog(), true);
    await p.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.equal(await p.evaluate(() => document.activeElement?.textContent), "Share");
  });

  test("a shared note says so, with its views", async () => {
    const p = await page({ hash: "#/meeting/7", recorded: { ...recorded, share_status: { ok: { url: "https://share.example/abc", views: 3 } } } });
    await p.getByText("Shared · 3 views").waitFor();
    await p.getByRole("button", { name: "Delete" }).click();
    await p.getByRole("dialog", { name: "Delete this meeting?" }).getByText(/This also removes its shared link\.$/).waitFor();
    await p.getByRole("button", { name: "Cancel" }).click();
    await p.getByRole("button", { name: "Share" }).click();
    await p.getByRole("button", { name: "Update link" }).waitFor();
    // Revoking asks in the app's own dialog, never the browser's.
    p.on("dialog", (d) => { p.problems.push(`browser dialog: ${d.message()}`); d.dismiss(); });
    await p.evaluate(() => { window.__RECORDED__.share_revoke = { ok: null }; });
    for (const answer of ["Cancel", "Revoke"]) {
      await p.getByRole("button", { name: "Revoke" }).click();
      const ask = p.getByRole("dialog", { name: "Revoke?" });
      await ask.waitFor();
      await ask.getByText("Anyone with the link loses access").waitFor();
      assert.equal(await p.evaluate(() => document.activeElement?.closest("[role=dialog]")?.getAttribute("aria-label")), "Revoke?");
      await ask.getByRole("button", { name: answer }).click();
      await ask.waitFor({ state: "detached" });
    }
    await p.getByText("Link revoked").waitFor();
    assert.deepEqual(await calls(p, "share_revoke"), [{ noteId: 7 }]);
    // The link is gone from the dialog; publishing again makes a new one.
    assert.equal(await p.getByLabel("Link", { exact: true }).count(), 0);
    await p.getByRole("button", { name: "Create link" }).waitFor();
    assert.deepEqual(p.problems, []);
  });

  test("a meeting that no longer exists, and text from the transcript, stay text", async () => {
    const gone = await page({ hash: "#/meeting/99", recorded: { ...recorded, get_note: { ok: null } } });
    await gone.getByText("This meeting no longer exists.").waitFor();
    const hostile = structuredClone(note7);
    hostile.segments[0].text = "<img src=x onerror=\"window.__owned=1\">";
    const p = await page({ hash: "#/meeting/7", recorded: { ...recorded, get_note: { ok: hostile } } });
    await p.getByRole("tab", { name: /Transcript/ }).click();
    await p.getByText("<img src=x").waitFor();
    assert.equal(await p.evaluate(() => window.__owned), undefined);
  });
});

describe("a finished, failed or planned meeting", () => {
  const withNote = (note, more = {}) => ({ hash: `#/meeting/${note.id}`, recorded: { ...structuredClone(recorded), get_note: { ok: structuredClone(note) }, ...more } });
  const buttons = (p) => p.locator(".page-head .actions button, .note-actions button").allInnerTexts();
  const inDialog = (p) => p.evaluate(() => !!document.activeElement?.closest("[role=dialog]"));

  test("the page offers only what the native side takes for the note's state", async () => {
    const cases = [
      ["ready", { has: ["Delete"], not: ["Stop", "Bookmark", "Try again"] }],
      ["failed", { has: ["Delete", "Try again"], not: ["Stop", "Bookmark"] }],
      ["processing", { has: ["Delete"], not: ["Stop", "Bookmark", "Try again"] }],
      ["recording", { has: ["Stop", "Bookmark"], not: ["Delete", "Try again"] }],
    ];
    for (const [status, { has, not }] of cases) {
      const p = await page(withNote({ ...note7, status }));
      await p.getByRole("heading", { name: "Roadmap review" }).waitFor();
      const shown = await buttons(p);
      for (const b of has) assert.ok(shown.includes(b), `${status}: ${b} is offered (${shown})`);
      for (const b of not) assert.ok(!shown.includes(b), `${status}: ${b} is not offered (${shown})`);
      await p.close();
    }
  });

  test("a finished note shows its length, bookmarks, speakers and answers; speakers are named and people added", async () => {
    const p = await page(withNote(note7));
    await p.getByRole("heading", { name: "Roadmap review" }).waitFor();
    assert.match(await text(p, ".meta"), /Dec 14, 2026, \d\d:30 · 45 min$/);
    assert.deepEqual(await p.getByRole("region", { name: "Bookmarks" }).getByRole("listitem").allInnerTexts(), ["1:05 Bookmark", "2:05 Budget"]);
    assert.deepEqual(await p.locator(".speakers .chip").allInnerTexts(), ["Dana", "Speaker 2", "Me"]);

    // The dialog takes the focus on every opening, not only the first.
    for (let opening = 1; opening <= 2; opening++) {
      await p.getByRole("button", { name: "Name speakers" }).click();
      await p.getByRole("dialog", { name: "Name speakers" }).waitFor();
      assert.equal(await inDialog(p), true, `opening ${opening}`);
      await p.keyboard.press("Escape");
      await p.getByRole("dialog").waitFor({ state: "detached" });
    }
    await p.getByRole("button", { name: "Name speakers" }).click();
    // A speaker is named from this meeting's people first, then every speaker name ever given.
    assert.deepEqual(await p.locator("#speaker-names option").evaluateAll((os) => os.map((o) => o.value)), ["Dana", "Me", "Priya"]);
    assert.deepEqual(await calls(p, "get_participants"), [{ noteId: 7 }]);
    await p.getByLabel("Speaker 2").fill("  Priya ");
    await p.evaluate(() => { window.__RECORDED__.get_note.ok.segments[2].name = "Priya"; });
    await p.getByRole("dialog").getByRole("button", { name: "Save" }).click();
    await p.locator(".speakers .chip", { hasText: "Priya" }).waitFor();
    assert.deepEqual(await calls(p, "rename_speakers"), [{ noteId: 7, names: [[2, "Priya"]] }], "only the changed speaker, trimmed");
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "get_participants").length === 2);

    await p.getByRole("button", { name: "Add people" }).click();
    assert.deepEqual(await p.locator("#known-people option").evaluateAll((os) => os.map((o) => o.value)), ["Dana", "Priya", "Tom"]);
    await p.getByLabel("Names, separated by commas").fill("Tom, Ana ,");
    await p.getByRole("button", { name: "Add", exact: true }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "add_note_people"));
    assert.deepEqual(await calls(p, "add_note_people"), [{ noteId: 7, names: ["Tom", "Ana"] }]);

    await p.getByRole("tab", { name: "Answers" }).click();
    await p.getByText("On 22 December.").waitFor();
    assert.equal(await text(p, ".answers"), "12:34 When do we ship?\nOn 22 December. · Migration plan.pdf, p. 3");
    assert.deepEqual(await calls(p, "list_answers"), [{ noteId: 7 }]);
    // A finished meeting is asked about; the catch-up belongs to a recording.
    const ask = p.getByRole("region", { name: "Ask about this meeting" });
    assert.equal(await ask.getByRole("button", { name: "What did I miss?" }).count(), 0);
    await ask.getByLabel("Question about this meeting").fill("Who sends the notes?");
    await ask.getByLabel("Question about this meeting").press("Enter");
    await ask.getByText("Dana sends the release notes on Friday.").waitFor();
    assert.deepEqual(await calls(p, "ask_note"), [{ noteId: 7, question: "Who sends the notes?" }]);
    assert.deepEqual(p.problems, []);
  });

  test("the speaker pass's numbers and suggested names reach the page; a suggestion is used in one click", async () => {
    // Before the pass the other side is one voice, "Them".
    const them = (l) => ({ ...l, speaker: null, name: null, suggestion: null });
    const p = await page(withNote({ ...note7, segments: note7.segments.map((l) => (l.stream === "mic" ? l : them(l))) }));
    await p.getByRole("tab", { name: /Transcript/ }).click();
    assert.deepEqual(await p.locator(".transcript .who").allInnerTexts(), ["Them", "You", "Them"]);
    assert.equal(await p.locator(".speakers .offer").count(), 0);

    // The pass numbered both voices, named one from the call and suggests a name for the other.
    await listening(p, "note_updated");
    await p.evaluate(() => {
      const lines = window.__RECORDED__.get_note.ok.segments;
      Object.assign(lines[0], { speaker: 1, name: "Dana", suggestion: "Tom" });
      Object.assign(lines[2], { speaker: 2, name: null, suggestion: "Priya" });
    });
    await send(p, "note_updated", 7);
    await p.locator(".speakers .offer").waitFor();
    assert.deepEqual(await p.locator(".transcript .who").allInnerTexts(), ["Dana", "You", "Speaker 2"]);
    // A named speaker is offered nothing.
    assert.deepEqual(await p.locator(".speakers .offer").allInnerTexts(), ["Speaker 2: Priya? Use"]);
    await shot(p, "meeting-speaker-suggestion");

    await p.evaluate(() => { window.__RECORDED__.get_note.ok.segments[2].name = "Priya"; });
    await p.getByRole("button", { name: "Use Priya for Speaker 2" }).click();
    await p.locator(".speakers .chip", { hasText: "Priya" }).waitFor();
    assert.deepEqual(await calls(p, "rename_speakers"), [{ noteId: 7, names: [[2, "Priya"]] }]);
    assert.equal(await p.locator(".speakers .offer").count(), 0);
    assert.deepEqual(await p.locator(".transcript .who").allInnerTexts(), ["Dana", "You", "Priya"]);
    assert.deepEqual(p.problems, []);
  });

  test("a transcript line is corrected and its suggestion added to the dictionary; the user's own notes are saved", async () => {
    const p = await page(withNote(note7));
    await p.getByRole("tab", { name: /Transcript/ }).click();
    assert.deepEqual(await p.locator(".transcript .who").allInnerTexts(), ["Dana", "You", "Speaker 2"]);
    await p.getByRole("button", { name: "Edit line at 0:09" }).click();
    assert.equal(await p.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Line text");
    await p.getByLabel("Line text").fill("I can review the migration. ");
    await p.getByLabel("Line text").press("Enter");
    await p.getByText("Add “migraton -> migration” to your dictionary?").waitFor();
    assert.deepEqual(await calls(p, "edit_transcript_line"), [{ id: 6, text: "I can review the migration." }]);
    await p.getByRole("button", { name: "Add", exact: true }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "add_dictionary_word"));
    assert.deepEqual(await calls(p, "add_dictionary_word"), [{ word: "migraton -> migration", noteId: 7 }]);

    await p.getByRole("tab", { name: "My notes" }).click();
    await p.getByLabel("My notes").fill("Ask Dana about the budget.");
    await p.getByRole("status").getByText("Saved", { exact: true }).waitFor();
    assert.deepEqual(await calls(p, "save_note_thoughts"), [{ noteId: 7, text: "Ask Dana about the budget." }]);
  });

  test("a failed, queued or kept-as-heard note offers the retry that fits it, and a refusal is shown", async () => {
    const cases = [
      [{ status: "failed" }, "Couldn't write the notes", "Try again", "finalize_note", { noteId: 8 }, null],
      [{ status: "queued" }, "Waiting for the cloud", "Try again", "process_queued_notes", {},
        "Kept as heard for now: the notes are written with the cloud, which can't be reached or needs you to sign in."],
      [{ status: "ready", cleanup_mode: "local_only" }, null, "Write notes with Cloud", "write_notes_with_cloud", { noteId: 8 },
        "Kept as heard: this meeting was recorded with the cloud off, so it has no written notes."],
    ];
    for (const [fields, words, label, cmd, args, why] of cases) {
      const p = await page(withNote({ ...failedNote, ...fields }));
      await p.getByRole("heading", { name: "Vendor call" }).waitFor();
      // A note without written notes says why.
      if (why) await p.getByRole("status").getByText(why, { exact: false }).waitFor();
      const meta = await text(p, ".meta");
      assert.ok(meta.includes("4 sec") && !meta.includes("0 min"), meta);
      if (words) assert.ok(meta.endsWith(words), meta);
      assert.ok(!meta.includes(fields.status === "ready" ? "ready" : fields.status), `${meta}: no stored word`);
      await p.getByRole("button", { name: label }).click();
      await p.waitForFunction((c) => window.__CALLS__.some((x) => x.cmd === c), cmd);
      assert.deepEqual(await calls(p, cmd), [args]);
      await p.evaluate((c) => { window.__RECORDED__[c] = { err: "No internet connection. Try again when you're connected." }; }, cmd);
      await p.getByRole("button", { name: label }).click();
      await p.getByRole("alert").getByText("No internet connection").waitFor();
      await p.close();
    }
  });

  test("delete asks in the app's own dialog, which takes the focus each time, and keeps the to-dos unless told", async () => {
    const p = await page(withNote(note7));
    p.on("dialog", (d) => { p.problems.push(`browser dialog: ${d.message()}`); d.dismiss(); });
    const remove = p.getByRole("button", { name: "Delete" });
    for (let opening = 1; opening <= 2; opening++) {
      await remove.click();
      await p.getByRole("dialog", { name: "Delete this meeting?" }).waitFor();
      assert.equal(await p.evaluate(() => document.activeElement?.textContent), "Cancel", `opening ${opening}: the safe choice has the focus`);
      if (opening === 1) await p.keyboard.press("Escape"); else await p.getByRole("button", { name: "Cancel" }).click();
      await p.getByRole("dialog").waitFor({ state: "detached" });
      assert.equal(await p.evaluate(() => document.activeElement?.textContent), "Delete", "the focus is back on Delete");
    }
    assert.deepEqual(await calls(p, "delete_note"), []);
    await remove.click();
    await p.getByLabel("Delete its to-dos too").check();
    await shot(p, "meeting-delete-confirm");
    await p.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
    await p.waitForURL(/#\/meetings$/);
    assert.deepEqual(await calls(p, "delete_note"), [{ noteId: 7, keepTodos: false }]);
    assert.deepEqual(p.problems, []);
  });

  test("a planned note is made, timed, given documents and started", async () => {
    const p = await page({ recorded: { ...structuredClone(recorded), get_note: { ok: structuredClone(plannedNote) } } });
    await p.getByRole("button", { name: "Plan a meeting" }).click();
    assert.equal(await inDialog(p), true);
    await p.getByLabel("Title").fill(" Board prep ");
    await p.getByRole("button", { name: "Plan", exact: true }).click();
    await p.waitForURL(/#\/meeting\/10$/);
    assert.deepEqual(await calls(p, "prepare_note"), [{ title: "Board prep" }]);
    const region = p.getByRole("region", { name: "Planned meeting" });
    await region.getByText(/^Planned for Dec 21, 2026/).waitFor();
    const shown = await buttons(p);
    for (const b of ["Stop", "Bookmark", "Share"]) assert.ok(!shown.includes(b), `${b} on a planned note (${shown})`);

    await region.getByLabel("Time").fill("2026-12-22T09:15");
    await region.getByRole("button", { name: "Set time" }).click();
    await region.getByRole("button", { name: "Clear time" }).click();
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "set_planned_at").length === 2);
    assert.deepEqual(await calls(p, "set_planned_at"), [{ noteId: 10, plannedAt: new Date(2026, 11, 22, 9, 15).getTime() }, { noteId: 10 }]);

    const doc = region.getByLabel("Migration plan.pdf");
    assert.equal(await doc.isChecked(), true, "the chosen document is ticked");
    await doc.uncheck();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "set_answer_docs"));
    assert.deepEqual(await calls(p, "set_answer_docs"), [{ noteId: 10, docIds: [] }]);

    await region.getByRole("button", { name: "Start notes" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "start_notes_recording"));
    assert.deepEqual(await calls(p, "start_notes_recording"), [{ localOnly: false, noteId: 10 }]);
    assert.deepEqual(p.problems, []);
  });

  test("Export Markdown is offered only for a note with written notes; the others say why", async () => {
    for (const [name, note] of [["kept as heard", { ...note7, status: "queued", notes: null }], ["failed", failedNote], ["planned", plannedNote]]) {
      const p = await page(withNote(note));
      await p.getByRole("heading", { name: note.title }).waitFor();
      const button = p.getByRole("button", { name: "Export Markdown" });
      assert.equal(await button.isDisabled(), true, name);
      assert.equal(await button.getAttribute("aria-describedby"), "no-export", name);
      await p.getByText("Nothing to export yet: this meeting has no written notes.").waitFor();
      assert.deepEqual(await calls(p, "export_note_markdown"), [], name);
      await p.close();
    }
    const p = await page(withNote(note7));
    await p.getByRole("heading", { name: note7.title }).waitFor();
    assert.equal(await p.getByRole("button", { name: "Export Markdown" }).isDisabled(), false);
    assert.equal(await p.getByText("Nothing to export yet").count(), 0);
  });

  test("a ready meeting that caught nothing goes back to planned", async () => {
    const p = await page(withNote({ ...note7, segments: [], notes: null }));
    await p.getByRole("button", { name: "Back to planned" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "back_to_prepared"));
    assert.deepEqual(await calls(p, "back_to_prepared"), [{ noteId: 7 }]);
    const kept = await page(withNote(note7));
    await kept.getByRole("heading", { name: "Roadmap review" }).waitFor();
    assert.equal(await kept.getByRole("button", { name: "Back to planned" }).count(), 0, "not for a note with a transcript");
  });

  test("screenshots: finished, failed, planned and the confirmation, light and dark, small and large", async () => {
    for (const appearance of ["light", "dark"])
      for (const viewport of [{ width: 800, height: 600 }, { width: 1440, height: 900 }])
        for (const [name, note] of [["finished", note7], ["failed", failedNote], ["planned", plannedNote]]) {
          const p = await page({ ...withNote(note), settings: { ...settings, appearance }, viewport });
          await p.waitForFunction((t) => document.documentElement.dataset.theme === t, appearance);
          await p.getByRole("heading", { name: note.title }).waitFor();
          await shot(p, `meeting-${name}-${appearance}-${viewport.width}`);
          if (name === "finished") {
            await p.getByRole("button", { name: "Delete" }).click();
            await p.getByRole("dialog").waitFor();
            await shot(p, `meeting-confirm-${appearance}-${viewport.width}`);
          }
          assert.deepEqual(p.problems, [], `${name} ${appearance} ${viewport.width}`);
          await p.close();
        }
  });
});

describe("to-dos", () => {
  test("ticking, adding and accepting call the commands; a changed list arrives by event", async () => {
    const p = await page({ hash: "#/todos" });
    const list = p.getByRole("list", { name: "To-dos" });
    await list.getByText("Send the release notes").waitFor();
    await shot(p, "todos");
    await p.evaluate(() => { window.__RECORDED__.list_todos.ok[0].status = "done"; });
    await p.getByLabel("Done: Send the release notes").click();
    await list.getByText("Send the release notes").waitFor({ state: "hidden" });
    assert.deepEqual(await calls(p, "set_todo_status"), [{ id: 11, status: "done" }]);
    await p.getByLabel("New to-do").fill("Call the printer");
    await p.getByLabel("New to-do").press("Enter");
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "add_todo"));
    assert.deepEqual(await calls(p, "add_todo"), [{ text: "Call the printer" }]);

    await listening(p, "todos-changed");
    await p.evaluate(() => { window.__RECORDED__.list_todos.ok[1].text = "Book the big room"; });
    await send(p, "todos-changed", 11);
    await list.getByText("Book the big room").waitFor();
  });

  test("a suggestion row shows the to-do it is about, and Accept does what its button says to that one only", async () => {
    const p = await page({ hash: "#/todos" });
    const done = p.getByRole("listitem", { name: "Done already?: Book the offsite room" });
    await done.waitFor();
    assert.match(await done.innerText(), /Dana said the room is booked\.[\s\S]*from Roadmap review/);
    // The suggestion about a to-do the list does not hold is not offered at all.
    assert.equal(await p.getByText("Said to be sent.").count(), 0);
    assert.equal(await p.locator(".suggestion").count(), 3);
    // A focus pick can only be dismissed.
    const focus = p.getByRole("region", { name: "Focus today" }).getByRole("listitem", { name: "Focus: Send the release notes" });
    assert.deepEqual(await focus.getByRole("button").allInnerTexts(), ["Dismiss"]);
    await p.getByRole("listitem", { name: "Due date heard: Book the offsite room" }).getByRole("button", { name: "Set due Dec 18, 2026" }).waitFor();
    await shot(p, "todos-suggestions");
    await done.getByRole("button", { name: "Mark done" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "accept_todo_suggestion"));
    // The suggestion's own id (11), never the id of the to-do that shares the number.
    assert.deepEqual(await calls(p, "accept_todo_suggestion"), [{ id: 11 }]);
    assert.deepEqual(await calls(p, "set_todo_status"), []);
    await focus.getByRole("button", { name: "Dismiss" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "dismiss_todo_suggestion"));
    assert.deepEqual(await calls(p, "dismiss_todo_suggestion"), [{ id: 24 }]);
    assert.deepEqual(p.problems, []);
  });

  test("the focus picks show with their reasons; Refresh asks again and the new picks arrive by event", async () => {
    const p = await page({ hash: "#/todos" });
    const region = p.getByRole("region", { name: "Focus today" });
    const pick = region.getByRole("listitem", { name: "Focus: Send the release notes" });
    await pick.waitFor();
    assert.match(await pick.innerText(), /Send the release notes[\s\S]*Due soonest\./);
    // The done and due suggestions stay in their own list, the focus pick is not repeated there.
    assert.equal(await p.getByRole("region", { name: "Suggested changes" }).getByText("Due soonest.").count(), 0);
    await shot(p, "todos-focus");

    await listening(p, "todo_suggestions_changed");
    await p.evaluate(() => {
      const s = window.__RECORDED__.list_todo_suggestions.ok;
      s.splice(s.findIndex((x) => x.kind === "focus"), 1,
        { ...s[0], id: 31, todo_id: 12, kind: "focus", reason: "Dana waits on it.", source_note_id: null, source_note_title: null },
        { ...s[0], id: 32, todo_id: 11, kind: "focus", reason: "Due tomorrow.", source_note_id: null, source_note_title: null });
    });
    await region.getByRole("button", { name: "Refresh" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "refresh_todo_focus"));
    assert.deepEqual(await calls(p, "refresh_todo_focus"), [{}]);
    await send(p, "todo_suggestions_changed", null);
    await region.getByText("Dana waits on it.").waitFor();
    assert.deepEqual(await region.getByRole("listitem").allInnerTexts().then((t) => t.map((x) => x.split("\n")[0])),
      ["Book the offsite room", "Send the release notes"]);
    await shot(p, "todos-focus-refreshed");

    // A refusal is shown in the list's own words; the picks stay.
    await p.evaluate(() => { window.__RECORDED__.refresh_todo_focus = { err: { kind: "offline", message: "offline" } }; });
    await region.getByRole("button", { name: "Refresh" }).click();
    await region.getByText("No internet connection. Refresh again when you're connected.").waitFor();
    assert.equal(await region.getByRole("listitem").count(), 2);
    assert.deepEqual(p.problems, []);
  });

  test("due dates read as dates; edits, reordering, the bulk forms and undoing a tick call their commands", async () => {
    const p = await page({ hash: "#/todos" });
    const row = p.getByRole("list", { name: "To-dos" }).getByRole("listitem").filter({ hasText: "Send the release notes" });
    await row.waitFor();
    assert.match(await row.innerText(), /Dana · Due Dec 20, 2026 · Roadmap review/);

    await p.getByRole("button", { name: "Edit: Send the release notes" }).click();
    const form = p.getByRole("form", { name: "Edit Send the release notes" });
    await form.getByLabel("Text").fill("Send the final release notes");
    await form.getByLabel("Owner").fill("Sam");
    await form.getByLabel("Due date").fill("2026-12-22");
    await form.getByRole("button", { name: "Save" }).click();
    await form.waitFor({ state: "hidden" });
    assert.deepEqual(await calls(p, "edit_todo"), [{ id: 11, text: "Send the final release notes" }]);
    assert.deepEqual(await calls(p, "set_todo_owner"), [{ id: 11, owner: "Sam" }]);
    assert.deepEqual(await calls(p, "set_todo_due"), [{ id: 11, due: "2026-12-22" }]);

    await p.getByRole("button", { name: "Move down: Send the release notes" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "move_todo"));
    assert.deepEqual(await calls(p, "move_todo"), [{ id: 11, position: 3 }]);

    await p.getByRole("button", { name: "Select" }).click();
    await p.getByLabel("Select: Send the release notes").check();
    await p.getByLabel("Select: Book the offsite room").check();
    const bulk = p.getByRole("group", { name: "Selected to-dos" });
    await bulk.getByLabel("Due date for the selected").fill("2026-12-31");
    await bulk.getByRole("button", { name: "Set due" }).click();
    await bulk.waitFor({ state: "hidden" });
    assert.deepEqual(await calls(p, "set_todos_due"), [{ changes: [[11, "2026-12-31"], [12, "2026-12-31"]] }]);
    await p.getByRole("button", { name: "Select" }).click();
    await p.getByLabel("Select: Book the offsite room").check();
    await p.getByRole("group", { name: "Selected to-dos" }).getByRole("button", { name: "Mark done" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "set_todos_status"));
    assert.deepEqual(await calls(p, "set_todos_status"), [{ changes: [[12, "done"]] }]);

    // Ticked, then taken back from the notice.
    await p.evaluate(() => { window.__RECORDED__.list_todos.ok[0].status = "done"; });
    await p.getByLabel("Done: Send the release notes").click();
    const undo = p.getByRole("status").getByRole("button", { name: "Undo" });
    await undo.waitFor();
    await p.evaluate(() => { window.__RECORDED__.list_todos.ok[0].status = "open"; });
    await undo.click();
    await p.getByLabel("Done: Send the release notes").waitFor();
    assert.deepEqual(await calls(p, "set_todo_status"), [{ id: 11, status: "done" }, { id: 11, status: "open" }]);
    assert.deepEqual(p.problems, []);
  });

  test("a to-do's history lists its changes in words, read again after the page changes it", async () => {
    const p = await page({ hash: "#/todos" });
    await p.getByRole("button", { name: "History: Send the release notes" }).click();
    const history = p.getByRole("list", { name: "History: Send the release notes" });
    await history.getByText("Added from a meeting").waitFor();
    assert.deepEqual(await calls(p, "list_todo_events"), [{ id: 11 }]);
    assert.deepEqual((await history.locator("li").allInnerTexts()).map((t) => t.replace(/^\w{3} \d+, \d{4}, \d\d:\d\d /, "")), [
      "Added from a meeting",
      "Text changed from “Send notes” to “Send the release notes”",
      "Due date set to Dec 20, 2026",
      "Suggestion dismissed: Due soonest.",
    ]);
    await shot(p, "todos-history");
    // A change made on the page shows in the open history.
    await p.evaluate(() => {
      window.__RECORDED__.list_todos.ok[0].owner = "Sam";
      window.__RECORDED__.list_todo_events.ok.push({ at: 1765722000000, actor: "me", kind: "owner", detail: { from: "Dana", to: "Sam" } });
    });
    await p.getByRole("button", { name: "Edit: Send the release notes" }).click();
    await p.getByRole("form", { name: "Edit Send the release notes" }).getByLabel("Owner").fill("Sam");
    await p.getByRole("form", { name: "Edit Send the release notes" }).getByRole("button", { name: "Save" }).click();
    await p.getByRole("list", { name: "History: Send the release notes" }).getByText("Owner changed from Dana to Sam").waitFor();
    await p.getByRole("button", { name: "History: Book the offsite room" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "list_todo_events" && c.args.id === 12));
    assert.deepEqual(p.problems, []);
  });

  test("a refused tick shows the reason and the box stays as the store has it", async () => {
    const p = await page({ hash: "#/todos", recorded: { ...recorded, set_todo_status: { err: "to-do 11 not found" } } });
    await p.getByLabel("Done: Send the release notes").click();
    await p.getByRole("alert").getByText("to-do 11 not found").waitFor();
    assert.equal(await p.getByLabel("Done: Send the release notes").isChecked(), false);
  });
});

describe("other pages", () => {
  test("a project opens with its meetings and documents; it is renamed, briefed and given meetings", async () => {
    const p = await page({ hash: "#/projects" });
    await p.getByRole("link", { name: "Importer" }).click();
    await p.waitForURL(/#\/projects\/3$/);
    const meetings = p.getByRole("region", { name: "Project meetings" });
    await meetings.getByRole("link", { name: "Roadmap review" }).waitFor();
    // kb_list names document 2; the brief is the project's.
    await p.getByRole("region", { name: "Project documents" }).getByText("Migration plan.pdf").waitFor();
    await p.getByRole("region", { name: "Brief" }).getByText("The document importer").waitFor();
    await shot(p, "project");

    await p.getByRole("button", { name: "Rename" }).click();
    await p.getByLabel("Project name").fill("Importer v2");
    await p.getByLabel("Project name").press("Enter");
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "rename_project"));
    assert.deepEqual(await calls(p, "rename_project"), [{ id: 3, name: "Importer v2" }]);

    await p.getByRole("button", { name: "Edit brief" }).click();
    await p.getByLabel("Project brief").fill("Reads PDFs and notes");
    await p.getByRole("button", { name: "Save brief" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "set_project_brief"));
    assert.deepEqual(await calls(p, "set_project_brief"), [{ id: 3, brief: "Reads PDFs and notes" }]);

    // Adding keeps the meeting's other projects (it is in project 1 already).
    await meetings.getByRole("combobox", { name: "Meeting to add" }).fill("hiring");
    await meetings.getByRole("option", { name: /Hiring sync/ }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "set_note_projects"));
    assert.deepEqual(await calls(p, "note_projects"), [{ noteId: 5 }]);
    assert.deepEqual(await calls(p, "set_note_projects"), [{ noteId: 5, projectIds: [1, 3] }]);
    await p.evaluate(() => { window.__RECORDED__.note_projects = { ok: [3] }; });
    await meetings.getByRole("button", { name: "Take out: Roadmap review" }).click();
    await p.getByRole("dialog", { name: "Take “Roadmap review” out of this project?" }).getByRole("button", { name: "Take out" }).click();
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "set_note_projects").length === 2);
    assert.deepEqual((await calls(p, "set_note_projects"))[1], { noteId: 7, projectIds: [] });

    await p.getByRole("region", { name: "Project documents" }).getByRole("button", { name: "Remove" }).click();
    await p.getByRole("dialog", { name: /out of this project\?$/ }).getByRole("button", { name: "Take out" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "remove_project_document"));
    assert.deepEqual(await calls(p, "remove_project_document"), [{ projectId: 3, docId: 2 }]);
    assert.deepEqual(p.problems, []);
  });

  test("a project's search asks for its own documents and meetings and shows the hits as Knowledge does", async () => {
    const mine = structuredClone(recorded);
    mine.kb_search.ok.push({ id: 41, source: "Roadmap review", text: "we ship the importer in March", section: null, page: null, score: 0.6, noteId: 7, startMs: 65000 });
    const p = await page({ hash: "#/projects/3", recorded: mine });
    const region = p.getByRole("region", { name: "Search this project" });
    await region.getByRole("searchbox", { name: "Search this project" }).fill("  importer ");
    await region.getByRole("searchbox", { name: "Search this project" }).press("Enter");
    const results = region.getByRole("list", { name: "Knowledge results" });
    await results.getByText("the importer reads PDF files").waitFor();
    await results.getByText("Scope · page 2").waitFor();
    assert.equal(await results.getByRole("link", { name: "Roadmap review" }).getAttribute("href"), "#/meeting/7");
    assert.deepEqual(await calls(p, "kb_search"), [{ query: "importer", k: 10, projectId: 3 }]);
    await shot(p, "project-search");

    const gone = structuredClone(recorded);
    gone.kb_search = { err: "That project no longer exists." };
    const q = await page({ hash: "#/projects/3", recorded: gone });
    await q.getByRole("searchbox", { name: "Search this project" }).fill("importer");
    await q.getByRole("button", { name: "Search" }).click();
    await q.getByRole("alert").getByText("That project no longer exists.").waitFor();
    assert.equal(await q.getByRole("list", { name: "Knowledge results" }).count(), 0);
    assert.deepEqual(p.problems, []);
  });

  test("a project is given a document from Knowledge; a refusal is shown and nothing is offered without documents", async () => {
    const more = structuredClone(recorded);
    more.kb_list.ok.push({ id: 5, name: "Budget.xlsx", status: "ready", error: null, addedAt: 1766833200000, passages: 3 });
    const p = await page({ hash: "#/projects/3", recorded: more });
    const docs = p.getByRole("region", { name: "Project documents" });
    await docs.getByText("Migration plan.pdf").waitFor();
    // Only imported documents that are not in the project yet.
    assert.deepEqual(await docs.getByLabel("Document to add").locator("option").allInnerTexts(), ["Choose a document…", "Budget.xlsx"]);
    await docs.getByLabel("Document to add").selectOption("5");
    await shot(p, "project-documents");
    await p.evaluate(() => { window.__RECORDED__.project_documents.ok.push(5); });
    await docs.getByRole("button", { name: "Add document" }).click();
    await docs.getByText("Budget.xlsx", { exact: true }).waitFor();
    assert.deepEqual(await calls(p, "add_project_document"), [{ projectId: 3, docId: 5 }]);
    assert.equal(await docs.getByLabel("Document to add").count(), 0, "nothing left to add");
    assert.equal(await docs.getByText("can be added here").count(), 0);

    const gone = structuredClone(more);
    gone.add_project_document = { err: "That document is no longer in Knowledge." };
    const q = await page({ hash: "#/projects/3", recorded: gone });
    await q.getByLabel("Document to add").selectOption("5");
    await q.getByRole("button", { name: "Add document" }).click();
    await q.getByRole("alert").getByText("That document is no longer in Knowledge.").waitFor();

    const none = await page({ hash: "#/projects/3", recorded: { ...structuredClone(recorded), kb_list: { err: "command kb_list needs a state that is not registered" } } });
    await none.getByRole("region", { name: "Project documents" }).getByText("Documents imported in Knowledge can be added here.").waitFor();
    assert.equal(await none.getByLabel("Document to add").count(), 0);
    assert.deepEqual(p.problems, []);
  });

  test("projects, dictation history, knowledge base and answers render and act", async () => {
    const p = await page({ hash: "#/projects" });
    await p.getByText("The document importer").waitFor();
    await shot(p, "projects");
    await p.getByLabel("New project name").fill("Offsite");
    await p.getByRole("button", { name: "Create" }).click();
    await p.getByRole("button", { name: "Archive" }).click();
    assert.deepEqual(await calls(p, "create_project"), [{ name: "Offsite" }]);
    assert.deepEqual(await calls(p, "archive_project"), [{ id: 3 }]);
    // Deleting asks in the app's own dialog first; Cancel leaves the project.
    await p.getByRole("button", { name: "Delete" }).click();
    const ask = p.getByRole("dialog", { name: "Delete the project “Importer”?" });
    await ask.getByRole("button", { name: "Cancel" }).click();
    await ask.waitFor({ state: "hidden" });
    await p.getByRole("button", { name: "Delete" }).click();
    assert.ok(await ask.getByRole("button", { name: "Cancel" }).evaluate((b) => b === document.activeElement),
      "the dialog takes the focus each time it opens, on the safe choice");
    await ask.getByRole("button", { name: "Delete project" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "delete_project"));
    assert.deepEqual(await calls(p, "delete_project"), [{ id: 3 }]);

    await p.goto(p.url().replace(/#.*/, "#/history"));
    await p.getByText("Thanks, I will send it tomorrow.").waitFor();
    await p.getByText("1520").waitFor();
    await p.getByText("43 min").waitFor();
    await p.getByText("thunderbird · ", { exact: false }).waitFor();
    await shot(p, "history");
    await p.getByRole("button", { name: "Copy" }).click();
    await p.getByRole("button", { name: "Copied" }).waitFor();
    assert.deepEqual(await calls(p, "copy_text"), [{ text: "Thanks, I will send it tomorrow." }]);
    await p.getByRole("button", { name: "Delete: Thanks" }).click();
    const sure = p.getByRole("dialog", { name: "Delete this dictation?" });
    await sure.press("Escape");
    await sure.waitFor({ state: "hidden" });
    assert.deepEqual(await calls(p, "delete_dictation"), []);
    await p.getByRole("button", { name: "Delete: Thanks" }).click();
    await sure.getByRole("button", { name: "Delete" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "delete_dictation"));
    assert.deepEqual(await calls(p, "delete_dictation"), [{ id: 31 }]);
    await p.getByLabel("Search dictations").fill("send");
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "list_dictation_history" && c.args.search === "send"));
    const listed = await calls(p, "list_dictation_history");
    assert.deepEqual(listed.at(-1), { search: "send", offset: 0, limit: 50 });

    await p.goto(p.url().replace(/#.*/, "#/knowledge"));
    await p.getByText("Migration plan.pdf").waitFor();
    await p.getByRole("status").getByText("Importing 1 document…").waitFor();
    await p.getByRole("alert").getByText("The PDF has no text.").waitFor();
    await p.getByText("Ready · 14 passages", { exact: false }).waitFor();
    assert.equal(await p.getByRole("button", { name: "Archive" }).count(), 1, "only a ready document is archived");
    await shot(p, "knowledge");
    await p.getByRole("button", { name: "Archive" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "kb_archive"));
    assert.deepEqual(await calls(p, "kb_archive"), [{ id: 2 }]);
    await p.getByRole("button", { name: "Import documents" }).click();
    await p.getByRole("alert").getByText("big.pdf is over 10 MB, so it wasn't added. Split it or save a smaller copy.").waitFor();
    assert.deepEqual(await calls(p, "kb_import"), [{ paths: ["/root/Documents/notes.md", "/root/Documents/plan.pdf"] }]);
    const listings = (await calls(p, "kb_list")).length;
    await listening(p, "knowledge-changed");
    await send(p, "knowledge-changed", 3);
    await p.waitForFunction((n) => window.__CALLS__.filter((c) => c.cmd === "kb_list").length > n, listings);
    // Files dropped on the window come from the shell with their paths and are imported.
    await listening(p, "files-dropped");
    await send(p, "files-dropped", { paths: ["/root/Desktop/Report.PDF", "/root/Desktop/notes.markdown"] });
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "kb_import").length === 2);
    assert.deepEqual((await calls(p, "kb_import")).at(-1), { paths: ["/root/Desktop/Report.PDF", "/root/Desktop/notes.markdown"] });
    await send(p, "files-dropped", { paths: "not a list" });
    await p.getByLabel("Search the knowledge base").fill("importer");
    await p.getByLabel("Search the knowledge base").press("Enter");
    await p.getByText("the importer reads PDF files").waitFor();
    await p.getByText("Scope · page 2").waitFor();
    assert.deepEqual(await calls(p, "kb_search"), [{ query: "importer", k: 10 }]);
    assert.equal((await calls(p, "kb_import")).length, 2, "a drop without paths imports nothing");

    await p.goto(p.url().replace(/#.*/, "#/answers"));
    await p.getByLabel("Question").fill("When do we ship?");
    await p.getByLabel("Question").press("Enter");
    // A refusal reads as the program's own words, not by a command's name.
    const refused = p.getByRole("alert").getByText("None of your meetings or documents mention that.");
    await refused.waitFor();
    assert.doesNotMatch(await refused.innerText(), /ask_meetings_question/);
    await shot(p, "answers");
  });

  test("the Answers page asks across meetings and documents and shows the sources: a meeting's linked at its time, a document's with its page; refusals as they come", async () => {
    const p = await page({ hash: "#/answers", recorded: { ...structuredClone(recorded), ask_meetings_question: { ok: { answer: "We ship on 22 December.",
      sources: [
        { id: 17, source: "Planning", text: "ship on the 22nd", section: null, page: null, score: 0.8, noteId: 7, startMs: 3_725_000 },
        { id: 23, source: "Scope.pdf", text: "the release date", section: "Dates", page: 2, score: 0.5, noteId: null, startMs: null },
        { id: 31, source: "Roadmap.md", text: "later", section: null, page: null, score: 0.4, noteId: null, startMs: null },
      ] } } } });
    await p.getByLabel("Question").fill("  When do we ship?  ");
    await p.getByLabel("Question").press("Enter");
    await p.getByText("We ship on 22 December.").waitFor();
    assert.deepEqual(await calls(p, "ask_meetings_question"), [{ question: "When do we ship?" }]);
    const sources = p.getByRole("list", { name: "Sources" });
    assert.equal(await sources.getByRole("link", { name: "Planning 62:05" }).getAttribute("href"), "#/meeting/7");
    await sources.getByText("Scope.pdf, p. 2").waitFor();
    assert.equal(await sources.getByRole("link").count(), 1, "documents are no links");
    await sources.getByText("Roadmap.md").waitFor();
    await shot(p, "answers-across-meetings");
    for (const text of ["None of your meetings or documents mention that.", "No internet connection, so no answer this time.", "Cloud is disabled"]) {
      await p.evaluate((err) => { window.__RECORDED__.ask_meetings_question = { err }; }, text);
      await p.getByLabel("Question").fill("Who reviews it?");
      await p.getByLabel("Question").press("Enter");
      await p.getByRole("alert").getByText(text).waitFor();
    }
    // The earlier answer stays beside the refusal.
    await p.getByText("We ship on 22 December.").waitFor();
    await sources.getByRole("link", { name: "Planning 62:05" }).click();
    await p.waitForURL(/#\/meeting\/7$/);
    assert.deepEqual(p.problems, []);
  });

  test("the Knowledge page says while meetings are being indexed and asks again until that ends", async () => {
    const p = await page({ hash: "#/knowledge", recorded: { ...structuredClone(recorded), kb_indexing: { ok: true } } });
    const indexing = p.getByRole("status").getByText("Indexing meetings…");
    await indexing.waitFor();
    await shot(p, "knowledge-indexing");
    await p.evaluate(() => { window.__RECORDED__.kb_indexing = { ok: false }; });
    await indexing.waitFor({ state: "hidden" });
    assert.ok((await calls(p, "kb_indexing")).length >= 2);
    assert.deepEqual(p.problems, []);
  });

  test("Alt and a digit move between the pages", async () => {
    const p = await page();
    await p.getByRole("link", { name: "Roadmap review" }).waitFor();
    await p.keyboard.press("Alt+2");
    await p.getByRole("heading", { name: "To-dos" }).waitFor();
    await p.keyboard.press("Alt+7");
    await p.getByRole("heading", { name: "Settings" }).waitFor();
  });
});

describe("settings", () => {
  test("the sidebar stays in view while a long page scrolls", async () => {
    const p = await page({ hash: "#/settings", viewport: { width: 800, height: 600 } });
    await p.getByLabel("Keep recorded audio").waitFor();
    await p.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    assert.ok(await p.evaluate(() => window.scrollY) > 300, "the settings page is longer than the window");
    const nav = await p.getByRole("navigation", { name: "Pages" }).boundingBox();
    assert.equal(nav?.y, 0);
    assert.equal(nav?.height, 600);
    await p.getByRole("link", { name: "To-dos" }).click();
    await p.waitForURL(/#\/todos$/);
  });

  test("each key shows the stored value or its default; a change writes the key and tells the native side", async () => {
    const store = { ...settings };
    const p = await page({ hash: "#/settings", settings: store });
    await p.getByLabel("Keep recorded audio").waitFor();
    assert.equal(await p.getByLabel("Show in the taskbar").isChecked(), true);
    assert.equal(await p.getByLabel("Always show the voice bar").isChecked(), true, "the default when missing");
    // The switch says how long: recordings older than a week go whatever it says.
    await p.getByLabel("Keep recorded audio for 7 days (then it is deleted)", { exact: true }).check();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "set_keep_audio"));
    assert.deepEqual(await calls(p, "set_keep_audio"), [{ keep: true }]);
    assert.equal(await p.evaluate(() => window.__SETTINGS__.keepAudio), true);
    await p.getByRole("progressbar").getByText("Downloading 40%").waitFor();
    await listening(p, "voice-status");
    // The voice models' status in words: a status this version does not know says nothing.
    const models = p.getByRole("region", { name: "Voice models" });
    for (const [status, said] of [["preparing", "Setting up…"], ["ready", "Ready"], ["failed", "Couldn't be set up"], ["checking", "…"]]) {
      await send(p, "voice-status", status);
      await models.locator("strong").getByText(said, { exact: true }).waitFor();
    }
    // Files in place that the model does not load from: said in words, with the reason.
    await send(p, "voice-status", "unloadable: inference error: Load model failed");
    await p.getByRole("region", { name: "Voice models" })
      .getByText("downloaded, but the voice model can't be loaded: inference error: Load model failed").waitFor();
    await send(p, "voice-status", "failed");
    await p.getByRole("button", { name: "Try again" }).waitFor();
    await p.getByRole("region", { name: "Account" }).getByText("command get_auth_state needs the state auth, which is not registered").waitFor();
    const ai = p.getByRole("region", { name: "AI applications" });
    await ai.getByText("not installed").waitFor();
    assert.equal(await ai.getByRole("button", { name: "Add", exact: true }).last().isDisabled(), true, "Cursor is not installed");
    assert.deepEqual(await Promise.all((await ai.getByRole("button", { name: "Install", exact: true }).all()).map((b) => b.isDisabled())),
      [false, true], "an install is offered only to an application that is there to take it");
    await ai.getByRole("button", { name: "Add", exact: true }).first().click();
    await ai.getByRole("status").getByText("Added to /root/.config/Claude/claude_desktop_config.json.").waitFor();
    assert.deepEqual(await calls(p, "ai_app_add"), [{ app: "claude" }]);
    await shot(p, "settings-light");

    // The native windows follow the appearance too: the stored one at start, then each change.
    await p.getByLabel("Appearance").selectOption("dark");
    await p.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    assert.equal(await p.evaluate(() => window.__SETTINGS__.appearance), "dark");
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "plugin:app|set_app_theme").length === 2);
    await shot(p, "settings-dark");
    await p.getByLabel("Appearance").selectOption("system");
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "plugin:app|set_app_theme").length === 3);
    assert.deepEqual(await calls(p, "plugin:app|set_app_theme"), [{ theme: "light" }, { theme: "dark" }, { theme: null }]);
    assert.equal(await p.evaluate(() => window.__SETTINGS__.appearance), "system");
  });

  test("each control shows what the native side makes of the stored value; the program's own marks have none", async () => {
    const store = { appearance: "sepia", showBarAlways: "yes", stopNotesOnCallEnd: "no", cloudCleanup: false, maxRecordingMinutes: 240,
      historyDays: 7.5, historyExcludedApps: ["kitty", 3], aiAppsEnabled: "true", microphone: "USB Mic", windowsDefaults: true, windowsPolishKey: false };
    const p = await page({ hash: "#/settings", settings: store, recorded: { ...recorded, get_cloud_enabled: { err: "command get_cloud_enabled needs a state that is not registered" },
      set_dictation_history: { ok: null } } });
    await p.getByLabel("Keep recorded audio").waitFor();
    const shown = async (label) => {
      const c = p.getByLabel(label);
      return (await c.getAttribute("type")) === "checkbox" ? c.isChecked() : c.inputValue();
    };
    const expected = [
      ["Appearance", "system"], // any other text follows the desktop
      ["Always show the voice bar", true], ["Stop notes when the call ends", true], // not a boolean: the default
      ["Use the cloud to write notes", false], // the legacy key decides while the new one is missing
      ["Daily to-do digest", false], ["Let AI apps read my meetings", false], // off unless true
      ["Longest recording", "120"], ["Days of history", "14"],
      ["Preferred microphone", "USB Mic"],
    ];
    for (const [label, value] of expected) assert.equal(await shown(label), value, label);
    const apps = await shown("Apps kept out of history");
    assert.match(apps, /^1Password\nBitwarden\n/, "a list with a non-name in it is not used: the built-in one, by its Linux names");
    assert.equal(await p.getByRole("option", { name: "USB Mic (not connected)" }).count(), 1);
    assert.equal(await p.getByRole("region", { name: "AI applications" }).getByLabel("Let AI apps read my meetings").count(), 1,
      "the switch is where the tool server's refusal sends the user");
    assert.equal(await p.locator("#setting-windowsDefaults, #setting-windowsPolishKey, #setting-cloudCleanup").count(), 0);
    assert.deepEqual(await calls(p, "plugin:app|set_app_theme"), [{ theme: null }]);

    // The tray turned the Cloud on meanwhile.
    await listening(p, "cloud-changed");
    await send(p, "cloud-changed", { enabled: true });
    await p.waitForFunction(() => document.querySelector("#setting-cloudEnabled").checked);

    await p.getByLabel("Longest recording").selectOption("1 hour");
    await p.waitForFunction(() => window.__SETTINGS__.maxRecordingMinutes === 60);
    const days = p.getByLabel("Days of history");
    await days.fill("2.5");
    await days.blur();
    assert.equal(await days.inputValue(), "14", "not a whole number: the value in force comes back");
    await days.fill("-1");
    await days.blur();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "set_dictation_history"));
    const [told] = await calls(p, "set_dictation_history");
    assert.deepEqual([told.keep, told.days, told.excluded.length], [true, -1, 56], "the names of other systems' programs are kept");
    assert.equal(await p.evaluate(() => window.__SETTINGS__.historyDays), -1);
    assert.deepEqual(p.problems, []);
  });

  test("the apps kept out of history are listed by their Linux programs; an edit keeps the stored names of other systems' programs", async () => {
    const p = await page({ hash: "#/settings", settings: { historyExcludedApps: ["com.apple.Terminal", "kitty", "cmd", "KeePassXC"] },
      recorded: { ...recorded, set_dictation_history: { ok: null } } });
    const list = p.getByLabel("Apps kept out of history");
    await list.waitFor();
    assert.equal(await list.inputValue(), "kitty\nKeePassXC");
    await list.fill("kitty\nKeePassXC\nsignal-desktop");
    await list.blur();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "set_dictation_history"));
    const saved = ["com.apple.Terminal", "cmd", "kitty", "KeePassXC", "signal-desktop"];
    assert.deepEqual((await calls(p, "set_dictation_history"))[0].excluded, saved);
    assert.deepEqual(await p.evaluate(() => window.__SETTINGS__.historyExcludedApps), saved);
    assert.equal(await list.inputValue(), "kitty\nKeePassXC\nsignal-desktop");
    await shot(p, "settings-history-apps");
    assert.deepEqual(p.problems, []);
  });

  test("the settings come in groups; launch at login, log export, the test digest and deleting all data act and say what came of it", async () => {
    const p = await page({ hash: "#/settings" });
    await p.getByLabel("Keep recorded audio").waitFor();
    const headings = await p.locator("section.card > h2").allInnerTexts();
    assert.deepEqual(headings.filter((h) => ["General", "Meetings", "Dictation", "Privacy", "Account", "AI applications"].includes(h)),
      ["General", "Meetings", "Dictation", "Privacy", "Account", "AI applications"]);
    const group = (name) => p.getByRole("region", { name, exact: true });
    assert.equal(await group("General").getByLabel("Appearance").count(), 1);
    assert.equal(await group("Privacy").getByLabel("Keep dictation history").count(), 1);
    assert.equal(await group("Dictation").getByRole("option", { name: "German" }).count(), 1, "languages by name");

    const login = group("General").getByLabel("Start Tessaly when I log in");
    await p.waitForFunction(() => !document.querySelector("#setting-launchAtLogin").disabled);
    assert.equal(await login.isChecked(), false);
    await login.check();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "set_launch_at_login"));
    assert.deepEqual(await calls(p, "set_launch_at_login"), [{ on: true }]);
    assert.equal(await login.isChecked(), true);

    await group("General").getByRole("button", { name: "Export logs" }).click();
    await group("General").getByRole("status").getByText("saved in /root/Tessaly logs 2026-12-19 17-30.txt", { exact: false }).waitFor();
    await group("General").getByRole("button", { name: "Send a test digest" }).click();
    await group("General").getByRole("status").getByText("A test digest is on your screen.").waitFor();

    // Deleting everything waits for the typed word; Cancel and Escape leave everything.
    const privacy = group("Privacy");
    await privacy.getByRole("button", { name: "Delete all data…" }).click();
    const sure = p.getByRole("dialog", { name: "Delete all your data?" });
    const word = sure.getByLabel("Type delete to confirm");
    assert.ok(await word.evaluate((el) => el === document.activeElement), "the dialog takes the focus");
    assert.equal(await sure.getByRole("button", { name: "Delete everything" }).isDisabled(), true);
    await word.fill("delet");
    assert.equal(await sure.getByRole("button", { name: "Delete everything" }).isDisabled(), true);
    await word.press("Escape");
    await privacy.getByRole("status").getByText("Nothing was deleted.").waitFor();
    assert.deepEqual(await calls(p, "delete_all"), []);
    await privacy.getByRole("button", { name: "Delete all data…" }).click();
    await sure.getByLabel("Type delete to confirm").fill("delete");
    await shot(p, "settings-delete-all");
    await sure.getByRole("button", { name: "Delete everything" }).click();
    await privacy.getByRole("status").getByText("All your meetings, to-dos, dictations and documents are deleted.").waitFor();
    assert.deepEqual(await calls(p, "delete_all"), [{}]);
    assert.deepEqual(p.problems, []);
  });

  test("deleting all data during a recording says why nothing was deleted", async () => {
    const p = await page({ hash: "#/settings", recorded: { ...recorded, delete_all: { err: "Stop the recording first" } } });
    await p.getByRole("button", { name: "Delete all data…" }).click();
    await p.getByLabel("Type delete to confirm").fill("delete");
    await p.getByRole("button", { name: "Delete everything" }).click();
    await p.getByRole("region", { name: "Privacy" }).getByRole("alert").getByText("Stop the recording first").waitFor();
  });

  test("the tray's check for updates opens the settings and downloads the new version; Install and restart installs it or says why not", async () => {
    const p = await page({ hash: "#/meetings", recorded: { ...recorded,
      download_update: { ok: { version: "1.6.0", body: "Faster start and fewer lost words.", date: "2026-12-01 10:00:00 +00:00" } },
      install_downloaded_update: { err: "Update no longer available" } } });
    await listening(p, "tray-check-updates");
    await send(p, "tray-check-updates", null);
    const general = p.getByRole("region", { name: "General", exact: true });
    await general.getByRole("status").getByText("Version 1.6.0 is downloaded and ready to install.").waitFor();
    await general.getByText("Faster start and fewer lost words.").waitFor();
    assert.equal(await general.getByText(/^Released .*2026$/).count(), 1);
    assert.deepEqual(await calls(p, "download_update"), [{}]);
    await p.locator("#settings-updates").scrollIntoViewIfNeeded();
    await shot(p, "settings-updates");
    await general.getByRole("button", { name: "Install and restart" }).click();
    await general.getByRole("alert").getByText("Update no longer available").waitFor();
    assert.deepEqual(await calls(p, "install_downloaded_update"), [{}]);
    assert.deepEqual(p.problems, []);
  });

  test("checking for updates says when Tessaly is up to date; a restart during a recording says why it did not happen", async () => {
    const p = await page({ hash: "#/settings", recorded: { ...recorded, download_update: { ok: null },
      restart_app: { err: "Stop the recording first" } } });
    const general = p.getByRole("region", { name: "General", exact: true });
    await general.getByRole("button", { name: "Check for updates" }).click();
    await general.getByRole("status").getByText("Tessaly is up to date.").waitFor();
    assert.equal(await general.getByRole("button", { name: "Install and restart" }).count(), 0);
    await general.getByRole("button", { name: "Restart Tessaly" }).click();
    await general.getByRole("alert").getByText("Stop the recording first").waitFor();
    assert.deepEqual(await calls(p, "restart_app"), [{}]);
  });

  test("the microphone a recording and a dictation use follows each choice told to the native side; Check says whether it opens", async () => {
    const p = await page({ hash: "#/settings", recorded: { ...recorded, set_mic_pick: { ok: null }, set_headset_mic: { ok: null },
      check_mic: { err: "not_found" } } });
    const meetings = p.getByRole("region", { name: "Meetings", exact: true });
    await meetings.getByLabel("Recordings use").getByText("Built-in Audio Analog Stereo").waitFor();
    await p.getByRole("region", { name: "Dictation", exact: true }).getByLabel("Dictation uses").getByText("Built-in Audio Analog Stereo").waitFor();
    assert.deepEqual(await calls(p, "mic_in_use"), [{ chosen: "default" }]);

    const check = meetings.getByRole("button", { name: "Check the microphone" });
    await check.click();
    await meetings.getByRole("alert").getByText("That microphone isn't connected.").waitFor();
    await p.evaluate(() => { window.__RECORDED__.check_mic = { ok: null }; });
    await check.click();
    await meetings.getByRole("status").getByText("The microphone works.").waitFor();
    assert.deepEqual(await calls(p, "check_mic"), [{ chosen: "default" }, { chosen: "default" }]);

    await p.evaluate(() => { window.__RECORDED__.mic_in_use = { ok: "Jabra Evolve 65" }; });
    await p.getByLabel("Preferred microphone").selectOption("Jabra Evolve 65");
    await meetings.getByLabel("Recordings use").getByText("Jabra Evolve 65").waitFor();
    assert.deepEqual((await calls(p, "mic_in_use")).at(-1), { chosen: "Jabra Evolve 65" });
    // The headset switch is not an argument: asked again once the native side has it.
    await p.getByLabel("Use a headset microphone for meetings").check();
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "dictation_mic_in_use").length === 3);
    const cmds = await p.evaluate(() => window.__CALLS__.map((c) => c.cmd));
    assert.ok(cmds.indexOf("set_headset_mic") < cmds.lastIndexOf("dictation_mic_in_use"), cmds.join(" "));
    assert.deepEqual(await calls(p, "set_mic_pick"), [{ chosen: "Jabra Evolve 65" }]);
    assert.deepEqual(await calls(p, "reopen_notes_mic"), [], "nothing records: no capture to move");
    await meetings.getByLabel("Recordings use").scrollIntoViewIfNeeded();
    await shot(p, "settings-meetings-mic");
    assert.deepEqual(p.problems, []);
  });

  test("the digest, notifications, screen capture, pasting and the recognition back-end show the native side's answers", async () => {
    const p = await page({ hash: "#/settings", recorded: { ...recorded, notification_status: { ok: "denied" }, accessibility_status: { ok: false },
      allow_todo_digest: { ok: null }, set_stt_flag: { ok: { engine: "whisper-turbo", hardware_class: "gpu" } } } });
    const group = (name) => p.getByRole("region", { name, exact: true });
    await group("General").getByText("Notifications are turned off for Tessaly in your desktop's settings").waitFor();
    await group("Dictation").getByText("Tessaly may not paste into other programs yet").waitFor();

    // The digest is allowed when it is turned on, and only then.
    const digest = group("General").getByLabel("Daily to-do digest");
    await digest.check();
    await p.waitForFunction(() => window.__SETTINGS__.todoDigest === true);
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "allow_todo_digest"));
    await digest.uncheck();
    await p.waitForFunction(() => window.__SETTINGS__.todoDigest === false);
    assert.deepEqual(await calls(p, "allow_todo_digest"), [{}]);

    // No desktop here can keep a window out of screen capture: said, with no switch that fails.
    await group("Privacy").getByLabel("Screen capture").getByText("Hiding Tessaly's windows from screen capture isn't possible on this desktop.", { exact: true }).waitFor();
    assert.equal(await p.getByRole("checkbox", { name: /screen capture/ }).count(), 0);

    await p.getByLabel("Recognition back-end").selectOption("Whisper, on a graphics card");
    await group("Dictation").getByRole("status").getByText("Recognition uses Whisper Turbo on the graphics card.").waitFor();
    assert.deepEqual(await calls(p, "set_stt_flag"), [{ flag: "whisper" }]);
    await p.getByLabel("Recognition back-end").scrollIntoViewIfNeeded();
    await shot(p, "settings-dictation-status");

    // The choice the native side does not keep comes back as this run left it.
    await p.getByRole("link", { name: "To-dos" }).click();
    await p.getByRole("link", { name: "Settings" }).click();
    assert.equal(await p.getByLabel("Recognition back-end").inputValue(), "whisper");
    assert.deepEqual(await calls(p, "set_stealth"), []);
    assert.deepEqual(p.problems, []);
  });

  test("the settings page says how shortcuts and pasted text reach programs, or how to bind the command where nothing serves them", async () => {
    const missing = "Shortcuts: this desktop offers no shortcut service to programs. Bind the command \"tessaly --dictate\" as a custom shortcut: on GNOME in Settings, Keyboard, View and Customize Shortcuts, Custom Shortcuts; on KDE in System Settings, Shortcuts, Custom Shortcuts.";
    const noRemoteInput = "Paste: this desktop offers no remote-input service to programs. Dictated text stays in the voice bar: copy it from there and paste it yourself.";
    for (const [answer, name] of [
      [{ session: "wayland", shortcuts: "Shortcuts: through the desktop's shortcut service", paste: "Paste: through the desktop's remote-input service",
        bound: [{ accelerator: "CommandOrControl+Alt+Space", keys: "Meta+D" }, { accelerator: "Alt+1", keys: "" }] }, "settings-shortcuts-portal"],
      [{ session: "wayland", shortcuts: missing, paste: noRemoteInput, bound: [] }, "settings-shortcuts-missing"],
    ]) {
      const p = await page({ hash: "#/settings", recorded: { ...recorded, desktop_backends: { ok: answer } } });
      const line = p.getByRole("region", { name: "Dictation", exact: true }).getByLabel("Shortcut service");
      await line.getByText(answer.shortcuts, { exact: true }).waitFor();
      await line.getByLabel("Paste service").getByText(answer.paste, { exact: true }).waitFor();
      const assigned = line.getByLabel("Keys the desktop assigned");
      if (answer.bound.length) {
        await assigned.getByText("Ctrl+Alt+Space: Meta+D", { exact: true }).waitFor();
        await assigned.getByText("Alt+1: no keys named by the desktop", { exact: true }).waitFor();
      } else {
        assert.equal(await assigned.count(), 0);
      }
      await line.scrollIntoViewIfNeeded();
      await shot(p, name);
      assert.deepEqual(p.problems, []);
    }
    // A run given stand-ins for the desktop answers nothing, and the line is left out.
    const p = await page({ hash: "#/settings", recorded: { ...recorded, desktop_backends: { ok: null } } });
    await p.getByRole("region", { name: "Dictation", exact: true }).getByLabel("Recognition back-end").waitFor();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "desktop_backends"));
    assert.equal(await p.getByLabel("Shortcut service").count(), 0);
    assert.deepEqual(p.problems, []);
  });

  test("the dictionary lists its words; adding and removing one shows what the native side kept", async () => {
    const p = await page({ hash: "#/settings" });
    // As the native side cleans a list: trimmed, blank and repeated lines dropped.
    await p.evaluate(() => {
      window.__RECORDED__.set_dictionary = ({ words }) => ({ ok: [...new Set(words.map((w) => w.trim()).filter((w) => /[\p{L}\p{N}]/u.test(w.split("->")[0])))] });
    });
    const dictionary = p.getByRole("group", { name: "Dictionary" });
    await dictionary.getByText("jabber -> Jabra").waitFor();
    await dictionary.getByLabel("New word").fill("  Priya ");
    await dictionary.getByRole("button", { name: "Add word" }).click();
    await dictionary.getByText("Priya", { exact: true }).waitFor();
    assert.equal(await dictionary.getByLabel("New word").inputValue(), "", "the field is emptied once the word is kept");
    await dictionary.getByLabel("New word").fill("Tessaly");
    await dictionary.getByRole("button", { name: "Add word" }).click();
    await dictionary.getByRole("status").getByText("“Tessaly” was not added: it is in the dictionary already").waitFor();
    await dictionary.getByRole("button", { name: "Remove jabber -> Jabra" }).click();
    await p.getByRole("dialog", { name: "Remove “jabber -> Jabra” from the dictionary?" }).getByRole("button", { name: "Remove" }).click();
    await p.waitForFunction(() => !document.body.innerText.includes("jabber -> Jabra"));
    assert.deepEqual(await calls(p, "set_dictionary"), [{ words: ["Tessaly", "jabber -> Jabra", "Priya"] },
      { words: ["Tessaly", "jabber -> Jabra", "Priya", "Tessaly"] }, { words: ["Tessaly", "Priya"] }]);
    await dictionary.scrollIntoViewIfNeeded();
    await shot(p, "settings-dictionary");
    assert.deepEqual(p.problems, []);
  });

  test("snippets, styles and shortcuts have their own editors", async () => {
    const store = { ...settings, snippets: [{ trigger: "my address", text: "1 Main Street" }], dictationStyle: ["formal"] };
    const p = await page({ hash: "#/settings", settings: store, recorded: { ...recorded, set_snippets: { ok: null },
      set_dictation_style: { ok: null }, pause_voice_shortcuts: { ok: null }, set_voice_shortcuts: { ok: null } } });
    const snippets = p.getByRole("group", { name: "Snippets" });
    assert.equal(await snippets.getByLabel("Phrase 1").inputValue(), "my address");
    await snippets.getByRole("button", { name: "Add snippet" }).click();
    await snippets.getByLabel("Phrase 2").fill("sign off");
    await snippets.getByRole("button", { name: "Save snippets" }).click();
    await snippets.getByRole("alert").getByText("Each snippet needs a phrase and a text.").waitFor();
    assert.deepEqual(await calls(p, "set_snippets"), [], "nothing saved while a snippet is half written");
    await snippets.getByLabel("Text 2").fill("Best, Dana");
    await snippets.getByRole("button", { name: "Save snippets" }).click();
    const written = [{ trigger: "my address", text: "1 Main Street" }, { trigger: "sign off", text: "Best, Dana" }];
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "set_snippets"));
    assert.deepEqual(await calls(p, "set_snippets"), [{ snippets: written }]);
    assert.deepEqual(await p.evaluate(() => window.__SETTINGS__.snippets), written);

    assert.equal(await p.getByLabel("Style for Messages").inputValue(), "formal", "the array form is read too");
    await p.getByLabel("Style for E-mail").selectOption("casual");
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "set_dictation_style"));
    assert.deepEqual(await calls(p, "set_dictation_style"), [{ styles: { messages: "formal", email: "casual" } }]);

    const dictate = p.getByRole("button", { name: "Shortcut to Dictate (hold or tap)" });
    assert.equal(await dictate.textContent(), "Ctrl+Alt+Space", "the current set when nothing is stored, as keys");
    await dictate.click();
    await p.keyboard.press("Control+Shift+KeyD");
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "set_voice_shortcuts"));
    assert.deepEqual(await calls(p, "pause_voice_shortcuts"), [{ paused: true }, { paused: false }]);
    const bindings = { dictate: "CommandOrControl+Shift+D", pasteLast: "CommandOrControl+Alt+.", polish: "CommandOrControl+Alt+F",
      polishSelection: "CommandOrControl+Alt+H" };
    assert.deepEqual(await calls(p, "set_voice_shortcuts"), [{ bindings }]);
    await p.waitForFunction(() => window.__SETTINGS__.voiceShortcuts !== undefined);
    assert.deepEqual(await p.evaluate(() => window.__SETTINGS__.voiceShortcuts), bindings);
    // Where the desktop has no shortcut service, the page says how to bind the dictate command.
    const shortcuts = p.getByRole("group", { name: "Voice shortcuts" });
    await shortcuts.getByText("Shortcuts do not fire on your desktop?").click();
    await shortcuts.getByText("GNOME: Settings, Keyboard, View and Customize Shortcuts, Custom Shortcuts", { exact: false }).waitFor();
    assert.equal(await shortcuts.locator("code").first().textContent(), "tessaly --dictate");
    await shot(p, "settings-dictation-editors");
  });

  test("a shortcut the system refuses is reported and not written", async () => {
    const p = await page({ hash: "#/settings", recorded: { ...recorded, pause_voice_shortcuts: { ok: null },
      set_voice_shortcuts: { err: "CommandOrControl+Alt+K couldn't be used. Another app may have it. (taken)" } } });
    const polish = p.getByRole("button", { name: "Shortcut to Polish the last dictation" });
    await polish.click();
    await p.keyboard.press("Control+Alt+KeyK");
    await p.getByRole("alert").getByText("Voice shortcuts was not saved: CommandOrControl+Alt+K couldn't be used.", { exact: false }).waitFor();
    assert.equal(await p.evaluate(() => "voiceShortcuts" in window.__SETTINGS__), false);
    assert.equal(await polish.textContent(), "Ctrl+Alt+F");
  });

  test("a key another action has is refused under the editor, and nothing is written", async () => {
    // The native side keeps the voice shortcuts apart; the page keeps them off a meeting's answer keys.
    const taken = "Ctrl+Alt+Space is already the shortcut to “Dictate (hold or tap)”.";
    const currentKeys = { dictate: "CommandOrControl+Alt+Space", pasteLast: "CommandOrControl+Alt+.", polish: "CommandOrControl+Alt+F",
      polishSelection: "CommandOrControl+Alt+H" };
    const p = await page({ hash: "#/settings", recorded: { ...recorded, pause_voice_shortcuts: { ok: null },
      set_voice_shortcuts: { err: taken } } });
    const shortcuts = p.getByRole("group", { name: "Voice shortcuts" });
    const editor = p.locator(".field", { has: shortcuts });
    const paste = p.getByRole("button", { name: "Shortcut to Paste the last dictation" });
    await paste.click();
    await p.keyboard.press("Control+Alt+Space");
    await editor.getByRole("alert").getByText(`Voice shortcuts was not saved: ${taken}`).waitFor();
    assert.deepEqual(await calls(p, "set_voice_shortcuts"), [{ bindings: { ...currentKeys, pasteLast: "CommandOrControl+Alt+Space" } }]);
    assert.equal(await paste.textContent(), "Ctrl+Alt+.", "the old key stays in force");
    assert.equal(await p.evaluate(() => "voiceShortcuts" in window.__SETTINGS__), false);
    await shortcuts.scrollIntoViewIfNeeded();
    await shot(p, "settings-shortcut-taken");

    const selection = p.getByRole("button", { name: "Shortcut to Polish the selected text" });
    await selection.click();
    await p.keyboard.press("Control+Alt+KeyP");
    await shortcuts.getByRole("alert").getByText("Ctrl+Alt+P is already the shortcut to “Pin the answer” in a meeting.").waitFor();
    assert.equal((await calls(p, "set_voice_shortcuts")).length, 1, "not asked of the native side");
    assert.equal(await selection.textContent(), "Ctrl+Alt+H");
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "pause_voice_shortcuts").length === 4);
    assert.deepEqual(await calls(p, "pause_voice_shortcuts"), [{ paused: true }, { paused: false }, { paused: true }, { paused: false }]);
    assert.equal(await p.evaluate(() => "voiceShortcuts" in window.__SETTINGS__), false);
    // The next recording starts with the refusal gone.
    await selection.click();
    assert.equal(await shortcuts.getByRole("alert").count(), 0);
    await p.keyboard.press("Escape");

    // A record stored before changes were kept apart says which action has the key; fixing it clears that.
    const twice = await page({ hash: "#/settings", settings: { voiceShortcuts: { ...currentKeys, pasteLast: "CommandOrControl+Alt+Space" },
      windowsDefaults: true, windowsPolishKey: true },
      recorded: { ...recorded, pause_voice_shortcuts: { ok: null }, set_voice_shortcuts: { ok: null } } });
    const stored = twice.getByRole("group", { name: "Voice shortcuts" });
    const said = "Ctrl+Alt+Space is the shortcut to both “Dictate (hold or tap)” and “Paste the last dictation”, so only the first works. "
      + "Choose other keys for “Paste the last dictation”.";
    await stored.getByRole("status").getByText(said).waitFor();
    await twice.getByRole("button", { name: "Shortcut to Paste the last dictation" }).click();
    await twice.keyboard.press("Control+Alt+KeyU");
    await twice.waitForFunction(() => window.__SETTINGS__.voiceShortcuts.pasteLast === "CommandOrControl+Alt+U");
    await stored.getByRole("status").getByText(said).waitFor({ state: "detached" });
  });

  test("shortcuts of an earlier version are written back in the current form once", async () => {
    const store = { voiceShortcuts: ["Control+Shift+Space", "CommandOrControl+Shift+L", "Alt+1"] };
    const p = await page({ settings: store, recorded: { ...recorded, voice_shortcuts_refused: { ok: ["CommandOrControl+Alt+."] } } });
    await p.waitForFunction(() => window.__SETTINGS__.windowsPolishKey === true);
    assert.deepEqual(await p.evaluate(() => window.__SETTINGS__), { voiceShortcuts: { dictate: "CommandOrControl+Alt+Space",
      pasteLast: "CommandOrControl+Alt+.", polish: "CommandOrControl+Alt+F", polishSelection: "CommandOrControl+Alt+H" },
      windowsDefaults: true, windowsPolishKey: true });
    await p.getByRole("status").getByText("Another app uses Ctrl+Alt+.", { exact: false }).waitFor();
    await p.getByRole("link", { name: "Choose other keys in Settings" }).click();
    await p.getByRole("heading", { name: "Settings" }).waitFor();
  });

  test("a store that cannot be opened is reported", async () => {
    const p = await page({ hash: "#/settings", recorded: { ...recorded, "plugin:store|load": { err: "command plugin:store|load not found" } } });
    await p.getByRole("alert").getByText("Settings could not be read: command plugin:store|load not found").waitFor();
  });

  // Notes the theme in force on the first frame that shows the main window's frame.
  const themeAtDraw = () => {
    window.__THEME_AT_DRAW__ = null;
    const look = () => {
      if (document.querySelector(".frame")?.checkVisibility())
        window.__THEME_AT_DRAW__ = document.documentElement.dataset.theme ?? "none";
      else requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  };

  test("the dark theme applies to the meetings page from its first frame", async () => {
    const p = await page({ settings: { appearance: "dark" }, delays: { "plugin:store|get": 30 }, init: themeAtDraw });
    await p.getByRole("link", { name: "Roadmap review" }).waitFor();
    await p.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    assert.equal(await p.evaluate(() => window.__THEME_AT_DRAW__), "dark", "never drawn in the light theme first");
    await shot(p, "meetings-dark");
  });

  test("a later start draws at once in the theme the last one showed, and the settings file still decides", async () => {
    const earlier = await page({ settings: { appearance: "dark" } });
    await earlier.waitForFunction(() => document.documentElement.dataset.theme === "dark");
    await earlier.close();
    const p = await page({ keepStorage: true, settings: { appearance: "light" }, delays: { "plugin:store|get": 1000 }, init: themeAtDraw });
    await p.getByRole("link", { name: "Roadmap review" }).waitFor();
    assert.equal(await p.evaluate(() => window.__THEME_AT_DRAW__), "dark", "drawn before the file answered, in the kept theme");
    await p.waitForFunction(() => document.documentElement.dataset.theme === "light");
    assert.deepEqual(p.problems, []);
  });
});

describe("feedback", () => {
  test("the tray's Send feedback opens Settings on the feedback form, in view with its box focused, whatever was open; its Settings opens the page", async () => {
    // The settings come late, so the cards above the form grow after it was brought up.
    const p = await page({ hash: "#/meetings", delays: { default_excluded_apps: 400 } });
    await p.getByRole("link", { name: "Roadmap review" }).waitFor();
    await listening(p, "tray-action");
    const focusedInView = () => p.waitForFunction(() => {
      const box = document.activeElement;
      if (box?.getAttribute("aria-label") !== "Your feedback" || !box.closest("[aria-label=Feedback]")) return false;
      const r = box.getBoundingClientRect();
      return r.top >= 0 && r.bottom <= innerHeight;
    });
    await send(p, "tray-action", "feedback");
    await p.waitForURL(/#\/settings$/);
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "default_excluded_apps"));
    await p.getByRole("region", { name: "Privacy" }).locator(".field").first().waitFor();
    await focusedInView();
    await shot(p, "settings-feedback-from-tray");

    // Asked again on the page itself, scrolled away and the focus elsewhere.
    await p.evaluate(() => { document.activeElement.blur(); scrollTo(0, 0); });
    await send(p, "tray-action", "feedback");
    await focusedInView();
    await p.keyboard.type("Found from the tray");
    assert.equal(await p.getByLabel("Your feedback").inputValue(), "Found from the tray");

    // The tray's Settings goes to the page and leaves the focus where it is.
    await p.evaluate(() => { document.activeElement.blur(); location.hash = "#/todos"; });
    await p.waitForURL(/#\/todos$/);
    await send(p, "tray-action", "settings");
    await p.waitForURL(/#\/settings$/);
    await p.getByRole("region", { name: "Feedback" }).waitFor();
    assert.notEqual(await p.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Your feedback");
    assert.deepEqual(p.problems, []);
  });

  test("feedback goes to the team from Settings; a refusal says why, and the mail program takes over with the text on the clipboard", async () => {
    const mail = "mailto:feedback@tessaly.app?subject=Tessaly%20feedback&body=%0A%0ASent%20with%3A%20Tessaly%201.5.5%20%C2%B7%20linux%206.1.0";
    const p = await page({ hash: "#/settings", recorded: structuredClone({ ...recorded, send_feedback: { ok: null }, feedback_mail: { ok: mail } }) });
    const card = p.getByRole("region", { name: "Feedback" });
    const box = card.getByLabel("Your feedback");
    await box.fill("  The notes are great \n");
    await card.getByText("19 / 2,000").waitFor();
    await card.getByRole("button", { name: "Send feedback" }).click();
    await card.getByRole("status").getByText("Thank you. Your feedback is on its way to the team.").waitFor();
    assert.deepEqual(await calls(p, "send_feedback"), [{ text: "  The notes are great \n" }]);
    assert.equal(await box.inputValue(), "", "a sent text is not sent twice");

    // The native side's answers as the user reads them; the text stays for another try.
    for (const [err, shown] of [["SIGN_IN_AGAIN", "Sign in to send feedback from here, or send it by e-mail."],
      ["NOT_SENT", "Your feedback wasn't sent. Try again, or send it by e-mail."],
      ["Feedback can be at most 2,000 characters.", "Feedback can be at most 2,000 characters."],
      ["Slow down, please", "Slow down, please"]]) {
      await p.evaluate((err) => { window.__RECORDED__.send_feedback = { err }; }, err);
      await box.fill("The export drops the highlights");
      await card.getByText("31 / 2,000").waitFor();
      await card.getByRole("button", { name: "Send feedback" }).click();
      await card.getByRole("alert").getByText(shown, { exact: true }).waitFor();
      assert.equal(await box.inputValue(), "The export drops the highlights");
    }
    await box.fill("x".repeat(2001));
    assert.equal(await card.getByText("2,001 / 2,000").getAttribute("class"), "error");
    await box.fill("The export drops the highlights");
    await card.getByText("31 / 2,000").waitFor();
    await card.scrollIntoViewIfNeeded();
    await shot(p, "settings-feedback-refused");

    await card.getByRole("button", { name: "Send by e-mail" }).click();
    await card.getByRole("status").getByText("Your mail program opens a message to the team. Your text is on the clipboard: paste it in.").waitFor();
    assert.deepEqual(await calls(p, "copy_text"), [{ text: "The export drops the highlights" }]);
    assert.equal((await calls(p, "feedback_mail")).length, 1);
    assert.deepEqual(await calls(p, "open_url"), [{ url: mail }]);
    assert.equal(await card.getByRole("alert").count(), 0);
    assert.deepEqual(p.problems, []);
  });
});

describe("account", () => {
  test("a sign-in in the browser shows each outcome the native side sends: linked, cancelled, refused, signed in", async () => {
    const signedOut = { ...recorded, get_auth_state: { ok: '{"authenticated":false}' }, start_login: { ok: null } };
    const p = await open(browser.context, { recorded: structuredClone(signedOut), settings: { ...settings }, hash: "#/settings" });
    const account = p.getByRole("region", { name: "Account" });
    const status = account.getByRole("status");
    await account.getByRole("button", { name: "Sign in with the browser" }).click();
    await status.getByText("Finish signing in in your browser.").waitFor();
    assert.equal((await calls(p, "start_login")).length, 1);
    for (const event of ["auth-success", "auth-error", "auth-cancelled", "auth-linked"]) await listening(p, event);

    await send(p, "auth-linked", null);
    await status.getByText("Your Google account is now linked to your e-mail account. Finish signing in in your browser.").waitFor();
    await send(p, "auth-cancelled", null);
    await status.getByText("Sign-in was cancelled.").waitFor();

    await account.getByRole("button", { name: "Sign in with the browser" }).click();
    await status.getByText("Finish signing in in your browser.").waitFor();
    await send(p, "auth-error", "Google sign-in didn't finish: No access for [email]");
    await account.getByRole("alert").getByText("Google sign-in didn't finish: No access for [email]").waitFor();
    assert.equal(await status.count(), 0, "the page no longer waits");

    await p.evaluate(() => {
      window.__RECORDED__.get_auth_state = { ok: '{"authenticated":true,"user":{"userId":"g-1","email":"ann@example.com","name":"Ann"},"emailAccount":false}' };
    });
    await send(p, "auth-success", '{"userId":"g-1","email":"ann@example.com","name":"Ann"}');
    await account.getByText("Signed in as").waitFor();
    assert.equal(await account.locator("strong").innerText(), "ann@example.com");
    assert.equal(await account.getByRole("alert").count(), 0);
    assert.deepEqual(p.problems, []);
  });

  test("a sign-in the service no longer renews ends on the page too: it says so and offers the sign-in again", async () => {
    const signedIn = { ...recorded, get_auth_state: { ok: '{"authenticated":true,"user":{"email":"ann@example.com"}}' } };
    const p = await open(browser.context, { recorded: structuredClone(signedIn), settings: { ...settings }, hash: "#/settings" });
    const account = p.getByRole("region", { name: "Account" });
    await account.getByText("Signed in as").waitFor();
    await listening(p, "signed-out");
    await p.evaluate(() => { window.__RECORDED__.get_auth_state = { ok: '{"authenticated":false}' }; });
    await send(p, "signed-out", null);
    await account.getByRole("status").getByText("Your sign-in has ended. Sign in again to use Tessaly's cloud features.").waitFor();
    await account.getByRole("button", { name: "Send code" }).waitFor();
    assert.equal(await account.getByText("Signed in as").count(), 0);
    await account.scrollIntoViewIfNeeded();
    await shot(p, "account-signed-out");
    assert.deepEqual(p.problems, []);
  });

  test("the code field takes the code's length, and Paste fills it from the clipboard when one code of that length is there", async () => {
    const signedOut = { ...recorded, get_auth_state: { ok: '{"authenticated":false}' }, send_sign_in_code: { ok: null },
      clipboard_sign_in_code: { ok: null } };
    const p = await open(browser.context, { recorded: structuredClone(signedOut), settings: { ...settings }, hash: "#/settings" });
    const account = p.getByRole("region", { name: "Account" });
    await p.evaluate(() => { window.__RECORDED__.sign_in_code_length = { ok: 8 }; });
    await account.getByLabel("E-mail address", { exact: true }).fill("ann@example.com");
    await account.getByRole("button", { name: "Send code" }).click();
    const field = account.getByLabel("Sign-in code");
    await p.waitForFunction(() => document.querySelector("[aria-label='Sign-in code']")?.maxLength === 8);
    assert.equal(await field.getAttribute("placeholder"), "8-digit code from the e-mail");
    await account.getByRole("button", { name: "Paste the code" }).click();
    await account.getByRole("status").getByText("There is no 8-digit code on the clipboard.", { exact: false }).waitFor();
    await p.evaluate(() => { window.__RECORDED__.clipboard_sign_in_code = { ok: "04711942" }; });
    await account.getByRole("button", { name: "Paste the code" }).click();
    await p.waitForFunction(() => document.querySelector("[aria-label='Sign-in code']")?.value === "04711942");
    await account.scrollIntoViewIfNeeded();
    await shot(p, "account-code");
    assert.deepEqual(p.problems, []);
  });

  test("signed in: a work e-mail is linked with its code, and the account is deleted only after the typed confirmation and a fresh sign-in", async () => {
    const signedIn = { ...recorded, get_auth_state: { ok: '{"authenticated":true,"user":{"email":"ann@example.com"}}' }, send_work_email_code: { ok: null },
      verify_work_email: { err: { code: "WRONG_CODE", error: "That code isn't right." } }, delete_account: { err: "Couldn't delete your account. Try again." } };
    const p = await open(browser.context, { recorded: structuredClone(signedIn), settings: { ...settings }, hash: "#/settings" });
    const account = p.getByRole("region", { name: "Account" });
    const work = account.getByRole("group", { name: "Work e-mail" });
    await work.getByLabel("Work e-mail address").fill("ann");
    await work.getByRole("button", { name: "Link a work e-mail" }).click();
    await work.getByRole("alert").getByText("Enter your work e-mail address.").waitFor();
    await work.getByLabel("Work e-mail address").fill(" ann@acme.example ");
    await work.getByRole("button", { name: "Link a work e-mail" }).click();
    await work.getByText("A code is on its way to ann@acme.example.").waitFor();
    assert.deepEqual(await calls(p, "send_work_email_code"), [{ email: "ann@acme.example" }]);
    // The service's own text, else a user's words for its short codes.
    for (const [refusal, shown] of [[{ code: "WRONG_CODE", error: "That code isn't right." }, "That code isn't right."],
      [{ code: "network" }, "Tessaly couldn't reach its service. Check the connection and try again."],
      [{ code: "signedOut" }, "Tessaly's service no longer accepts this sign-in. Sign out and in again, then link the e-mail."],
      [{ code: "server" }, "Something went wrong on Tessaly's side. Try again later."]]) {
      await p.evaluate((err) => { window.__RECORDED__.verify_work_email = { err }; }, refusal);
      await work.getByLabel("Work e-mail code").fill("123456");
      await work.getByRole("button", { name: "Confirm" }).click();
      await work.getByRole("alert").getByText(shown).waitFor();
    }
    await p.evaluate(() => { window.__RECORDED__.verify_work_email = { ok: null }; });
    await work.getByRole("button", { name: "Confirm" }).click();
    await account.getByRole("status").getByText("Your work e-mail ann@acme.example is linked.").waitFor();
    assert.deepEqual((await calls(p, "verify_work_email")).at(-1), { code: "123456" });

    const remove = account.getByRole("button", { name: "Delete account…" });
    const sure = p.getByRole("dialog", { name: "Delete your account?" });
    await remove.click();
    await sure.getByRole("button", { name: "Cancel" }).click();
    assert.deepEqual(await calls(p, "delete_account"), [], "cancelled: nothing asked");
    const confirmDelete = async () => {
      await remove.click();
      assert.equal(await sure.getByRole("button", { name: "Delete my account" }).isDisabled(), true);
      await sure.getByLabel("Type delete to confirm").fill("delete");
      await sure.getByRole("button", { name: "Delete my account" }).click();
    };
    await confirmDelete();
    await account.getByRole("alert").getByText("Couldn't delete your account. Try again.").waitFor();
    await p.evaluate(() => { window.__RECORDED__.delete_account = { err: "SIGN_IN_AGAIN" }; });
    await confirmDelete();
    await account.getByRole("alert").getByText("To delete your account, sign in again first", { exact: false }).waitFor();
    assert.equal(await account.getByRole("button", { name: "Sign out to sign in again" }).count(), 1);
    await account.scrollIntoViewIfNeeded();
    await shot(p, "account-delete-sign-in-again");
    await p.evaluate(() => {
      window.__RECORDED__.delete_account = { ok: null };
      window.__RECORDED__.get_auth_state = { ok: '{"authenticated":false}' };
    });
    await confirmDelete();
    await account.getByRole("status").getByText("Your account is deleted, and you are signed out.").waitFor();
    await account.getByRole("button", { name: "Send code" }).waitFor();
    assert.equal((await calls(p, "delete_account")).length, 3);
    assert.deepEqual(p.problems, []);
  });
});

describe("the window's notices, links and copies", () => {
  test("a database left in memory is told once, by its name, until dismissed; none when all opened or when not asked", async () => {
    const p = await page({ recorded: structuredClone({ ...recorded, stores_in_memory: { ok: ["history", "knowledge"] } }) });
    const notice = p.getByRole("alert").filter({ hasText: "couldn't open the file of your dictation history and knowledge base" });
    await notice.waitFor();
    assert.match(await notice.innerText(), /lost when Tessaly quits/);
    await shot(p, "notice-in-memory");
    await p.goto(p.url().replace(/#.*/, "#/todos"));
    await notice.waitFor();
    await notice.getByRole("button", { name: "Dismiss" }).click();
    await notice.waitFor({ state: "detached" });
    assert.equal((await calls(p, "stores_in_memory")).length, 1, "asked once, not by every page");

    for (const answer of [{ ok: [] }, { err: "command stores_in_memory needs a state that is not registered" }]) {
      const q = await page({ recorded: structuredClone({ ...recorded, stores_in_memory: answer }) });
      await q.getByRole("link", { name: "Roadmap review" }).waitFor();
      await q.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "stores_in_memory"));
      assert.equal(await q.getByRole("alert").count(), 0);
      assert.deepEqual(q.problems, []);
      await q.close();
    }
  });

  test("what a dictation needs or lost is told with what to do; a dictation that starts clears it", async () => {
    const signedOut = { ...recorded, get_auth_state: { ok: '{"authenticated":false}' } };
    const p = await page({ recorded: structuredClone(signedOut) });
    for (const e of ["dictation-needs-sign-in", "dictation-state", "quit-saving"]) await listening(p, e);
    const notice = (text) => p.locator(".banner").filter({ hasText: text });
    // Each event, its notice, and where its first button takes the user.
    const cases = [
      ["dictation-needs-sign-in", null, "Sign in to dictate.", "Sign in", /#\/settings$/],
      ["dictation-needs-accessibility", null, "no access to the keyboard", "Open dictation settings", /#\/settings$/],
      ["dictation-no-sound", "No sound from Jabra Evolve 65. Try again, or turn off Use headset mic.", "No sound from Jabra Evolve 65", "Open dictation settings", /#\/settings$/],
      ["dictation-part-lost", null, "a piece of the text is missing", "Open the history", /#\/history$/],
    ];
    for (const [event, payload, text, button, where] of cases) {
      await p.goto(p.url().replace(/#.*/, "#/meetings"));
      await listening(p, event);
      await send(p, event, payload);
      const n = notice(text);
      await n.waitFor();
      assert.equal(await n.getAttribute("role"), "alert", event);
      if (event === "dictation-no-sound") await shot(p, "notice-dictation-no-sound");
      await n.getByRole("button", { name: button }).click();
      await p.waitForURL(where);
      await n.waitFor({ state: "detached" });
      if (event === "dictation-needs-sign-in")
        await p.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "E-mail address");
    }
    // Dismissed, or made old news by the next dictation; the history's notice stays.
    await send(p, "dictation-no-sound", "No sound from Built-in Audio. Try again.");
    await notice("No sound from Built-in Audio").getByRole("button", { name: "Dismiss" }).click();
    await notice("No sound from Built-in Audio").waitFor({ state: "detached" });
    await send(p, "dictation-part-lost", null);
    await send(p, "dictation-history-first", null);
    const first = notice("kept in the dictation history");
    await first.waitFor();
    assert.equal(await first.getAttribute("role"), "status");
    await send(p, "dictation-state", true);
    await p.getByRole("status").filter({ hasText: "Dictating…" }).waitFor();
    await notice("a piece of the text is missing").waitFor({ state: "detached" });
    await first.waitFor();
    await send(p, "dictation-state", false);
    await p.getByText("Dictating…").waitFor({ state: "detached" });
    await first.getByRole("button", { name: "History settings" }).click();
    await p.waitForURL(/#\/settings$/);
    await first.waitFor({ state: "detached" });
    // Settings scrolled down to its Privacy group: a new notice is still in view.
    await p.waitForFunction(() => scrollY > 0);
    await send(p, "dictation-part-lost", null);
    const box = await notice("a piece of the text is missing").boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= 760, `in view: ${JSON.stringify(box)}`);

    // Quitting with a recording: the window says what it waits for.
    await send(p, "quit-saving", null);
    await p.getByRole("status").filter({ hasText: "Saving the recording before Tessaly quits…" }).waitFor();
    await shot(p, "notice-quit-saving");
    assert.deepEqual(p.problems, []);
  });

  test("links in the notes and answers open through the native side, never in the window; a refused one says so", async () => {
    const linked = {
      ...note7,
      notes: { ...note7.notes, summary: ["Plan on https://wiki.example/importer?tab=2. Old copy at http://old.example/plan."],
        sections: [{ heading: "Importer", bullets: [{ text: "Nearly done", sub: ["Mail (mailto:dana@example.com) for access"] }] }] },
    };
    const answers = { ok: [{ asked_ms: 1000, speaker: "Dana", question: "Where is the plan?", answer: "See https://wiki.example/plan", sources: [] }] };
    const p = await page({ hash: "#/meeting/7", recorded: structuredClone({ ...recorded, get_note: { ok: linked }, list_answers: answers }) });
    const summary = p.getByRole("region", { name: "Summary" });
    await summary.getByRole("link", { name: "https://wiki.example/importer?tab=2" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "open_url"));
    assert.equal(await summary.getByRole("link").count(), 1, "an http link stays text: the native side would refuse it");
    await p.getByRole("region", { name: "Importer" }).getByRole("link", { name: "mailto:dana@example.com" }).click();
    await p.getByRole("tab", { name: "Answers" }).click();
    await p.getByRole("link", { name: "https://wiki.example/plan" }).click();
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "open_url").length === 3);
    assert.deepEqual(await calls(p, "open_url"), [
      { url: "https://wiki.example/importer?tab=2" }, { url: "mailto:dana@example.com" }, { url: "https://wiki.example/plan" }]);
    // Any other link on a page, too: the window stays on the app.
    await p.evaluate(() => {
      const a = Object.assign(document.createElement("a"), { href: "https://elsewhere.example/", textContent: "elsewhere" });
      document.querySelector("main").append(a);
    });
    await p.getByRole("link", { name: "elsewhere" }).click();
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "open_url").length === 4);
    assert.match(p.url(), /#\/meeting\/7$/);

    await p.evaluate(() => { window.__RECORDED__.open_url = { err: "This link can't be opened" }; });
    await p.getByRole("link", { name: "https://wiki.example/plan" }).click();
    await p.getByRole("alert").getByText("This link can't be opened").waitFor();
    await shot(p, "meeting-link-refused");
    assert.match(p.url(), /#\/meeting\/7$/);
    assert.deepEqual(p.problems, []);
  });

  test("a meeting's notes are copied as rich text with a plain-text form; a refusal is shown", async () => {
    const withLink = { ...note7, notes: { ...note7.notes, summary: ["Ship <the importer> & notes: https://wiki.example/a"] } };
    const p = await page({ hash: "#/meeting/7", recorded: structuredClone({ ...recorded, get_note: { ok: withLink } }) });
    await p.getByRole("button", { name: "Copy notes" }).click();
    await p.getByRole("button", { name: "Copied" }).waitFor();
    const [{ html, text }] = await calls(p, "copy_rich");
    assert.match(html, /^<h1>Roadmap review<\/h1>/);
    assert.match(html, /<h2>Summary<\/h2><ul><li>Ship &lt;the importer&gt; &amp; notes: <a href="https:\/\/wiki.example\/a">https:\/\/wiki.example\/a<\/a><\/li><\/ul>/);
    assert.match(html, /<h2>Importer<\/h2><ul><li>Nearly done<ul><li>Two bugs open<\/li><\/ul><\/li><\/ul>/);
    assert.match(text, /^Roadmap review\n.*\n\nSummary\n- Ship <the importer> & notes: https:\/\/wiki.example\/a\n/);
    assert.match(text, /\nAction items\n- Send the release notes \(Dana\)\n/);
    assert.match(text, /\nImporter\n- Nearly done\n {2}- Two bugs open\n$/);
    assert.doesNotMatch(html + text, /Let's start with the importer/, "the transcript is not part of the notes");

    const refused = await page({ hash: "#/meeting/7", recorded: structuredClone({ ...recorded, copy_rich: { err: "the clipboard is held by another program" } }) });
    await refused.getByRole("button", { name: "Copy notes" }).click();
    await refused.getByRole("alert").getByText("Couldn't copy the notes: the clipboard is held by another program").waitFor();
    const unwritten = await page({ hash: "#/meeting/8", recorded: structuredClone({ ...recorded, get_note: { ok: failedNote } }) });
    assert.ok(await unwritten.getByRole("button", { name: "Copy notes" }).isDisabled(), "no notes, nothing to copy");
  });

  test("a dictation is pasted again into the app beneath, the window stepping aside first; the first kept dictation shows up", async () => {
    const p = await page({ hash: "#/history" });
    await p.getByRole("button", { name: "Paste: Thanks, I will send it tomorrow." }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "paste_dictation"));
    assert.deepEqual(await calls(p, "paste_dictation"), [{ text: "Thanks, I will send it tomorrow." }]);
    const cmds = await p.evaluate(() => window.__CALLS__.map((c) => c.cmd));
    assert.ok(cmds.indexOf("plugin:window|hide") < cmds.indexOf("paste_dictation"), "the window hides before the paste");

    await listening(p, "dictation-history-first");
    const before = (await calls(p, "list_dictation_history")).length;
    await send(p, "dictation-history-first", null);
    await p.waitForFunction((n) => window.__CALLS__.filter((c) => c.cmd === "list_dictation_history").length > n, before);

    const stuck = await page({ hash: "#/history", recorded: structuredClone({ ...recorded, "plugin:window|hide": { err: "Window not found" } }) });
    await stuck.getByRole("button", { name: "Paste: Thanks, I will send it tomorrow." }).click();
    await stuck.getByRole("alert").getByText(/Couldn't paste: the window did not step aside \(Window not found\)/).waitFor();
    assert.deepEqual(await calls(stuck, "paste_dictation"), [], "nothing pasted into the window itself");
  });

  test("the To-dos page opens the quick to-do window, and says when it could not", async () => {
    const p = await page({ hash: "#/todos" });
    await p.getByRole("button", { name: "Quick to-do window" }).click();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "show_quick_todo"));
    const refused = await page({ hash: "#/todos", recorded: structuredClone({ ...recorded, show_quick_todo: { err: "quicktodo: not built in 10 s" } }) });
    await refused.getByRole("button", { name: "Quick to-do window" }).click();
    await refused.getByRole("alert").getByText("quicktodo: not built in 10 s").waitFor();
  });

  test("a polished selection is told under its switch, with how to put it back while the undo lasts", async () => {
    // A browser of its own: the fake clock holds for every page of a browser.
    const own = await launch();
    after(() => own.close());
    const p = await open(own.context, { recorded: structuredClone(recorded), settings: { ...settings }, hash: "#/settings", clock: true });
    const note = p.getByRole("status", { name: "Selection polish" });
    const usage = /press the polish shortcut to polish it where it stands/;
    await note.getByText(usage).waitFor();
    await listening(p, "polish-selection-done");
    // The page's time moves only as the test moves it from here.
    await p.clock.pauseAt(await p.evaluate(() => Date.now() + 1000));
    await send(p, "polish-selection-done", null);
    const undo = "Your selection was polished. Press the polish shortcut again within 8 seconds to put the old text back.";
    await note.getByText(undo).waitFor();
    await p.clock.runFor(7900);
    assert.equal(await note.getByText(undo).count(), 1, "the undo is still offered before 8 s");
    await p.clock.runFor(200);
    await note.getByText(usage).waitFor();
  });

  test("a tray icon hidden from the tray menu shows in Settings, which can bring it back", async () => {
    const p = await page({ hash: "#/settings", recorded: structuredClone({ ...recorded, set_tray_visible: { ok: null } }) });
    const box = p.getByLabel("Hide the tray icon");
    await box.waitFor();
    assert.equal(await box.isChecked(), false);
    await listening(p, "tray-hidden");
    // The native side stored the key itself before it said so.
    await p.evaluate(() => { window.__SETTINGS__.hideTrayIcon = true; });
    await send(p, "tray-hidden", null);
    await p.getByRole("status").getByText("The tray icon is hidden. Untick “Hide the tray icon” to show it again.").waitFor();
    assert.equal(await box.isChecked(), true);
    await shot(p, "settings-tray-hidden");
    await box.uncheck();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "set_tray_visible"));
    assert.deepEqual(await calls(p, "set_tray_visible"), [{ visible: true }]);
    assert.equal(await p.evaluate(() => window.__SETTINGS__.hideTrayIcon), false);
  });
});

describe("screenshots", () => {
  // Each list page in the states a user meets, in both themes, at a small and a large window.
  test("the to-dos with suggestions, a project, the search results, the dictation history and the settings groups, light and dark, 800×600 and 1440×900", async () => {
    const sizes = [{ width: 800, height: 600 }, { width: 1440, height: 900 }];
    const views = [
      ["todos-suggestions", "#/todos", (p) => p.getByRole("region", { name: "Suggested changes" }).waitFor()],
      ["project", "#/projects/3", (p) => p.getByRole("region", { name: "Project documents" }).getByText("Migration plan.pdf").waitFor()],
      ["history", "#/history", (p) => p.getByText("Thanks, I will send it tomorrow.").waitFor()],
      ["meetings-search", "", async (p) => {
        await p.getByLabel("Search meetings").fill("importer");
        await p.getByRole("button", { name: "Search" }).click();
        await p.getByRole("region", { name: "Dictations found" }).waitFor();
      }],
      ["settings-general", "#/settings", (p) => p.getByLabel("Start Tessaly when I log in").waitFor()],
      ["settings-meetings", "#/settings", async (p) => {
        await p.getByRole("button", { name: "Meetings", exact: true }).click();
        await p.getByLabel("Recordings use").waitFor();
      }],
      ["settings-dictation", "#/settings", async (p) => {
        await p.getByRole("button", { name: "Dictation", exact: true }).click();
        await p.getByRole("group", { name: "Dictionary" }).getByText("Tessaly").waitFor();
      }],
      ["settings-privacy", "#/settings", async (p) => {
        await p.getByRole("button", { name: "Privacy" }).click();
        await p.getByRole("button", { name: "Delete all data…" }).waitFor();
      }],
    ];
    for (const theme of ["light", "dark"]) {
      for (const viewport of sizes) {
        for (const [name, hash, ready] of views) {
          const p = await page({ hash, viewport, settings: { ...settings, appearance: theme } });
          await p.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
          await ready(p);
          await shot(p, `${name}-${theme}-${viewport.width}x${viewport.height}`);
          assert.deepEqual(p.problems, [], `${name} ${theme} ${viewport.width}`);
          await p.close();
        }
      }
    }
  });
});

describe("a call", () => {
  const strip = { x: 1500, y: 0, width: 420, height: 1040 };
  const meeting = (more = {}) => page({ hash: `#/meeting/${note7.id}`, recorded: { ...structuredClone(recorded), get_note: { ok: structuredClone(note7) }, ...more } });

  test("a detected call brings up the banner with the answer shortcut and whether live answers run", async () => {
    for (const [cloud, answers] of [[true, true], [false, false]]) {
      const p = await page({ recorded: { ...structuredClone(recorded), get_cloud_enabled: { ok: cloud }, show_call_banner: { ok: null } } });
      await listening(p, "notes-call-detected");
      await send(p, "notes-call-detected", "Zoom");
      await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "show_call_banner"));
      assert.deepEqual(await calls(p, "show_call_banner"), [{ meetingApp: "Zoom", keys: "Ctrl+Alt+S", answers }]);
      assert.deepEqual(p.problems, []);
      await p.close();
    }
  });

  test("the banner's buttons: Take notes hides it and starts notes, the microphone first; Not now only hides it", async () => {
    const p = await page({ recorded: { ...structuredClone(recorded), hide_call_banner: { ok: null }, open_notes_mic: { ok: null } } });
    await listening(p, "call-banner-action");
    await send(p, "call-banner-action", "dismiss");
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "hide_call_banner"));
    assert.deepEqual(await calls(p, "start_notes_recording"), []);
    await send(p, "call-banner-action", "take-notes");
    await p.waitForURL(/#\/meeting\/9$/);
    assert.equal((await calls(p, "hide_call_banner")).length, 2);
    assert.deepEqual(await calls(p, "start_notes_recording"), [{ localOnly: false }]);
    const cmds = await p.evaluate(() => window.__CALLS__.map((c) => c.cmd));
    assert.ok(cmds.lastIndexOf("hide_call_banner") < cmds.indexOf("open_notes_mic"));
    assert.ok(cmds.indexOf("open_notes_mic") < cmds.indexOf("start_notes_recording"));
    await send(p, "call-banner-action", { anything: 1 });
    assert.equal((await calls(p, "hide_call_banner")).length, 2, "another payload does nothing");
    assert.deepEqual(p.problems, []);
  });

  test("during a call the meeting page puts the notes beside the meeting and back; after the call only the way back stays", async () => {
    const p = await meeting({ place_notepad: { ok: strip } });
    await p.getByRole("heading", { name: "Roadmap review" }).waitFor();
    assert.equal(await p.getByRole("button", { name: "Side by side", exact: true }).count(), 0, "no call, no offer");
    await listening(p, "notes-call-detected");
    await send(p, "notes-call-detected", "Zoom");
    await p.getByRole("button", { name: "Side by side", exact: true }).click();
    await listening(p, "notepad-split");
    await send(p, "notepad-split", true);
    await p.getByRole("button", { name: "Undo side by side" }).waitFor();
    await shot(p, "meeting-side-by-side");
    assert.deepEqual(await calls(p, "place_notepad"), [{ split: true, width: 420 }]);
    await send(p, "notes-call-ended", null);
    await p.getByRole("button", { name: "Undo side by side" }).click();
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "place_notepad").length === 2);
    assert.deepEqual((await calls(p, "place_notepad"))[1], { split: false, width: 420 });
    await p.getByRole("button", { name: "Undo side by side" }).waitFor({ state: "detached" });
    assert.equal(await p.getByRole("button", { name: "Side by side", exact: true }).count(), 0, "the call is over");
    assert.deepEqual(p.problems, []);
  });

  // The notes beside the meeting: clicks through them only where the tray can take them back.
  const besideTheMeeting = async (offered, more = {}) => {
    const answer = { ...recorded.desktop_backends.ok, clickThrough: offered };
    const p = await meeting({ place_notepad: { ok: strip }, set_click_through: { ok: null }, desktop_backends: { ok: answer }, ...more });
    await p.getByRole("heading", { name: "Roadmap review" }).waitFor();
    await listening(p, "notes-call-detected");
    await send(p, "notes-call-detected", "Zoom");
    await p.getByRole("button", { name: "Side by side", exact: true }).click();
    await p.getByRole("button", { name: "Undo side by side" }).waitFor();
    return p;
  };

  test("beside the meeting the notes let clicks through while the tray can take them back, and the tray's entry turns it off", async () => {
    const p = await besideTheMeeting(true);
    const through = p.getByRole("checkbox", { name: "Let clicks through" });
    await through.check();
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "set_click_through"));
    assert.deepEqual(await calls(p, "set_click_through"), [{ enabled: true }]);
    assert.equal(await through.isChecked(), true);
    await shot(p, "meeting-click-through");

    // The tray's "Click-through on": the page shows it off, and asks the offer again.
    const asked = (await calls(p, "desktop_backends")).length;
    await listening(p, "click-through-off");
    await send(p, "click-through-off", null);
    await p.waitForFunction(() => !document.querySelector("input[type=checkbox]:checked"));
    await p.waitForFunction((n) => window.__CALLS__.filter((c) => c.cmd === "desktop_backends").length > n, asked);
    assert.deepEqual(await calls(p, "set_click_through"), [{ enabled: true }], "the native side turned it off itself");

    // Turned on again and the notes taken back: they take their clicks again first.
    await through.check();
    await p.getByRole("button", { name: "Undo side by side" }).click();
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "place_notepad").length === 2);
    assert.deepEqual(await calls(p, "set_click_through"), [{ enabled: true }, { enabled: true }, { enabled: false }]);
    const cmds = await p.evaluate(() => window.__CALLS__.map((c) => c.cmd));
    assert.ok(cmds.lastIndexOf("set_click_through") < cmds.lastIndexOf("place_notepad"));
    await through.waitFor({ state: "detached" });
    assert.deepEqual(p.problems, []);
  });

  test("without a tray that can take the clicks back the control is not offered, and a refusal says why and takes it away", async () => {
    const hidden = await besideTheMeeting(false);
    await hidden.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "desktop_backends"));
    assert.equal(await hidden.getByRole("checkbox", { name: "Let clicks through" }).count(), 0);
    assert.deepEqual(hidden.problems, []);

    // Offered when asked, and the panel gone since: the native side refuses.
    const why = "Clicks can't go through the window here: no panel on this desktop shows Tessaly's tray icon, whose menu is the way to take them back.";
    const p = await besideTheMeeting(true, { set_click_through: { err: why } });
    const through = p.getByRole("checkbox", { name: "Let clicks through" });
    await p.evaluate(() => { window.__RECORDED__.desktop_backends.ok.clickThrough = false; });
    await through.click();
    await p.getByRole("status").filter({ hasText: why }).waitFor();
    await through.waitFor({ state: "detached" });
    assert.deepEqual(await calls(p, "set_click_through"), [{ enabled: true }]);
    assert.deepEqual(p.problems, []);
  });

  test("a meeting window that cannot be placed leaves the notes where they are and says so", async () => {
    const p = await meeting({ place_notepad: { ok: null } });
    await p.getByRole("heading", { name: "Roadmap review" }).waitFor();
    await listening(p, "notes-call-detected");
    await send(p, "notes-call-detected", "Microsoft Teams");
    await p.getByRole("button", { name: "Side by side", exact: true }).click();
    await p.getByRole("status").filter({ hasText: "The meeting window could not be found or moved" }).waitFor();
    await p.getByRole("button", { name: "Side by side", exact: true }).waitFor();
    assert.deepEqual(p.problems, []);
  });
});
