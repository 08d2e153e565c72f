import type { ComponentChildren } from "preact";
import { useEffect, useState } from "preact/hooks";
import type { FailureAction } from "./error_words";
import { go } from "./route";

// An error in the user's words, with what can be done about it: "sign-in" opens the sign-in form.
export function ErrorNote({ text, action = null }: { text: string | null | undefined; action?: FailureAction | undefined }) {
  if (!text) return null;
  return (
    <p class="error" role="alert">
      {text}
      {action === "sign-in" && <> <button type="button" onClick={() => go("settings")}>Sign in</button></>}
    </p>
  );
}

export function Empty({ children }: { children: ComponentChildren }) {
  return <p class="empty">{children}</p>;
}

export function Loading() {
  return <p class="loading" aria-busy="true">Loading…</p>;
}

export function Page({ title, actions, children }: { title: string; actions?: ComponentChildren; children: ComponentChildren }) {
  return (
    <section class="page" aria-label={title}>
      <header class="page-head">
        <h1>{title}</h1>
        <div class="actions">{actions}</div>
      </header>
      {children}
    </section>
  );
}

const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function formatDate(value: unknown): string {
  if (value === null || value === undefined || value === "") return "";
  const d = typeof value === "number" ? new Date(value > 1e12 ? value : value * 1000) : new Date(String(value));
  if (Number.isNaN(d.getTime())) return String(value);
  // By hand: the first use of Intl in a page loads the locale data, which alone took longer
  // than the rest of the first paint.
  const two = (n: number) => String(n).padStart(2, "0");
  return `${months[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()}, ${two(d.getHours())}:${two(d.getMinutes())}`;
}

// A moment as the user's own locale writes it. The locale's data loads on its first use, slowly
// enough to hold up the window's first paint, so the first frame shows `formatDate` and the
// locale's words follow at once after it.
export function LocalTime({ ms }: { ms: number }) {
  const [text, setText] = useState(() => formatDate(ms));
  useEffect(() => { setText(new Date(ms).toLocaleString(undefined, { dateStyle: "medium", timeStyle: "short" })); }, [ms]);
  return <time dateTime={new Date(ms).toISOString()}>{text}</time>;
}

export function formatDuration(seconds: number | null | undefined): string {
  if (!seconds || seconds < 0) return "";
  // A memo of a few seconds reads "4 sec", not "0 min".
  if (seconds < 59.5) return `${Math.max(1, Math.round(seconds))} sec`;
  const m = Math.round(seconds / 60);
  return m < 60 ? `${m} min` : `${Math.floor(m / 60)} h ${m % 60} min`;
}

export function clock(ms: number): string {
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}
