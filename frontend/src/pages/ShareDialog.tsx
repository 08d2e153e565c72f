// The share dialog of a meeting: publishes the written notes as a page anyone with its link can
// read, shows that link and copies it, and withdraws it. It also copies the notes as formatted
// text and starts an e-mail with them.
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { call } from "../bridge";
import { Confirm, keepFocusInside } from "../dialog";
import { useEvent } from "../hooks";
import { openSettings } from "../notices";
import { readSettings, writeSetting } from "../settings";
import type { AuthAnswer, Note } from "../types";
import { readAuthAnswer } from "./Account";
import { notesAsHtml, notesAsText } from "./meeting/CopyNotes";

import type { ShareInfo } from "../types";
import { failureText } from "../error_words";
export type { ShareInfo };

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

// The account's name is offered for the page only when it reads as a person's name: not an
// e-mail code account's, not an address, not a generated sign-in name, not the address's own part.
export function accountName(auth: AuthAnswer | null): string {
  if (!auth || typeof auth !== "object" || !auth.authenticated || auth.emailAccount) return "";
  const name = (auth.user?.name ?? "").trim();
  const local = (auth.user?.email ?? "").split("@")[0].toLowerCase();
  if (!name || name.includes("@") || name.toLowerCase().startsWith("google_") || name.toLowerCase() === local) return "";
  return name;
}

export function ShareDialog({ note, info, onClose }: { note: Note; info: ShareInfo | null; onClose: (changed: boolean, notice?: string) => void }) {
  const [notes, setNotes] = useState("");
  const [name, setName] = useState("");
  const [saving, setSaving] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  // Asked to sign in: before anything when the account is signed out, after a refusal for it.
  const [signedOut, setSignedOut] = useState(false);
  const [signIn, setSignIn] = useState(false);
  const [changed, setChanged] = useState(false);
  // The link as it stands: the one the note had, a new one once published, none once revoked.
  const [link, setLink] = useState<string | null>(info?.url ?? null);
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
    call("note_markdown", { noteId: note.id }).then((md) => setNotes(publishedNotes(String(md))),
      (err) => onClose(false, `Could not read the notes: ${failureText(err)}`));
    const auth = call("get_auth_state", {}).then(readAuthAnswer, () => null);
    auth.then((a) => {
      if (a?.authenticated !== false) return;
      setSignedOut(true);
      setSignIn(true);
      setMessage("Sign in to share this meeting.");
    });
    readSettings(["shareName"]).then(async (s) => {
      if (typeof s.shareName === "string" && s.shareName) return setName(s.shareName);
      setName(accountName(await auth));
    }, () => {});
  }, [note.id]);

  async function copyLink(url: string): Promise<boolean> {
    try {
      await call("copy_text", { text: url });
      return true;
    } catch {
      return false;
    }
  }

  async function publish(e: Event) {
    e.preventDefault();
    if (signedOut) return setMessage("Sign in to share this meeting.");
    const shown = name.trim().slice(0, 80);
    setSaving(true);
    setMessage(null);
    try {
      const result = await call("share_publish", {
        noteId: note.id,
        draft: { title: note.title, date: localDay(note.started_at), notes, name: shown || "Shared from Tessaly" },
      });
      const wasShared = link !== null;
      writeSetting("shareName", shown).catch(() => {});
      setLink(result.url);
      setMessage(!(await copyLink(result.url)) ? "Link created" : wasShared ? "Updated. The link is copied" : "Link copied");
      setChanged(true);
    } catch (err) {
      const code = (err && typeof err === "object" ? err as { code?: string } : {}).code;
      setSignIn(code === "signedOut");
      setMessage(shareError(err));
    } finally {
      setSaving(false);
    }
  }
  async function copyAgain() {
    if (link) setMessage((await copyLink(link)) ? "Link copied" : "Couldn't copy the link.");
  }
  async function copyRich() {
    if (!note.notes) return;
    try {
      await call("copy_rich", { html: notesAsHtml(note, note.notes), text: notesAsText(note, note.notes) });
      setMessage("Notes copied");
    } catch (err) {
      setMessage(`Couldn't copy the notes: ${failureText(err)}`);
    }
  }
  // The mail program may fail only after it was started: the native side says so then.
  useEvent("open-failed", (failed) => { if (failed.kind === "mail-program") setMessage(failureText(failed)); });
  async function email() {
    setMessage(null);
    const subject = encodeURIComponent(note.title || "Meeting notes");
    const body = encodeURIComponent(link ? `${notes.trimEnd()}\n\n${link}\n` : notes);
    try {
      await call("open_url", { url: `mailto:?subject=${subject}&body=${body}` });
    } catch (err) {
      setMessage(failureText(err));
    }
  }
  const [askRevoke, setAskRevoke] = useState(false);
  async function revoke(yes: boolean) {
    setAskRevoke(false);
    if (!yes) return;
    try {
      await call("share_revoke", { noteId: note.id });
      setLink(null);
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
        <p class="muted">Edit the notes first. The transcript and audio are never part of a share.</p>
        <label class="block">Notes<textarea rows={10} value={notes} onInput={(e) => setNotes((e.target as HTMLTextAreaElement).value)} /></label>
        <label>Name on the page <input maxLength={80} value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} /></label>
        <p class="muted">Saved on our servers in the EU so anyone with the link can read these notes (never the transcript or audio) until you revoke the link, and for 12 months at most.</p>
        {link && <p class="share-link">
          <label>Link <input readOnly value={link} onFocus={(e) => (e.target as HTMLInputElement).select()} /></label>
          <button type="button" onClick={copyAgain}>Copy link</button>
        </p>}
        {message && <p class="notice" role="status">{message}
          {signIn && <> <button type="button" onClick={() => { onClose(changed); openSettings("settings-account", true); }}>Sign in</button></>}</p>}
        <div class="actions">
          <button type="submit" class="primary" disabled={saving || !notes.trim()}>{saving ? "Saving…" : link ? "Update link" : "Create link"}</button>
          {link && <button type="button" class="danger" onClick={() => setAskRevoke(true)}>Revoke</button>}
          <button type="button" onClick={copyRich} disabled={!note.notes}>Copy as rich text</button>
          <button type="button" onClick={email}>Send by e-mail</button>
          <button type="button" onClick={() => onClose(changed)}>Close</button>
        </div>
      </form>
    </div>
    {askRevoke && <Confirm title="Revoke?" text="Anyone with the link loses access. The meeting stays in Tessaly, and you can share it again." yes="Revoke" danger onAnswer={revoke} />}
  </>);
}
