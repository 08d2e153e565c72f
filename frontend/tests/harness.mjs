// Loads the built front end in Debian's Chromium through playwright-core, over the test bridge,
// with the same content security policy the shell sends (script hashes from the built files).
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, relative } from "node:path";
import { execFileSync } from "node:child_process";
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { chromium } from "playwright-core";

const here = new URL(".", import.meta.url).pathname;
export const dist = join(here, "..", "dist");
export const shots = process.env.TESSALY_SCREENSHOT_DIR ?? join(here, "..", "..", "build", "screenshots");
const origin = "https://tessaly.test";
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".woff2": "font/woff2", ".woff": "font/woff" };

function files(dir) {
  return readdirSync(dir).flatMap((n) => (statSync(join(dir, n)).isDirectory() ? files(join(dir, n)) : [join(dir, n)]));
}

// The analytics service's two hosts, which the shell's policy lets the page reach, from the
// configuration that both the policy and the front end's build take them from.
const config = readFileSync(join(here, "..", "..", "src", "config", "app_config.h"), "utf8");
const host = (name) => new RegExp(`${name} = "([^"]+)"`).exec(config)[1];
export const analyticsHost = host("kAnalyticsHost");
const analyticsAssetsHost = host("kAnalyticsAssetsHost");

// The built scripts and the entry page's inline ones, as the shell's build table has them.
export function policy() {
  const hash = (data) => `'sha256-${createHash("sha256").update(data).digest("base64")}'`;
  const page = readFileSync(join(dist, "index.html"), "utf8");
  const inline = [...page.matchAll(/<script(?![^>]*\bsrc=)[^>]*>([\s\S]*?)<\/script>/gi)].map((m) => m[1]).filter(Boolean);
  const hashes = [...files(dist).filter((f) => f.endsWith(".js")).map((f) => hash(readFileSync(f))), ...inline.map(hash)];
  return `default-src 'self'; script-src 'self' ${hashes.join(" ")}; style-src 'self' 'unsafe-inline'; font-src 'self'; img-src 'self' data:; connect-src 'self' ${analyticsHost} ${analyticsAssetsHost}`;
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ["chromium", "chromium-browser"]) {
    try { return execFileSync("sh", ["-c", `command -v ${name}`]).toString().trim(); } catch {}
  }
  throw new Error("chromium not found on PATH (scripts/deps.sh installs it)");
}

export async function launch() {
  const profile = mkdtempSync(join(tmpdir(), "tessaly-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    args: ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", ...(process.getuid?.() === 0 ? ["--no-sandbox"] : [])],
    viewport: { width: 1100, height: 760 },
  });
  const csp = policy();
  await context.route(`${origin}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    const file = join(dist, path === "/" ? "index.html" : path);
    if (!file.startsWith(dist) || !statSync(file, { throwIfNoEntry: false })?.isFile())
      return route.fulfill({ status: 404, body: "not found" });
    route.fulfill({ status: 200, body: readFileSync(file), headers: { "content-type": types[extname(file)] ?? "application/octet-stream", "content-security-policy": csp } });
  });
  // Nothing else is reachable: a page that reaches out fails the test.
  const outside = [];
  await context.route((url) => !url.href.startsWith(origin), (route) => { outside.push(route.request().url()); route.abort(); });
  mkdirSync(shots, { recursive: true });
  return {
    context, outside,
    async close() { await context.close(); rmSync(profile, { recursive: true, force: true }); },
  };
}

// Opens the page as window `label` with `recorded` answers and `settings` in the store.
// `clock`: the page's timers run on Playwright's fake clock, moved on by the test.
// `init`: a script of the test's own that runs before the page's.
// `delays`: commands that answer only after so many milliseconds.
// `keepStorage`: the page finds what earlier pages kept in their storage (the theme); otherwise
// each page is a first start.
// `scriptDelay`: the front end's script arrives only after so many milliseconds, so a test sees
// what the built page draws on its own.
export async function open(context, { recorded, settings = {}, label = "main", hash = "", viewport, clock = false, init, delays = {}, keepStorage = false, scriptDelay = 0 }) {
  const page = await context.newPage();
  if (scriptDelay) await page.route("**/assets/*.js", (route) => setTimeout(() => route.fallback(), scriptDelay));
  await page.addInitScript((keep) => { if (!keep) localStorage.clear(); }, keepStorage);
  if (clock) await page.clock.install();
  if (init) await page.addInitScript(init);
  if (viewport) await page.setViewportSize(viewport);
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  await page.addInitScript(({ recorded, settings, label, delays }) => {
    window.__RECORDED__ = recorded;
    window.__SETTINGS__ = settings;
    window.__TESSALY_WINDOW__ = { label };
    window.__DELAYS__ = delays;
  }, { recorded, settings, label, delays });
  await page.addInitScript({ path: join(here, "bridge.js") });
  await page.goto(`${origin}/${hash}`);
  page.problems = problems;
  return page;
}

// One browser for the test file that calls this, closed after its tests, which fail when a page
// reached outside its own origin. Answers `open` with the file's `defaults` under the options given.
export function browserForFile(defaults = () => ({})) {
  let browser;
  before(async () => { browser = await launch(); });
  after(async () => {
    assert.deepEqual(browser.outside, [], "the page reached outside its own origin");
    await browser.close();
  });
  return (opts = {}) => open(browser.context, { ...defaults(), ...opts });
}

export const calls = (page, cmd) =>
  page.evaluate((cmd) => window.__CALLS__.filter((c) => c.cmd === cmd).map((c) => c.args), cmd);

export const send = (page, event, payload) =>
  page.evaluate(([e, p]) => window.__TESSALY__.dispatch(e, p), [event, payload]);

export async function listening(page, event) {
  await page.waitForFunction((e) => window.__LISTENING__(e), event);
}

export const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`) });
export { relative };
