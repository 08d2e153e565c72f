import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { call } from "../bridge";
import { Confirm, keepFocusInside } from "../dialog";
import { readSettings, writeSetting } from "../settings";
import type { Note } from "../types";

export interface ShareInfo { url: string; views?: number | null }

export function shareLabel(info: ShareInfo | null): string | null {
  if (!info) return null;
  if (info.views === null || info.views === undefined) return "Shared";
  return `Shared · ${info.views} ${info.views === 1 ? "view" : "views"}`;
}

// The user's own thoughts, the answers and the transcript stay private: the published text ends
// where the first of them begins.
export function publishedNotes(markdown: string): string {
  const lines = markdown.split("\n");
  const cut = lines.findIndex((l) => /^## (My thoughts|Answers|Transcript)$/.test(l));
  return (cut < 0 ? lines : lines.slice(0, cut)).join("\n").trimEnd() + "\n";
}

export function localDay(startedAt: string | number): string {
  const d = typeof startedAt === "number" ? new Date(startedAt > 1e12 ? startedAt : startedAt * 1000) : new Date(startedAt);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`;
}

export function shareError(error: unknown): string {
  const e = (error && typeof error === "object" ? error : {}) as { code?: string; error?: string };
  if (e.code === "signedOut") return "Sign in again to share this meeting.";
  if (typeof e.error === "string" && e.error) return e.error;
  if (e.code === "network") return "Couldn't reach Tessaly. Check your connection and try again.";
  return "Couldn't share the notes. Try again.";
}

export function ShareDialog({ note, info, onClose }: { note: Note; info: ShareInfo | null; onClose: (changed: boolean) => void }) {
  const [notes, setNotes] = useState("");
  const [name, setName] = useState("");
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const [changed, setChanged] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  // Keyboard users land in the dialog, Tab stays in it while it is open, and closing it gives
  // the focus back to what opened it. Before the dialog is painted, so no key goes elsewhere.
  useLayoutEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    box.current?.querySelector<HTMLElement>("textarea")?.focus();
    return () => opener?.focus();
  }, []);
  function keydown(e: KeyboardEvent) {
    if (e.key === "Escape") return onClose(changed);
    keepFocusInside(box.current, e);
  }
  useEffect(() => {
    call("note_markdown", { noteId: note.id }).then((md) => setNotes(publishedNotes(String(md))), () => {});
    readSettings(["shareName"]).then((s) => typeof s.shareName === "string" && setName(s.shareName), () => {});
  }, [note.id]);

  async function publish(e: Event) {
    e.preventDefault();
    const shown = name.trim().slice(0, 80);
    setSaving(true);
    setMessage(null);
    try {
      const result = await call("share_publish", {
        noteId: note.id,
        draft: { title: note.title, date: localDay(note.started_at), notes, name: shown || "Shared from Tessaly" },
      });
      writeSetting("shareName", shown).catch(() => {});
      navigator.clipboard?.writeText(result.url).catch(() => {});
      setMessage(info ? "Updated. The link is copied" : "Link copied");
      setChanged(true);
    } catch (err) {
      setMessage(shareError(err));
    } finally {
      setSaving(false);
    }
  }
  const [askRevoke, setAskRevoke] = useState(false);
  async function revoke(yes: boolean) {
    setAskRevoke(false);
    if (!yes) return;
    try {
      await call("share_revoke", { noteId: note.id });
      setMessage("Link revoked");
      setChanged(true);
    } catch {
      setMessage("Couldn't revoke the link. Check your connection and try again.");
    }
  }

  return (<>
    <div class="dialog" role="dialog" aria-modal="true" aria-label="Share notes" ref={box} onKeyDown={keydown}>
      <form class="card" onSubmit={publish}>
        <h2>Share notes</h2>
        <label class="block">Notes<textarea rows={10} value={notes} onInput={(e) => setNotes((e.target as HTMLTextAreaElement).value)} /></label>
        <label>Name on the page <input maxLength={80} value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} /></label>
        <p class="muted">Saved on our servers in the EU so anyone with the link can read these notes (never the transcript or audio) until you revoke the link, and for 12 months at most.</p>
        {message && <p class="notice" role="status">{message}</p>}
        <div class="actions">
          <button type="submit" class="primary" disabled={saving || !notes.trim()}>{saving ? "Saving…" : info ? "Update link" : "Create link"}</button>
          {info && <button type="button" class="danger" onClick={() => setAskRevoke(true)}>Revoke</button>}
          <button type="button" onClick={() => onClose(changed)}>Close</button>
        </div>
      </form>
    </div>
    {askRevoke && <Confirm title="Revoke the link?" text="Anyone with the link loses access." yes="Revoke" danger onAnswer={revoke} />}
  </>);
}
