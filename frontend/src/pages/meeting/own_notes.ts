// The user's own notes on a meeting are saved as they are typed: a second after the last key,
// and at once when the box closes (another tab, another page) or the window is hidden. What the
// box holds lives here rather than in the box, so a save sent as the box closes still has
// somewhere to answer, a text that could not be saved is in the box again when it reopens, and a
// page whose note was not read again since does not put an older text back.
import { useEffect, useState } from "preact/hooks";
import { call } from "../../bridge";
import { failureText } from "../../error_words";

export const saveAfterMs = 1000;

export interface OwnNotesState {
  text: string; // what the box holds
  changed: boolean; // the box holds text the store does not have yet
  saving: boolean;
  saved: boolean; // the store has the box's text, after a save of this run
  error: string | null; // why the last save failed, until one succeeds
}

interface Draft {
  text: string;
  stored: string; // what the store last took
  seen: string; // the note's text as the page last read it
  saving: boolean;
  savedOnce: boolean;
  error: string | null;
  timer?: ReturnType<typeof setTimeout>;
  shown: Set<() => void>;
}

const drafts = new Map<number, Draft>();

function draftOf(noteId: number, stored: string): Draft {
  let draft = drafts.get(noteId);
  if (!draft) {
    draft = { text: stored, stored, seen: stored, saving: false, savedOnce: false, error: null, shown: new Set() };
    drafts.set(noteId, draft);
  }
  return draft;
}

const redraw = (draft: Draft) => draft.shown.forEach((draw) => draw());

export function editOwnNotes(noteId: number, text: string) {
  const draft = drafts.get(noteId);
  if (!draft) return;
  draft.text = text;
  clearTimeout(draft.timer);
  draft.timer = setTimeout(() => void saveOwnNotes(noteId), saveAfterMs);
  redraw(draft);
}

// One save at a time: text typed while a save is on its way goes once that one is answered, so
// an older text never lands after a newer one, and an answer never touches the box.
export async function saveOwnNotes(noteId: number): Promise<void> {
  const draft = drafts.get(noteId);
  if (!draft) return;
  clearTimeout(draft.timer);
  draft.timer = undefined;
  if (draft.saving || draft.text === draft.stored) return;
  const text = draft.text;
  draft.saving = true;
  redraw(draft);
  try {
    await call("save_note_thoughts", { noteId, text });
    draft.stored = text;
    draft.savedOnce = true;
    draft.error = null;
  } catch (e) {
    draft.error = failureText(e);
  }
  draft.saving = false;
  redraw(draft);
  // A failed save is tried again at the next change, or when the box or the window is left.
  if (!draft.error && !draft.timer && draft.text !== draft.stored) void saveOwnNotes(noteId);
}

// `stored` is the note's text as the page read it.
export function useOwnNotes(noteId: number, stored: string): OwnNotesState {
  const [, setDrawn] = useState(0);
  const draft = draftOf(noteId, stored);
  useEffect(() => {
    const draw = () => setDrawn((n) => n + 1);
    const leave = () => void saveOwnNotes(noteId);
    const hidden = () => document.hidden && leave();
    draft.shown.add(draw);
    document.addEventListener("visibilitychange", hidden);
    window.addEventListener("pagehide", leave);
    return () => {
      draft.shown.delete(draw);
      document.removeEventListener("visibilitychange", hidden);
      window.removeEventListener("pagehide", leave);
      leave();
    };
  }, [noteId]);
  // The note read again with another text (another window, the tool server): the box follows
  // it unless it holds changes of its own.
  useEffect(() => {
    if (stored === draft.seen) return;
    draft.seen = stored;
    if (draft.text !== draft.stored || draft.saving) return;
    draft.text = draft.stored = stored;
    redraw(draft);
  }, [stored]);
  const changed = draft.text !== draft.stored;
  return { text: draft.text, changed, saving: draft.saving, saved: draft.savedOnce && !changed, error: draft.error };
}
