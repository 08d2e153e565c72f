// Nothing the user made is lost without asking: a number of days of history that deletes kept
// dictations asks first, "My notes" is saved as it is typed and whenever it is left, and every
// delete of the window asks the same question first.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { calls, launch, open, shot } from "./harness.mjs";
import { note7, recorded, settings } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => {
  assert.deepEqual(browser.outside, [], "the page reached outside its own origin");
  await browser.close();
});

const page = (opts = {}) => open(browser.context, { recorded: { ...structuredClone(recorded), ...opts.more }, settings: { ...settings }, ...opts });
const called = (p, cmd, n = 1) => p.waitForFunction(([c, n]) => window.__CALLS__.filter((x) => x.cmd === c).length >= n, [cmd, n]);
const sizes = [{ width: 800, height: 600 }, { width: 1440, height: 900 }];
// Each state in both themes at a small and a large window: `reach` brings a fresh page to it.
async function shots(name, opts, reach) {
  for (const theme of ["light", "dark"]) {
    for (const viewport of sizes) {
      const p = await page({ ...opts, viewport, settings: { ...settings, ...opts.settings, appearance: theme } });
      await p.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
      await reach(p);
      await shot(p, `${name}-${theme}-${viewport.width}x${viewport.height}`);
      assert.deepEqual(p.problems, [], `${name} ${theme} ${viewport.width}`);
      await p.close();
    }
  }
}

describe("days of history", () => {
  const more = { set_dictation_history: { ok: null } };
  // 42 dictations are kept; 30 of them are older than a week, none older than 30 days.
  const privacy = async (p, counted = true) => {
    if (counted) await p.evaluate(() => { window.__RECORDED__.dictation_purge_count = ({ days }) => ({ ok: days === 0 ? 42 : days < 30 ? 30 : 0 }); });
    await p.getByRole("button", { name: "Privacy" }).click();
    return p.getByLabel("Days of history");
  };

  test("a value that deletes kept dictations asks first with how many go; Cancel keeps the old value and deletes nothing", async () => {
    const p = await page({ hash: "#/settings", more });
    const days = await privacy(p);
    assert.match(await p.locator(`#${await days.getAttribute("aria-describedby")}`).innerText(), /kept this many days.*0 keeps none.*-1 keeps them all/);

    await days.fill("0");
    await days.press("Tab");
    const everything = p.getByRole("dialog", { name: "Delete 42 dictations?" });
    await everything.getByText("This deletes 42 dictations now, all that are kept").waitFor();
    assert.equal(await p.evaluate(() => document.activeElement?.textContent), "Cancel", "the safe choice has the focus");
    await everything.getByRole("button", { name: "Cancel" }).click();
    await everything.waitFor({ state: "detached" });
    assert.equal(await days.inputValue(), "14");
    assert.equal(await p.evaluate(() => window.__SETTINGS__.historyDays), 14);
    assert.deepEqual(await calls(p, "set_dictation_history"), []);

    await days.fill("7");
    await days.press("Tab");
    const older = p.getByRole("dialog", { name: "Delete 30 dictations?" });
    await older.getByText("This deletes 30 dictations now: the ones older than 7 days.").waitFor();
    await older.getByRole("button", { name: "Delete 30 dictations" }).click();
    await called(p, "set_dictation_history");
    assert.equal((await calls(p, "set_dictation_history"))[0].days, 7);
    assert.equal(await p.evaluate(() => window.__SETTINGS__.historyDays), 7);

    // Keeping longer deletes nothing now, so nothing is asked.
    await days.fill("30");
    await days.press("Tab");
    await called(p, "set_dictation_history", 2);
    assert.equal((await calls(p, "set_dictation_history"))[1].days, 30);
    assert.equal(await p.getByRole("dialog").count(), 0);
    assert.deepEqual(await calls(p, "dictation_purge_count"), [{ days: 0 }, { days: 7 }, { days: 30 }]);
    assert.deepEqual(p.problems, []);
  });

  test("when the count can't be had nothing changes and the row says why", async () => {
    const p = await page({ hash: "#/settings", more: { ...more, dictation_purge_count: { err: "database is locked" } } });
    const days = await privacy(p, false);
    await days.fill("0");
    await days.press("Tab");
    await p.getByRole("alert").getByText("Days of history was not saved: Tessaly couldn't count the dictations it would delete (database is locked).").waitFor();
    assert.equal(await days.inputValue(), "14");
    assert.deepEqual(await calls(p, "set_dictation_history"), []);
    assert.equal(await p.evaluate(() => window.__SETTINGS__.historyDays), 14);
  });

  test("screenshots of the question", async () => {
    await shots("history-days-confirm", { hash: "#/settings", more }, async (p) => {
      const days = await privacy(p);
      await days.fill("0");
      await days.press("Tab");
      await p.getByRole("dialog", { name: "Delete 42 dictations?" }).waitFor();
    });
  });
});

describe("my notes", () => {
  const hash = `#/meeting/${note7.id}`;
  const meeting = (more = {}) => page({ hash, more: { get_note: { ok: structuredClone(note7) }, ...more } });
  // The store answers a save only when the test calls `answer`.
  const heldSaves = async (p) => {
    await p.evaluate(() => {
      window.__RECORDED__.save_note_thoughts = () => new Promise((done) => { window.__ANSWER_SAVE__ = () => done({ ok: null }); });
    });
    return () => p.evaluate(() => window.__ANSWER_SAVE__());
  };
  const mine = async (p) => {
    await p.getByRole("tab", { name: "My notes" }).click();
    return p.getByLabel("My notes");
  };
  const saved = (p) => calls(p, "save_note_thoughts");

  test("typing saves a moment after the last key, without a button", async () => {
    const p = await meeting();
    const box = await mine(p);
    await box.fill("Ask Dana about the budget.");
    await called(p, "save_note_thoughts");
    await p.getByRole("status").getByText("Saved", { exact: true }).waitFor();
    assert.deepEqual(await saved(p), [{ noteId: 7, text: "Ask Dana about the budget." }]);
    assert.equal(await p.getByRole("button", { name: "Save now" }).isDisabled(), true, "nothing is left to save");
  });

  test("leaving the tab, the page or the window saves at once, and the text is there on coming back", async () => {
    const p = await meeting();
    const answer = await heldSaves(p);

    let box = await mine(p);
    await box.fill("Ask Dana");
    await p.getByRole("tab", { name: "Notes", exact: true }).click();
    await called(p, "save_note_thoughts");
    await answer();
    box = await mine(p);
    assert.equal(await box.inputValue(), "Ask Dana", "the page did not read the note again, and the box still has the text");
    await shot(p, "my-notes-after-tab-switch");

    await box.fill("Ask Dana about the budget");
    await p.evaluate(() => window.dispatchEvent(new Event("pagehide")));
    await called(p, "save_note_thoughts", 2);
    await answer();

    await box.fill("Ask Dana about the budget and the hire");
    await p.evaluate(() => { location.hash = "#/todos"; });
    await called(p, "save_note_thoughts", 3);
    await answer();
    assert.deepEqual((await saved(p)).map((s) => s.text), ["Ask Dana", "Ask Dana about the budget", "Ask Dana about the budget and the hire"]);

    await p.evaluate(() => { location.hash = "#/meeting/7"; });
    box = await mine(p);
    assert.equal(await box.inputValue(), "Ask Dana about the budget and the hire");
    assert.deepEqual(p.problems, []);
  });

  test("an answer that comes while the user types touches nothing, and the newer text goes after it", async () => {
    const p = await meeting();
    const answer = await heldSaves(p);
    const box = await mine(p);
    await box.fill("First thought");
    await called(p, "save_note_thoughts");
    await box.press("End");
    await box.pressSequentially(", second");
    await answer();
    await called(p, "save_note_thoughts", 2);
    assert.equal(await box.inputValue(), "First thought, second");
    await answer();
    await p.getByRole("status").getByText("Saved", { exact: true }).waitFor();
    assert.deepEqual((await saved(p)).map((s) => s.text), ["First thought", "First thought, second"]);
  });

  test("a save that fails says so beside the box, keeps the text, and goes again at the next change and on leaving", async () => {
    const p = await meeting({ save_note_thoughts: { err: "disk I/O error" } });
    let box = await mine(p);
    await box.fill("Call the vendor back");
    const failed = p.getByRole("alert").getByText("Your notes couldn't be saved: disk I/O error.");
    await failed.waitFor();
    assert.equal(await box.inputValue(), "Call the vendor back");
    await shot(p, "my-notes-save-failed");

    await box.fill("Call the vendor back on Monday");
    await called(p, "save_note_thoughts", 2);
    // Offered again once the second save has failed too.
    await p.waitForFunction(() => !document.querySelector(".own-notes button[type=submit]").disabled);
    await p.getByRole("tab", { name: "Transcript", exact: false }).click();
    await called(p, "save_note_thoughts", 3);
    box = await mine(p);
    assert.equal(await box.inputValue(), "Call the vendor back on Monday");
    await failed.waitFor();
    assert.deepEqual((await saved(p)).map((s) => s.text), ["Call the vendor back", "Call the vendor back on Monday", "Call the vendor back on Monday"]);
  });

  test("screenshots of the notes kept and of a failed save", async () => {
    await shots("my-notes-saved", { hash }, async (p) => {
      await (await mine(p)).fill("Ask Dana about the budget.");
      await p.getByRole("status").getByText("Saved", { exact: true }).waitFor();
    });
    await shots("my-notes-failed", { hash, more: { save_note_thoughts: { err: "disk I/O error" } } }, async (p) => {
      await (await mine(p)).fill("Call the vendor back");
      await p.getByRole("alert").getByText("Your notes couldn't be saved").waitFor();
    });
  });
});

describe("deletes", () => {
  const apps = { ok: [{ app: "claude", name: "Claude Desktop", installed: true, added: true, extension: true, path: "/root/.config/Claude/claude_desktop_config.json" }] };
  const more = { kb_delete: { ok: null }, ai_apps_status: apps, ai_app_remove: { ok: true }, set_snippets: { ok: null }, set_dictionary: { ok: ["Tessaly"] } };
  const snippet = { snippets: [{ trigger: "my address", text: "1 Main Street" }] };
  // Where the delete is, its button, the question it asks, what it says stays, its confirming
  // button, and the call it makes.
  const deletes = [
    ["knowledge-document", "#/knowledge", {}, (p) => p.getByRole("button", { name: "Delete Migration plan.pdf" }),
      "Delete “Migration plan.pdf”?", "The file on your computer and your meetings stay.", "Delete document", "kb_delete", { id: 2 }],
    ["project-document", "#/projects/3", {}, (p) => p.getByRole("button", { name: "Remove Migration plan.pdf" }),
      "Take “Migration plan.pdf” out of this project?", "The document stays in the knowledge base", "Take out", "remove_project_document", { projectId: 3, docId: 2 }],
    ["project-meeting", "#/projects/3", {}, (p) => p.getByRole("button", { name: "Take out: Roadmap review" }),
      "Take “Roadmap review” out of this project?", "The meeting stays in your meetings", "Take out", "set_note_projects", { noteId: 7, projectIds: [1] }],
    ["ai-app", "#/settings", {}, (p) => p.getByRole("region", { name: "AI applications" }).getByRole("button", { name: "Remove" }),
      "Remove Tessaly from Claude Desktop?", "Your meetings stay", "Remove", "ai_app_remove", { app: "claude" }],
    ["dictionary-word", "#/settings", {}, (p) => p.getByRole("button", { name: "Remove jabber -> Jabra" }),
      "Remove “jabber -> Jabra” from the dictionary?", "The other words stay", "Remove", "set_dictionary", { words: ["Tessaly"] }],
    ["snippet", "#/settings", snippet, (p) => p.getByRole("button", { name: "Remove snippet 1" }),
      "Remove the snippet “my address”?", "The other snippets stay", "Remove", "set_snippets", { snippets: [] }],
    ["meeting", `#/meeting/${note7.id}`, {}, (p) => p.getByRole("button", { name: "Delete", exact: true }),
      "Delete this meeting?", "its to-dos stay unless you tick the box below", "Delete", "delete_note", { noteId: 7, keepTodos: true }],
    ["dictation", "#/history", {}, (p) => p.getByRole("button", { name: "Delete: Thanks" }),
      "Delete this dictation?", "Your statistics stay", "Delete", "delete_dictation", { id: 31 }],
  ];

  test("each asks the same question first, naming what goes and what stays; Cancel deletes nothing", async () => {
    for (const [name, hash, stored, button, title, stays, yes, cmd, args] of deletes) {
      const p = await page({ hash, more, settings: stored });
      const ask = p.getByRole("dialog", { name: title });
      await button(p).click();
      await ask.getByText(stays).waitFor();
      assert.equal(await p.evaluate(() => document.activeElement?.textContent), "Cancel", `${name}: the safe choice has the focus`);
      await ask.getByRole("button", { name: "Cancel" }).click();
      await ask.waitFor({ state: "detached" });
      assert.deepEqual(await calls(p, cmd), [], `${name}: Cancel deletes nothing`);
      await button(p).click();
      await ask.getByRole("button", { name: yes, exact: true }).click();
      await called(p, cmd);
      assert.deepEqual((await calls(p, cmd)).at(-1), args, name);
      assert.deepEqual(p.problems, [], name);
      await p.close();
    }
  });

  test("screenshots of each question", async () => {
    for (const [name, hash, stored, button, title] of deletes) {
      await shots(`delete-${name}`, { hash, more, settings: stored }, async (p) => {
        await button(p).click();
        await p.getByRole("dialog", { name: title }).waitFor();
      });
    }
  });
});
