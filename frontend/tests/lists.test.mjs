// The lists a user reads and acts on: planned meetings by when they happen, the to-dos (done box,
// choosing several, owner and due words, the editor), a project's meetings and the pickers that
// put a meeting into a project.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { browserForFile, calls, shot } from "./harness.mjs";
import { note7, notes, recorded, settings, todos } from "./fixtures.mjs";

const page = browserForFile(() => ({ recorded: structuredClone(recorded), settings: { ...settings } }));
const titles = (list) => list.locator(".title").allInnerTexts();
const focusOn = (p, label) => p.waitForFunction((l) => document.activeElement?.getAttribute("aria-label") === l, label);

// Planned meetings as the store lists them: by when each was made, the latest first. The one made
// last takes place last; one has no time yet.
const planned = (id, title, made, at) => ({ ...notes[0], id, title, status: "prepared", started_at: made, duration_s: 0,
  summary: [], action_items: [], speakers: 0, planned_at: at });
const withPlanned = [
  planned(21, "Offsite planning", 1797400000000, Date.UTC(2027, 0, 20, 9, 0)),
  planned(22, "Budget check-in", 1797390000000, null),
  planned(23, "Board prep", 1797380000000, Date.UTC(2026, 11, 30, 14, 0)),
  ...notes,
];

// To-dos whose dates do not move with the day the test runs on.
const listed = [
  { ...todos[0], id: 41, text: "Renew the domain", owner: "me", due_date: "2020-01-15", due_text: "by Friday", position: 1 },
  { ...todos[0], id: 42, text: "Plan the launch", owner: "Dana", due_date: "2099-3-7", due_text: null, position: 2 },
  { ...todos[0], id: 43, text: "Order the banners", owner: "me", due_date: null, due_text: "sometime soon", position: 3 },
  { ...todos[0], id: 44, text: "File the expenses", owner: "Sam", due_date: "2020-02-01", due_text: null, status: "done", position: 4 },
];
const withTodos = () => ({ ...structuredClone(recorded), list_todos: { ok: structuredClone(listed) } });
const row = (p, text) => p.getByRole("list", { name: "To-dos" }).getByRole("listitem").filter({ hasText: text });

// Meetings to choose from, newest first by start; project 3 holds 4, 7 and 5 in the order it linked them.
const many = [
  ...notes,
  { ...notes[1], id: 30, title: "Design sync", started_at: 1796900000000, status: "ready" },
  { ...notes[1], id: 31, title: "Sales sync", started_at: 1796800000000, status: "ready" },
  { ...notes[1], id: 32, title: "Retro", started_at: 1796700000000, status: "ready" },
];
const projects = [
  { id: 3, name: "Importer", brief: "The document importer", created_at: 1797000000000, archived_at: null, meetings: 3, documents: 1 },
  { id: 6, name: "Hiring", brief: null, created_at: 1797100000000, archived_at: null, meetings: 0, documents: 0 },
  { id: 8, name: "Hiring tools", brief: null, created_at: 1797200000000, archived_at: null, meetings: 0, documents: 0 },
];
const withProjects = (more = {}) => ({ ...structuredClone(recorded), list_notes: { ok: structuredClone(many) },
  list_projects: { ok: structuredClone(projects) }, project_notes: { ok: [4, 7, 5] }, note_projects: { ok: [3] }, ...more });

describe("planned meetings", () => {
  test("come first, the soonest first and those without a time last, each saying when it takes place", async () => {
    const p = await page({ recorded: { ...structuredClone(recorded), list_notes: { ok: withPlanned } } });
    const list = p.getByRole("list", { name: "Planned meetings" });
    await list.getByText("Board prep").waitFor();
    assert.deepEqual(await titles(list), ["Board prep", "Offsite planning", "Budget check-in"]);
    // In the user's own locale, once the page has drawn.
    const when = await p.evaluate((ms) => new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" }),
      Date.UTC(2026, 11, 30, 14, 0));
    await list.getByRole("listitem").first().getByText(`Planned for ${when}`).waitFor();
    assert.match(await list.getByRole("listitem").last().innerText(), /No time set/);
    // The meetings held keep the store's order and hold no planned one.
    assert.deepEqual(await titles(p.getByRole("list", { name: "Meetings", exact: true })), ["Roadmap review", "Hiring sync", "Quick memo"]);
    assert.deepEqual(p.problems, []);
  });
});

describe("to-dos", () => {
  test("each row has one labelled done box; the owner me reads You; dates read resolved and an overdue one says so", async () => {
    const p = await page({ hash: "#/todos", recorded: withTodos() });
    await row(p, "Renew the domain").waitFor();
    // Outside the select mode a row's only checkbox is its done box.
    assert.equal(await p.getByRole("list", { name: "To-dos" }).getByRole("checkbox").count(), 3);
    assert.equal(await p.getByLabel(/^Select: /).count(), 0);
    assert.match(await row(p, "Renew the domain").innerText(), /Done[\s\S]*Renew the domain[\s\S]*You · Due Jan 15, 2020 · Roadmap review[\s\S]*Overdue/);
    assert.match(await row(p, "Plan the launch").innerText(), /Dana · Due Mar 7, 2099/);
    assert.doesNotMatch(await row(p, "Plan the launch").innerText(), /Overdue/);
    assert.match(await row(p, "Order the banners").innerText(), /You · Said “sometime soon”, no date set/);
    assert.doesNotMatch(await p.getByRole("list", { name: "To-dos" }).innerText(), /\bme\b/);
    // Done and past its day is not overdue.
    await p.getByLabel("Show done").check();
    await row(p, "File the expenses").waitFor();
    assert.doesNotMatch(await row(p, "File the expenses").innerText(), /Overdue/);
    assert.deepEqual(p.problems, []);
  });

  test("Select shows the selection boxes and the bulk bar; Delete asks how many go and Cancel keeps them", async () => {
    const p = await page({ hash: "#/todos", recorded: withTodos() });
    await row(p, "Renew the domain").waitFor();
    const bulk = p.getByRole("group", { name: "Selected to-dos" });
    assert.equal(await bulk.count(), 0);
    await p.getByRole("button", { name: "Select" }).click();
    await bulk.waitFor();
    assert.equal(await bulk.getByRole("button", { name: "Delete" }).isDisabled(), true);
    for (const t of ["Renew the domain", "Plan the launch", "Order the banners"]) await p.getByLabel(`Select: ${t}`).check();
    // The done boxes stay out of the way while choosing.
    assert.equal(await p.getByLabel(/^Done: /).count(), 0);
    await bulk.getByText("3 selected").waitFor();

    await bulk.getByRole("button", { name: "Delete" }).click();
    const question = p.getByRole("dialog", { name: "Delete 3 to-dos?" });
    await question.waitFor();
    await question.getByRole("button", { name: "Cancel" }).click();
    await question.waitFor({ state: "hidden" });
    assert.deepEqual(await calls(p, "set_todos_status"), []);
    assert.equal(await p.getByLabel("Select: Plan the launch").isChecked(), true);

    await bulk.getByRole("button", { name: "Delete" }).click();
    await question.getByRole("button", { name: "Delete" }).click();
    await bulk.waitFor({ state: "hidden" });
    assert.deepEqual(await calls(p, "set_todos_status"), [{ changes: [[41, "deleted"], [42, "deleted"], [43, "deleted"]] }]);
    // Done with, the rows have their done boxes again.
    await p.getByLabel("Done: Renew the domain").waitFor();

    await p.getByRole("button", { name: "Select" }).click();
    await p.getByLabel("Select: Plan the launch").check();
    await bulk.getByRole("button", { name: "Delete" }).click();
    await p.getByRole("dialog", { name: "Delete 1 to-do?" }).waitFor();
    assert.deepEqual(p.problems, []);
  });

  test("the editor takes the focus, Esc closes it without saving and the focus goes back to Edit; You stays the user", async () => {
    const p = await page({ hash: "#/todos", recorded: withTodos() });
    await p.getByRole("button", { name: "Edit: Renew the domain" }).click();
    const form = p.getByRole("form", { name: "Edit Renew the domain" });
    await form.waitFor();
    await focusOn(p, "Text");
    assert.equal(await form.getByLabel("Owner").inputValue(), "You");
    await p.keyboard.type(" today");
    await p.keyboard.press("Escape");
    await form.waitFor({ state: "hidden" });
    await focusOn(p, "Edit: Renew the domain");
    assert.deepEqual(await calls(p, "edit_todo"), []);

    // Saved with the owner box left at You, only the text changes: the owner stays "me".
    await p.getByRole("button", { name: "Edit: Renew the domain" }).click();
    await form.getByLabel("Text").fill("Renew the domain for two years");
    await form.getByRole("button", { name: "Save" }).click();
    await form.waitFor({ state: "hidden" });
    assert.deepEqual(await calls(p, "edit_todo"), [{ id: 41, text: "Renew the domain for two years" }]);
    assert.deepEqual(await calls(p, "set_todo_owner"), []);
    await p.getByRole("button", { name: "Edit: Plan the launch" }).click();
    const other = p.getByRole("form", { name: "Edit Plan the launch" });
    await other.getByLabel("Owner").fill("you");
    await other.getByRole("button", { name: "Save" }).click();
    await other.waitFor({ state: "hidden" });
    assert.deepEqual(await calls(p, "set_todo_owner"), [{ id: 42, owner: "me" }]);
    assert.deepEqual(p.problems, []);
  });
});

describe("projects", () => {
  test("a project lists its meetings newest first; the picker filters by title, takes keys and adds", async () => {
    const p = await page({ hash: "#/projects/3", recorded: withProjects() });
    const meetings = p.getByRole("region", { name: "Project meetings" });
    await meetings.getByRole("link", { name: "Quick memo" }).waitFor();
    assert.deepEqual(await meetings.getByRole("list").first().getByRole("link").allInnerTexts(), ["Roadmap review", "Hiring sync", "Quick memo"]);

    const box = meetings.getByRole("combobox", { name: "Meeting to add" });
    const options = meetings.getByRole("listbox", { name: "Meeting to add" }).getByRole("option");
    // Only the meetings not in the project yet.
    await options.first().waitFor();
    assert.deepEqual((await options.allInnerTexts()).map((t) => t.split(" · ")[0]), ["Design sync", "Sales sync", "Retro"]);
    await box.fill("SYNC");
    assert.deepEqual((await options.allInnerTexts()).map((t) => t.split(" · ")[0]), ["Design sync", "Sales sync"]);
    await box.fill("nothing like it");
    await meetings.getByText("Nothing matches “nothing like it”.").waitFor();
    await box.fill("sync");
    await box.press("ArrowDown");
    assert.equal(await options.nth(1).getAttribute("aria-selected"), "true");
    await box.press("Enter");
    await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "set_note_projects"));
    // The meeting keeps the projects it is in already.
    assert.deepEqual(await calls(p, "set_note_projects"), [{ noteId: 31, projectIds: [3] }]);
    await meetings.getByRole("status").getByText("Added “Sales sync” to this project.").waitFor();
    assert.equal(await box.inputValue(), "");

    // A click takes one too.
    await options.filter({ hasText: "Retro" }).click();
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "set_note_projects").length === 2);
    assert.deepEqual((await calls(p, "set_note_projects"))[1], { noteId: 32, projectIds: [3] });
    assert.deepEqual(p.problems, []);
  });

  test("Add to project on a meeting's page picks a project it is not in and says where it went", async () => {
    const p = await page({ hash: "#/meeting/7", recorded: withProjects({ get_note: { ok: structuredClone(note7) } }) });
    await p.getByRole("button", { name: "Add to project" }).click();
    const dialog = p.getByRole("dialog", { name: "Add to project" });
    await dialog.getByText("Already in: Importer").waitFor();
    const box = dialog.getByRole("combobox", { name: "Project" });
    await focusOn(p, "Project");
    assert.deepEqual(await dialog.getByRole("option").allInnerTexts(), ["Hiring", "Hiring tools"]);
    await box.fill("tools");
    await box.press("Enter");
    await dialog.waitFor({ state: "hidden" });
    assert.deepEqual(await calls(p, "set_note_projects"), [{ noteId: 7, projectIds: [3, 8] }]);
    const said = p.getByRole("status").filter({ hasText: "Added to the project Hiring tools." });
    await said.waitFor();
    assert.equal(await said.getByRole("link", { name: "Hiring tools" }).getAttribute("href"), "#/projects/8");

    // A refusal is said in the dialog, which stays open.
    await p.evaluate(() => { window.__RECORDED__.set_note_projects = { err: "That project no longer exists." }; });
    await p.getByRole("button", { name: "Add to project" }).click();
    await dialog.getByRole("option", { name: "Hiring", exact: true }).click();
    await dialog.getByRole("alert").getByText("That project no longer exists.").waitFor();
    assert.equal(await p.getByRole("status").filter({ hasText: "Added to the project" }).count(), 0);
    assert.deepEqual(p.problems, []);
  });
});

describe("screenshots", () => {
  test("planned meetings, to-dos, choosing and its question, the editor and both pickers, light and dark, small and large", async () => {
    for (const appearance of ["light", "dark"])
      for (const viewport of [{ width: 800, height: 600 }, { width: 1440, height: 900 }]) {
        const name = (what) => `lists-${what}-${appearance}-${viewport.width}`;
        const opts = (more) => ({ settings: { ...settings, appearance }, viewport, ...more });
        const ready = (p) => p.waitForFunction((t) => document.documentElement.dataset.theme === t, appearance);

        const m = await page(opts({ recorded: { ...structuredClone(recorded), list_notes: { ok: withPlanned } } }));
        await ready(m);
        await m.getByRole("list", { name: "Planned meetings" }).getByText("Board prep").waitFor();
        await shot(m, name("planned"));
        await m.close();

        const t = await page(opts({ hash: "#/todos", recorded: withTodos() }));
        await ready(t);
        await row(t, "Renew the domain").waitFor();
        await shot(t, name("todos"));
        await t.getByRole("button", { name: "Edit: Plan the launch" }).click();
        await t.getByRole("form", { name: "Edit Plan the launch" }).waitFor();
        await shot(t, name("todos-editor"));
        await t.keyboard.press("Escape");
        await t.getByRole("button", { name: "Select" }).click();
        await t.getByLabel("Select: Renew the domain").check();
        await t.getByLabel("Select: Order the banners").check();
        await shot(t, name("todos-select"));
        await t.getByRole("group", { name: "Selected to-dos" }).getByRole("button", { name: "Delete" }).click();
        await t.getByRole("dialog", { name: "Delete 2 to-dos?" }).waitFor();
        await shot(t, name("todos-delete"));
        assert.deepEqual(t.problems, []);
        await t.close();

        const j = await page(opts({ hash: "#/projects/3", recorded: withProjects() }));
        await ready(j);
        const box = j.getByRole("combobox", { name: "Meeting to add" });
        await box.fill("sync");
        await j.getByRole("option").first().waitFor();
        await box.scrollIntoViewIfNeeded();
        await shot(j, name("project-picker"));
        await j.close();

        const a = await page(opts({ hash: "#/meeting/7", recorded: withProjects({ get_note: { ok: structuredClone(note7) } }) }));
        await ready(a);
        await a.getByRole("button", { name: "Add to project" }).click();
        await a.getByRole("dialog", { name: "Add to project" }).getByRole("option").first().waitFor();
        await shot(a, name("add-to-project"));
        await a.getByRole("option", { name: "Hiring", exact: true }).click();
        await a.getByRole("status").filter({ hasText: "Added to the project Hiring." }).waitFor();
        await shot(a, name("added-to-project"));
        assert.deepEqual(a.problems, []);
        await a.close();
      }
  });
});

describe("a long meetings list", () => {
  // Five thousand meetings held, the latest first, and two planned ones.
  const held = Array.from({ length: 5000 }, (_, i) => ({ ...notes[0], id: 1000 + i, title: `Meeting ${5000 - i}`,
    started_at: 1797240600000 - i * 3600000, summary: i % 2 ? [] : [`Summary of meeting ${5000 - i}`] }));
  const long = () => ({ ...structuredClone(recorded), list_notes: { ok: [
    planned(21, "Offsite planning", 1797400000000, Date.UTC(2027, 0, 20, 9, 0)),
    planned(23, "Board prep", 1797380000000, Date.UTC(2026, 11, 30, 14, 0)), ...held] } });
  const meetings = (p) => p.getByRole("list", { name: "Meetings", exact: true });
  const focusedTitle = (p) => p.evaluate(() => document.activeElement?.textContent);
  const focusOnTitle = (p, title) => p.waitForFunction((t) => document.activeElement?.textContent === t, title);

  test("draws the rows in view under the planned ones, and scrolling reaches the last meeting", async () => {
    const p = await page({ recorded: long() });
    await meetings(p).getByText("Meeting 5000", { exact: true }).waitFor();
    assert.deepEqual(await titles(p.getByRole("list", { name: "Planned meetings" })), ["Board prep", "Offsite planning"]);
    const drawn = await meetings(p).getByRole("listitem").count();
    assert.ok(drawn > 0 && drawn < 100, `${drawn} rows drawn of 5000`);
    const first = meetings(p).getByRole("listitem").first();
    assert.equal(await first.getAttribute("aria-setsize"), "5000");
    assert.equal(await first.getAttribute("aria-posinset"), "1");
    // Above the held meetings, the planned group stays where it was.
    const [plannedBox, listBox] = [await p.getByRole("list", { name: "Planned meetings" }).boundingBox(), await meetings(p).boundingBox()];
    assert.ok(plannedBox.y + plannedBox.height <= listBox.y);

    await p.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    await meetings(p).getByRole("link", { name: "Meeting 1", exact: true }).waitFor();
    assert.ok(await meetings(p).getByRole("link", { name: "Meeting 1", exact: true }).isVisible());
    assert.equal(await meetings(p).locator('li[aria-posinset="5000"] .title').innerText(), "Meeting 1");
    assert.ok(await meetings(p).getByRole("listitem").count() < 100);
    assert.deepEqual(p.problems, []);
  });

  test("the focus moves from row to row by Tab and the arrow keys, to either end, and stays on its row", async () => {
    const p = await page({ recorded: long() });
    await meetings(p).getByRole("link", { name: "Meeting 5000", exact: true }).focus();
    await p.keyboard.press("Tab");
    await focusOnTitle(p, "Meeting 4999");
    await p.keyboard.press("ArrowDown");
    await focusOnTitle(p, "Meeting 4998");
    await p.keyboard.press("ArrowUp");
    await focusOnTitle(p, "Meeting 4999");
    await p.keyboard.press("End");
    await focusOnTitle(p, "Meeting 1");
    assert.ok(await meetings(p).getByRole("link", { name: "Meeting 1", exact: true }).isVisible(), "the last row scrolled into view");
    await p.keyboard.press("ArrowUp");
    await focusOnTitle(p, "Meeting 2");
    // Scrolled back to the top by other means, the focused row is still there to come back to.
    await p.evaluate(() => window.scrollTo(0, 0));
    await meetings(p).getByRole("link", { name: "Meeting 5000", exact: true }).waitFor();
    assert.equal(await focusedTitle(p), "Meeting 2");
    await p.keyboard.press("Home");
    await focusOnTitle(p, "Meeting 5000");
    // Shift+Tab from the first held row goes up to the planned group.
    await p.keyboard.press("Shift+Tab");
    await focusOnTitle(p, "Offsite planning");
    assert.deepEqual(p.problems, []);
  });
});
