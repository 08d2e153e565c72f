import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { analyticsHost, calls, launch, listening, open, send } from "./harness.mjs";
import { recorded, settings } from "./fixtures.mjs";

let browser;
before(async () => { browser = await launch(); });
after(async () => {
  assert.deepEqual(browser.outside, [], "the page reached outside its own origin");
  await browser.close();
});

const options = (opts) => ({ settings: { ...settings }, ...opts, recorded: structuredClone({ ...recorded, ...opts.recorded }) });
const page = (opts = {}) => open(browser.context, options(opts));

// A page in a browser of its own, whose timers run on Playwright's clock (which holds for every
// page of a browser): time flows until the test pauses it, and then moves only as the test
// moves it.
async function clocked(t, opts = {}) {
  const own = await launch();
  t.after(async () => {
    assert.deepEqual(own.outside, [], "the page reached outside its own origin");
    await own.close();
  });
  return open(own.context, options({ ...opts, clock: true }));
}

const crash = { name: "crash", props: { engine: "parakeet", hardware_class: "cpu_only" } };
const inMemory = { name: "app_error", props: { kind: "store_in_memory", status: 4, engine: "parakeet", hardware_class: "cpu_only" } };
const metric = (n) => ({ name: "dictation_cancel", props: { n, engine: "parakeet", hardware_class: "cpu_only" } });

// The analytics service, answering each request with `status`; its requests' events in order.
async function analytics(p, status = 204) {
  const batches = [];
  await p.route(`${analyticsHost}/**`, (route) => {
    const request = route.request();
    if (request.method() === "POST")
      batches.push({ url: request.url(), type: request.headers()["content-type"], events: JSON.parse(request.postData()) });
    route.fulfill({ status, headers: { "access-control-allow-origin": "*", "access-control-allow-headers": "content-type" } });
  });
  return batches;
}

// The events of the next request made to the analytics host; the page's time when it was seen
// goes into `p.seenAt`.
// The clock moves on in small steps until it comes: a retry's timer is set only once the page
// has read the failed answer, which it does in its own time.
async function nextRequest(p, within) {
  let made = null;
  const seen = p.waitForRequest((r) => r.url().startsWith(analyticsHost) && r.method() === "POST").then((r) => { made = r; });
  for (let ran = 0; made === null && ran < within + 2000; ran += 250) await p.clock.runFor(250);
  await seen;
  (p.seenAt ??= []).push(await p.evaluate(() => Date.now()));
  return JSON.parse(made.postData());
}

// The page with its clock paused, once it hears the metric events and knows the Cloud switch.
async function settled(p) {
  await p.getByRole("link", { name: "Roadmap review" }).waitFor();
  await listening(p, "ab_metric");
  await listening(p, "cloud-changed");
  await p.waitForFunction(() => window.__CALLS__.some((c) => c.cmd === "take_launch_metrics"));
  await p.clock.pauseAt(await p.evaluate(() => Date.now() + 1000));
}

// Only the browser's own line for a refused request is allowed on the console.
const ownProblems = (p) => p.problems.filter((m) => !/Failed to load resource/.test(m));

describe("start-up steps", () => {
  test("the page logs its first render and its meetings list once each, in whole milliseconds, and takes the launch events once", async () => {
    const p = await page();
    await p.getByRole("link", { name: "Roadmap review" }).waitFor();
    await p.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "log_startup").length === 2);
    const steps = await calls(p, "log_startup");
    assert.deepEqual(steps.map((s) => s.step), ["first render", "meetings shown"]);
    for (const { ms } of steps) assert.ok(Number.isInteger(ms) && ms >= 0, `ms ${ms} is a non-negative integer`);
    assert.ok(steps[1].ms >= steps[0].ms, "the list is shown after the first render");
    // Coming back to the list is no start-up step, and the launch events are not asked again.
    await p.getByRole("link", { name: "To-dos" }).click();
    await p.getByRole("link", { name: "Meetings" }).click();
    await p.getByRole("link", { name: "Roadmap review" }).waitFor();
    await p.getByRole("link", { name: "To-dos" }).click();
    await p.getByRole("heading", { name: "To-dos" }).waitFor();
    assert.equal((await calls(p, "log_startup")).length, 2);
    assert.deepEqual(await calls(p, "take_launch_metrics"), [{}]);
    assert.deepEqual(p.problems, []);
  });

  test("refused calls leave the page as it is; a window opened elsewhere logs no meetings step; an overlay logs nothing", async () => {
    const refused = await page({ recorded: {
      log_startup: { err: "ms: not a non-negative integer" }, take_launch_metrics: { err: "the launch events are gone" } } });
    await refused.getByRole("link", { name: "Roadmap review" }).waitFor();
    await refused.waitForFunction(() => window.__CALLS__.filter((c) => c.cmd === "log_startup").length === 2);
    assert.deepEqual(refused.problems, []);
    assert.equal(await refused.getByRole("alert").count(), 0);

    const todos = await page({ hash: "#/todos" });
    await todos.getByRole("heading", { name: "To-dos" }).waitFor();
    await todos.getByRole("link", { name: "Meetings" }).click();
    await todos.getByRole("link", { name: "Roadmap review" }).waitFor();
    await todos.getByRole("link", { name: "To-dos" }).click();
    await todos.getByRole("heading", { name: "To-dos" }).waitFor();
    assert.deepEqual((await calls(todos, "log_startup")).map((s) => s.step), ["first render"]);

    const bar = await page({ label: "voicebar", viewport: { width: 460, height: 52 } });
    await listening(bar, "voice-bar");
    for (const cmd of ["log_startup", "take_launch_metrics", "get_cloud_enabled"])
      assert.deepEqual(await calls(bar, cmd), [], `the voice bar calls ${cmd}`);
  });
});

describe("analytics", () => {
  test("with Cloud on, the launch's crash and a metric event reach the analytics host in one request, as the native side wrote them", async (t) => {
    // The launch's events come only once the test holds the clock.
    const p = await clocked(t, { recorded: { take_launch_metrics: { ok: [crash] } }, delays: { take_launch_metrics: 60_000 } });
    const batches = await analytics(p);
    await settled(p);
    await p.clock.runFor(60_000);
    await send(p, "ab_metric", inMemory);
    // What the native side never sends is not passed on.
    for (const junk of [null, "crash", [crash], { name: 5, props: {} }, { name: "crash" }, { name: "Crash", props: {} },
      { name: "x".repeat(65), props: {} }, { name: "big", props: { text: "x".repeat(5000) } }])
      await send(p, "ab_metric", junk);
    assert.deepEqual(await nextRequest(p, 2000), [crash, inMemory]);
    assert.equal(batches.length, 1);
    assert.equal(batches[0].url, `${analyticsHost}/v1/events`);
    assert.equal(batches[0].type, "application/json");
    assert.deepEqual(ownProblems(p), []);
  });

  test("with Cloud off nothing is sent: what came meanwhile is dropped, not kept for later", async (t) => {
    const p = await clocked(t, { recorded: { get_cloud_enabled: { ok: false }, take_launch_metrics: { ok: [crash] } } });
    const batches = await analytics(p);
    await settled(p);
    await send(p, "ab_metric", inMemory);
    await p.clock.runFor(10 * 60_000);
    // Turned on, only what comes from then on goes out; turned off, what waits is dropped.
    await send(p, "cloud-changed", { enabled: true });
    await send(p, "ab_metric", metric(1));
    assert.deepEqual(await nextRequest(p, 2000), [metric(1)]);
    await send(p, "ab_metric", metric(2));
    await send(p, "cloud-changed", { enabled: false });
    await p.clock.runFor(10 * 60_000);
    await send(p, "cloud-changed", { enabled: true });
    await send(p, "ab_metric", metric(3));
    assert.deepEqual(await nextRequest(p, 2000), [metric(3)]);
    assert.deepEqual(batches.map((b) => b.events), [[metric(1)], [metric(3)]]);
    assert.deepEqual(ownProblems(p), []);
  });

  test("a switch the page cannot read counts as off", async (t) => {
    const p = await clocked(t, { recorded: { get_cloud_enabled: { err: "command get_cloud_enabled needs a state that is not registered" }, take_launch_metrics: { ok: [crash] } } });
    const batches = await analytics(p);
    await settled(p);
    await send(p, "ab_metric", inMemory);
    await p.clock.runFor(10 * 60_000);
    await send(p, "cloud-changed", { enabled: true });
    await send(p, "ab_metric", metric(1));
    assert.deepEqual(await nextRequest(p, 2000), [metric(1)]);
    assert.equal(batches.length, 1);
  });

  test("a failed batch is tried twice more, later each time, and then dropped; the page goes on", async (t) => {
    const p = await clocked(t);
    const batches = await analytics(p, 503);
    await settled(p);
    await send(p, "ab_metric", metric(1));
    for (const within of [2000, 10_000, 60_000]) assert.deepEqual(await nextRequest(p, within), [metric(1)]);
    const [first, second, third] = p.seenAt;
    assert.ok(second - first >= 9_500 && third - second >= 59_500, "each try comes later than the one before");
    await p.clock.runFor(10 * 60_000);
    await send(p, "ab_metric", metric(2));
    assert.deepEqual(await nextRequest(p, 2000), [metric(2)], "the dropped batch is not sent again");
    assert.equal(batches.length, 4);
    await p.getByRole("link", { name: "To-dos" }).click();
    await p.getByRole("heading", { name: "To-dos" }).waitFor();
    assert.deepEqual(ownProblems(p), []);
  });
});
