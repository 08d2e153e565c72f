// The analytics the main window reports: the native side's metric events, "ab_metric" while the
// program runs and the launch's own (a crash of the previous run, databases left in memory)
// taken once with "take_launch_metrics", go in batches to the analytics service that the
// page's content security policy names. Only while the user's Cloud switch is on: an event that
// comes while it is off, or before its state is known and then found off, is dropped, and
// turning it off drops what waits and stops a request on its way.
// A request is a JSON POST to {host}/v1/events of an array of events, each
// {"name": ..., "props": {...}} as the native side writes them. A failed batch is tried twice
// more, later each time, and then dropped; nothing of it ever reaches the page.
import { call, listen, windowLabel } from "./bridge";
import type { AnalyticsEvent } from "./types";

// Fixed by the build from the program's configuration, where the policy names it too.
declare const __TESSALY_ANALYTICS_HOST__: string;

const maxQueued = 100; // a full queue takes no more until some of it is sent
const batchSize = 20;
const batchDelayMs = 2_000; // events close together go in one request
const retryDelaysMs = [10_000, 60_000];
const requestTimeoutMs = 15_000;
const maxEventBytes = 4_096;

let cloud: "unknown" | "on" | "off" = "unknown";
let queue: AnalyticsEvent[] = [];
let timer: ReturnType<typeof setTimeout> | null = null;
let sending: AbortController | null = null;
let failures = 0; // of the batch at the head of the queue
let started = false;
let launchTaken = false;

// What the native side sends is outside input to this page: only a small, well-formed event
// is kept, and only its two parts.
function asEvent(value: unknown): AnalyticsEvent | null {
  if (!value || typeof value !== "object" || Array.isArray(value)) return null;
  const { name, props } = value as Record<string, unknown>;
  if (typeof name !== "string" || !/^[a-z0-9_]{1,64}$/.test(name)) return null;
  if (!props || typeof props !== "object" || Array.isArray(props)) return null;
  const event = { name, props: props as Record<string, unknown> };
  return JSON.stringify(event).length <= maxEventBytes ? event : null;
}

function record(value: unknown) {
  const event = asEvent(value);
  if (!event || cloud === "off" || queue.length >= maxQueued) return;
  queue.push(event);
  schedule();
}

function schedule() {
  if (cloud !== "on" || queue.length === 0 || timer !== null || sending !== null) return;
  timer = setTimeout(flush, failures === 0 ? batchDelayMs : retryDelaysMs[failures - 1]);
}

async function flush() {
  timer = null;
  if (cloud !== "on" || queue.length === 0) return;
  const batch = queue.slice(0, batchSize);
  const mine = new AbortController();
  sending = mine;
  const giveUp = setTimeout(() => mine.abort(), requestTimeoutMs);
  let sent = false;
  let refused = false;
  try {
    const answer = await fetch(`${__TESSALY_ANALYTICS_HOST__}/v1/events`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(batch),
      credentials: "omit",
      cache: "no-store",
      signal: mine.signal,
    });
    sent = answer.ok;
    // The service will never take a batch it called malformed: trying again is pointless.
    refused = answer.status >= 400 && answer.status < 500 && answer.status !== 408 && answer.status !== 429;
  } catch {
    // Offline, refused by the browser, timed out or stopped: counted as a failure below.
  } finally {
    clearTimeout(giveUp);
  }
  if (sending !== mine) return; // the switch went off meanwhile and everything was dropped
  sending = null;
  if (sent || refused || ++failures > retryDelaysMs.length) {
    if (queue[0] === batch[0]) queue.splice(0, batch.length);
    failures = 0;
  }
  schedule();
}

function setCloud(on: boolean) {
  cloud = on ? "on" : "off";
  if (on) return schedule();
  queue = [];
  failures = 0;
  if (timer !== null) clearTimeout(timer);
  timer = null;
  sending?.abort();
  sending = null;
}

// Listens for the metric events and follows the Cloud switch; the main window only, once.
export function startAnalytics(): void {
  if (windowLabel() !== "main" || started) return;
  started = true;
  let switched = false;
  listen("cloud-changed", ({ payload }) => {
    switched = true;
    setCloud(payload.enabled);
  }).catch(() => {});
  listen("ab_metric", ({ payload }) => record(payload)).catch(() => {});
  // A switch flipped while the first answer was on its way is the newer state.
  call("get_cloud_enabled").then((on) => switched || setCloud(on === true), () => switched || setCloud(false));
}

// The events raised during the launch, before the page could listen: taken once per page load.
export function takeLaunchMetrics(): void {
  if (windowLabel() !== "main" || launchTaken) return;
  launchTaken = true;
  call("take_launch_metrics").then((events) => {
    if (Array.isArray(events)) for (const event of events.slice(0, maxQueued)) record(event);
  }, () => {});
}
