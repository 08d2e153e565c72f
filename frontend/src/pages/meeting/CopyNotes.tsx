// Copying a meeting's written notes: formatted for the programs that take it (a mail, a
// document), with a plain-text form for the others. The user's own notes, the answers and the
// transcript are not part of it.
import { useState } from "preact/hooks";
import { call } from "../../bridge";
import { linkParts } from "../../links";
import type { Note, NoteOutput } from "../../types";
import { clock, formatDate } from "../../ui";
import { failureText } from "../../error_words";

const escape = (s: string) => s.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]!);
const inline = (s: string) => linkParts(s).map((p) => "text" in p ? escape(p.text) : `<a href="${escape(p.link)}">${escape(p.link)}</a>`).join("");

interface Block { heading: string; items: { text: string; sub?: string[] }[] }

function blocks(notes: NoteOutput): Block[] {
  const list = (heading: string, items: string[] | undefined): Block[] => items?.length ? [{ heading, items: items.map((text) => ({ text })) }] : [];
  return [
    ...list("Summary", notes.summary),
    ...list("Decisions", notes.decisions),
    ...list("Action items", notes.action_items?.map((a) => (a.owner ? `${a.text} (${a.owner})` : a.text))),
    ...list("Open questions", notes.open_questions),
    ...list("Highlights", notes.highlights?.map((h) => `${clock(h.at_ms)} ${h.text}`)),
    ...(notes.sections ?? []).map((s) => ({ heading: s.heading, items: s.bullets.map((b) => ({ text: b.text, sub: b.sub })) })),
  ];
}

export function notesAsHtml(note: Note, notes: NoteOutput): string {
  const head = `<h1>${escape(note.title || "Untitled meeting")}</h1><p>${escape(formatDate(note.started_at))}</p>`;
  const overview = notes.overview ? `<p>${inline(notes.overview)}</p>` : "";
  return head + overview + blocks(notes).map((b) => `<h2>${escape(b.heading)}</h2><ul>${b.items.map((i) =>
    `<li>${inline(i.text)}${i.sub?.length ? `<ul>${i.sub.map((t) => `<li>${inline(t)}</li>`).join("")}</ul>` : ""}</li>`).join("")}</ul>`).join("");
}

export function notesAsText(note: Note, notes: NoteOutput): string {
  const lines = [note.title || "Untitled meeting", formatDate(note.started_at)];
  if (notes.overview) lines.push("", notes.overview);
  for (const b of blocks(notes)) {
    lines.push("", b.heading);
    for (const i of b.items) {
      lines.push(`- ${i.text}`);
      for (const t of i.sub ?? []) lines.push(`  - ${t}`);
    }
  }
  return lines.join("\n") + "\n";
}

export function CopyNotes({ note }: { note: Note }) {
  const [said, setSaid] = useState<{ ok: boolean; text: string } | null>(null);
  const notes = note.notes;
  async function copy() {
    if (!notes) return;
    try {
      await call("copy_rich", { html: notesAsHtml(note, notes), text: notesAsText(note, notes) });
      setSaid({ ok: true, text: "Copied" });
    } catch (e) {
      setSaid({ ok: false, text: `Couldn't copy the notes: ${failureText(e)}` });
    }
  }
  return (
    <>
      <button onClick={copy} disabled={!notes}>{said?.ok ? "Copied" : "Copy notes"}</button>
      {said && !said.ok && <span class="error" role="alert">{said.text}</span>}
    </>
  );
}
