import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { browserForFile, calls, shot } from "./harness.mjs";
import { recorded, settings, todos } from "./fixtures.mjs";


const page = browserForFile(() => ({ recorded: structuredClone(recorded), settings: { ...settings } }));

// A passage as the knowledge base indexes a meeting: lines of a few minutes, the match deep in.
const passage = [
  "Dana: Good morning everyone, thanks for joining so early on a Monday.",
  "You: Before we start, the room for the offsite is booked and the agenda went out last week.",
  "Dana: Then the importer: the budget review moves to Friday because finance needs two more days.",
  "You: Fine by me, as long as the release notes are ready by then and nobody is waiting on them.",
].join("\n");

const meeting = (n) => ({ noteId: 100 + n, title: n === 0 ? "Budget planning" : `Standup ${n}`, startedAt: 1797240600000 - n * 86400000,
  startMs: n === 0 ? null : 150000, text: n === 0 ? null : passage });
const dictation = (n) => ({ id: 500 + n, at: 1797240600000 - n * 60000, text: `Note ${n}: check the budget <img src=x onerror="window.__INJECTED__=1">`,
  appName: null, words: 6, heard: null });

// Every hit of the search: seven meetings, one document, two to-dos and 150 dictations.
const everything = {
  meetings: Array.from({ length: 7 }, (_, n) => meeting(n)),
  documents: [{ id: 5, source: "Budget 2026.pdf", text: "Spending is frozen until March while the BUDGET is reviewed by the board.", section: "Spending", page: 3, score: 0.03, noteId: null, startMs: null }],
  todos: [{ ...todos[0], id: 61, text: "Send the budget to finance" }, { ...todos[1], id: 62, text: "Book the room", notes: "ask about the budget first" }],
  dictations: Array.from({ length: 150 }, (_, n) => dictation(n)),
};

// The search as the native side answers it: a page of every group (or of the one asked for,
// the others empty) with every group's total.
async function searchFor(p, query) {
  await p.evaluate((all) => {
    window.__RECORDED__.search_everything = (args) => {
      const totals = Object.fromEntries(Object.entries(all).map(([k, v]) => [k, v.length]));
      const offset = args.offset ?? 0, limit = args.limit ?? 5;
      const found = Object.fromEntries(Object.entries(all).map(([k, v]) => [k, !args.group || args.group === k ? v.slice(offset, offset + limit) : []]));
      return { ok: { ...found, totals } };
    };
  }, everything);
  await p.getByLabel("Search meetings").fill(query);
  await p.getByRole("button", { name: "Search" }).click();
  return p.getByRole("region", { name: "Search results" });
}

const marks = (locator) => locator.locator("mark").allInnerTexts();

describe("search across everything", () => {
  test("each group says how many it found and shows its hits as marked snippets; Show all lists the rest", async () => {
    const p = await page();
    const results = await searchFor(p, "budget");
    const meetings = results.getByRole("region", { name: "Meetings found" });
    await meetings.getByRole("heading", { name: "Meetings 7" }).waitFor();
    assert.deepEqual(await calls(p, "search_everything"), [{ query: "budget", limit: 5 }]);
    for (const [group, total] of [["Documents found", 1], ["To-dos found", 2], ["Dictations found", 150]])
      assert.equal(await results.getByRole("region", { name: group }).getByRole("heading").innerText(), `${group.split(" ")[0]} ${total}`);

    // A passage is cut to a few words around its match, at word boundaries, the match marked.
    const snippet = await meetings.locator(".hit-text").first().innerText();
    assert.match(snippet, /^…[^ ]/);
    assert.match(snippet, /budget review moves to Friday/);
    assert.ok(snippet.length < passage.length / 2, snippet);
    assert.doesNotMatch(snippet, /Good morning|nobody is waiting/);
    for (const word of snippet.replace(/^…|…$/g, "").split(" ")) assert.ok(passage.includes(word), `"${word}" is a whole word of the passage`);
    assert.deepEqual(await marks(meetings.locator("li").nth(1)), ["budget"]);
    assert.deepEqual(await marks(meetings.locator("li").first()), ["Budget"]); // the title that matched
    assert.deepEqual(await marks(results.getByRole("region", { name: "Documents found" })), ["BUDGET"]);
    // A to-do found by its notes shows them, marked.
    assert.deepEqual(await marks(results.getByRole("region", { name: "To-dos found" })), ["budget", "budget"]);
    // Data is text: nothing in a hit becomes an element.
    const dictations = results.getByRole("region", { name: "Dictations found" });
    assert.match(await dictations.locator("li").first().innerText(), /<img src=x/);
    assert.equal(await results.locator("img").count(), 0);
    assert.equal(await p.evaluate(() => window.__INJECTED__), undefined);
    await shot(p, "search-counts");

    await meetings.getByRole("button", { name: "Show all 7" }).click();
    await meetings.locator("li").nth(6).waitFor();
    assert.equal(await meetings.locator("li").count(), 7);
    assert.equal(await meetings.getByRole("button").count(), 0);
    assert.equal(await results.getByRole("region", { name: "To-dos found" }).getByRole("button", { name: /Show/ }).count(), 0);
    // More than a page left: a hundred at a time, then the rest.
    await dictations.getByRole("button", { name: "Show 100 more of 150" }).click();
    await dictations.getByRole("button", { name: "Show all 150" }).click();
    await dictations.locator("li").nth(149).waitFor();
    assert.deepEqual((await calls(p, "search_everything")).slice(1), [
      { query: "budget", group: "meetings", offset: 5, limit: 100 },
      { query: "budget", group: "dictations", offset: 5, limit: 100 },
      { query: "budget", group: "dictations", offset: 105, limit: 100 },
    ]);
    assert.equal(await meetings.locator("li").count(), 7, "the other groups keep what they showed");
    assert.deepEqual(p.problems, []);
  });

  test("snippets mark the query, or else its words, whatever the letter case and accents, and cut long texts at words", async () => {
    const cases = [
      // text, query, the marks, the snippet
      ["The Café opens at nine.", "CAFÉ", ["Café"], "The Café opens at nine."],
      ["Prices fall by 50% in May.", "50%", ["50%"], "Prices fall by 50% in May."],
      ["You: the budget review moves to Friday", "friday budget", ["budget", "Friday"], "You: the budget review moves to Friday"],
      ["ΟΔΟΣ ανοιχτή", "οδος", ["ΟΔΟΣ"], "ΟΔΟΣ ανοιχτή"],
      [`${"word ".repeat(40)}needle ${"tail ".repeat(40)}`, "needle", ["needle"], /^…word( word)* needle tail( tail)*…$/],
      // The knowledge base found it by a word spelt otherwise: its start, nothing marked.
      [`brûlée ${"more ".repeat(60)}`, "brulee", [], /^brûlée( more)+…$/],
    ];
    const p = await page();
    for (const [i, [text, query]] of cases.entries()) {
      await p.evaluate((hit) => { window.__RECORDED__.search_everything = { ok: { meetings: [hit], documents: [], todos: [], dictations: [], totals: { meetings: 1, documents: 0, todos: 0, dictations: 0 } } }; },
        { noteId: 1, title: `Call ${i}`, startedAt: 1797240600000, startMs: 0, text });
      await p.getByLabel("Search meetings").fill(query);
      await p.getByRole("button", { name: "Search" }).click();
      await p.getByRole("link", { name: `Call ${i}` }).waitFor();
      const hit = p.getByRole("region", { name: "Meetings found" }).locator(".hit-text");
      const [, , marked, shown] = cases[i];
      assert.deepEqual(await marks(hit), marked, query);
      const got = await hit.innerText();
      if (shown instanceof RegExp) assert.match(got, shown, query); else assert.equal(got, shown, query);
    }
    assert.deepEqual(p.problems, []);
  });

  test("the search results with counts and after Show all, light and dark, 800×600 and 1440×900", async () => {
    for (const theme of ["light", "dark"]) {
      for (const viewport of [{ width: 800, height: 600 }, { width: 1440, height: 900 }]) {
        const p = await page({ viewport, settings: { ...settings, appearance: theme } });
        await p.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
        const results = await searchFor(p, "budget");
        const meetings = results.getByRole("region", { name: "Meetings found" });
        await meetings.getByRole("button", { name: "Show all 7" }).waitFor();
        await shot(p, `search-counts-${theme}-${viewport.width}x${viewport.height}`);
        await meetings.getByRole("button", { name: "Show all 7" }).click();
        await meetings.locator("li").nth(6).waitFor();
        await shot(p, `search-show-all-${theme}-${viewport.width}x${viewport.height}`);
        assert.deepEqual(p.problems, [], `${theme} ${viewport.width}`);
        await p.close();
      }
    }
  });
});
