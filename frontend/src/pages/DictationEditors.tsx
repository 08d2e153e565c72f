import { useEffect, useState } from "preact/hooks";
import { call } from "../bridge";
import { useConfirm } from "../dialog";
import { answerKeys } from "../live_answers";
import type { Snippet, VoiceShortcuts } from "../types";

// Editors for the dictation settings that are records rather than single values: the snippets,
// the writing style per kind of application and the four voice shortcuts. Each hands the whole
// new value to `onChange`, which saves it and tells the native side.

export type { Snippet };

export function readSnippets(value: unknown): Snippet[] {
  if (!Array.isArray(value)) return [];
  return value.filter((s): s is Snippet => !!s && typeof s.trigger === "string" && typeof s.text === "string")
    .map(({ trigger, text }) => ({ trigger, text }));
}

export function SnippetsEditor({ value, onChange }: { value: unknown; onChange: (v: Snippet[]) => void }) {
  const [rows, setRows] = useState<Snippet[]>(() => readSnippets(value));
  const [bad, setBad] = useState<string | null>(null);
  const [ask, dialog] = useConfirm();
  const edit = (i: number, field: keyof Snippet, text: string) =>
    setRows(rows.map((r, j) => (j === i ? { ...r, [field]: text } : r)));
  const save = (next: Snippet[]) => {
    const kept = next.filter((r) => r.trigger.trim() || r.text.trim());
    if (kept.some((r) => !r.trigger.trim() || !r.text.trim())) return setBad("Each snippet needs a phrase and a text.");
    setBad(null);
    setRows(kept);
    onChange(kept.map((r) => ({ trigger: r.trigger.trim(), text: r.text })));
  };
  // A row with nothing in it goes without a question.
  async function remove(i: number) {
    const r = rows[i];
    const yes = !r.trigger.trim() && !r.text.trim() || await ask({ title: `Remove the snippet “${r.trigger.trim() || r.text.trim()}”?`,
      confirm: "Remove", danger: true, body: "Saying its phrase no longer writes its text. The other snippets stay." });
    if (yes) save(rows.filter((_, j) => j !== i));
  }
  return (
    <fieldset class="editor" aria-label="Snippets">
      <legend>Snippets: say the phrase, get the text</legend>
      {rows.map((r, i) => (
        <div class="editor-row" key={i}>
          <input aria-label={`Phrase ${i + 1}`} placeholder="Phrase" value={r.trigger} onInput={(e) => edit(i, "trigger", (e.target as HTMLInputElement).value)} />
          <textarea aria-label={`Text ${i + 1}`} rows={2} placeholder="Text" value={r.text} onInput={(e) => edit(i, "text", (e.target as HTMLTextAreaElement).value)} />
          <button aria-label={`Remove snippet ${i + 1}`} onClick={() => remove(i)}>Remove</button>
        </div>
      ))}
      <div class="actions">
        <button onClick={() => setRows([...rows, { trigger: "", text: "" }])}>Add snippet</button>
        <button class="primary" onClick={() => save(rows)}>Save snippets</button>
      </div>
      {bad && <p class="error" role="alert">{bad}</p>}
      {dialog}
    </fieldset>
  );
}

const contexts = [["messages", "Messages"], ["workChat", "Work chat"], ["email", "E-mail"], ["other", "Everything else"]] as const;
const styles = [["formal", "Formal"], ["casual", "Casual"], ["veryCasual", "Very casual"]] as const;
type Context = (typeof contexts)[number][0];
export type Styles = Partial<Record<Context, string>>;

// The stored record is an object by context or an array in the contexts' order; a style is a
// text or an object with that one member name.
export function readStyles(value: unknown): Styles {
  const styleOf = (v: unknown) => {
    const name = typeof v === "string" ? v : v && typeof v === "object" && Object.keys(v).length === 1 ? Object.keys(v)[0] : null;
    return styles.some(([s]) => s === name) ? (name as string) : undefined;
  };
  const out: Styles = {};
  contexts.forEach(([c], i) => {
    const v = Array.isArray(value) ? value[i] : value && typeof value === "object" ? (value as Record<string, unknown>)[c] : undefined;
    const s = styleOf(v);
    if (s) out[c] = s;
  });
  return out;
}

export function StyleEditor({ value, onChange }: { value: unknown; onChange: (v: Styles) => void }) {
  const current = readStyles(value);
  return (
    <fieldset class="editor" aria-label="Dictation style">
      <legend>Writing style by kind of app</legend>
      {contexts.map(([c, label]) => (
        <label key={c}>{label} <select aria-label={`Style for ${label}`} value={current[c] ?? ""} onChange={(e) => {
          const next: Styles = { ...current };
          const v = (e.target as HTMLSelectElement).value;
          if (v) next[c] = v; else delete next[c];
          onChange(next);
        }}>
          <option value="">As spoken</option>
          {styles.map(([s, name]) => <option key={s} value={s}>{name}</option>)}
        </select></label>
      ))}
    </fieldset>
  );
}

export const currentShortcuts: VoiceShortcuts = {
  dictate: "CommandOrControl+Alt+Space", pasteLast: "CommandOrControl+Alt+.", polish: "CommandOrControl+Alt+F", polishSelection: "CommandOrControl+Alt+H",
};
const bindings = [["dictate", "Dictate (hold or tap)"], ["pasteLast", "Paste the last dictation"], ["polish", "Polish the last dictation"],
  ["polishSelection", "Polish the selected text"]] as const;

// The stored record: an object, or an array of two to four accelerators in the bindings' order.
export function readShortcuts(value: unknown): VoiceShortcuts {
  const list = Array.isArray(value) ? value : value && typeof value === "object"
    ? bindings.map(([b]) => (value as Record<string, unknown>)[b]) : [];
  const [dictate, pasteLast, polish = "Alt+1", polishSelection = "CommandOrControl+Alt+H"] = list;
  if (list.length > 4 || ![dictate, pasteLast, polish, polishSelection].every((s) => typeof s === "string")) return { ...currentShortcuts };
  return { dictate, pasteLast, polish, polishSelection } as VoiceShortcuts;
}

// An accelerator as the keys read on this desktop: "CommandOrControl+Alt+Space" is
// "Ctrl+Alt+Space".
const keyWords: Record<string, string> = { CommandOrControl: "Ctrl", CmdOrCtrl: "Ctrl", Control: "Ctrl", Command: "Ctrl", Cmd: "Ctrl",
  Super: "Super", Meta: "Super", Option: "Alt", AltGr: "AltGr" };
export function keysText(accelerator: string): string {
  return accelerator.split("+").map((part) => keyWords[part] ?? part).join("+");
}

const keyNames: Record<string, string> = { " ": "Space", ArrowUp: "Up", ArrowDown: "Down", ArrowLeft: "Left", ArrowRight: "Right", Escape: "Escape" };
// The accelerator of a key press in the global-shortcut syntax, or null for a modifier alone.
export function accelerator(e: KeyboardEvent): string | null {
  if (["Control", "Alt", "Shift", "Meta", "AltGraph"].includes(e.key)) return null;
  const key = keyNames[e.key] ?? (e.code.startsWith("Key") ? e.code.slice(3) : e.code.startsWith("Digit") ? e.code.slice(5)
    : e.key.length === 1 ? e.key.toUpperCase() : e.key);
  const mods = [e.ctrlKey && "CommandOrControl", e.altKey && "Alt", e.shiftKey && "Shift", e.metaKey && "Super"].filter(Boolean);
  return [...mods, key].join("+");
}

// What the answer keys of a meeting do, by their names in `answerKeys`.
const answerLabels: Record<keyof typeof answerKeys, string> = {
  prevPage: "Show the previous answer", nextPage: "Show the next answer", pinAnswer: "Pin the answer",
  regenerateAnswer: "Answer again", captureScreen: "Ask about the screen",
};

// A meeting registers its answer keys only while it records, so the native side may not know
// them yet: the editor keeps the voice shortcuts off them itself. Keys another voice shortcut
// has are refused by the native side, whose refusal the page shows.
export function meetingKeyRefusal(combo: string): string | null {
  const taken = (Object.keys(answerKeys) as (keyof typeof answerKeys)[]).find((a) => answerKeys[a] === combo);
  return taken ? `${keysText(combo)} is already the shortcut to “${answerLabels[taken]}” in a meeting.` : null;
}

// Records a new combination for one binding; the voice shortcuts are paused meanwhile so the
// keys being typed do not start a dictation.
export function ShortcutsEditor({ value, onChange }: { value: unknown; onChange: (v: VoiceShortcuts) => Promise<void> }) {
  const stored = readShortcuts(value);
  const [recording, setRecording] = useState<keyof VoiceShortcuts | null>(null);
  const [refused, setRefused] = useState<string | null>(null);
  const pause = (paused: boolean) => call("pause_voice_shortcuts", { paused }).catch(() => {});
  useEffect(() => () => { if (recording) pause(false); }, [recording]);
  const start = (b: keyof VoiceShortcuts) => { setRecording(b); setRefused(null); pause(true); };
  const stop = () => setRecording(null); // the effect's clean-up resumes the shortcuts
  // A record stored before changes were kept apart may give two actions one key: the native
  // side registers it for the first only.
  const twice = bindings.find(([b], i) => bindings.slice(0, i).some(([a]) => stored[a] === stored[b]));
  const first = twice && bindings.find(([a]) => stored[a] === stored[twice[0]]);
  const keydown = (b: keyof VoiceShortcuts, e: KeyboardEvent) => {
    if (recording !== b) return;
    e.preventDefault();
    if (e.key === "Escape" && !e.ctrlKey && !e.altKey && !e.shiftKey) return stop();
    const combo = accelerator(e);
    if (!combo) return;
    stop();
    if (combo === stored[b]) return;
    const refusal = meetingKeyRefusal(combo);
    setRefused(refusal);
    if (!refusal) onChange({ ...stored, [b]: combo });
  };
  return (
    <fieldset class="editor" aria-label="Voice shortcuts">
      <legend>Voice shortcuts</legend>
      {bindings.map(([b, label]) => (
        <div class="editor-row" key={b}>
          <span>{label}</span>
          <button class={recording === b ? "recording" : ""} aria-label={`Shortcut to ${label}`} onClick={() => (recording === b ? stop() : start(b))}
            onKeyDown={(e) => keydown(b, e)} onBlur={() => recording === b && stop()}>
            {recording === b ? "Press the keys…" : keysText(stored[b])}
          </button>
        </div>
      ))}
      {twice && first && <p class="notice" role="status">{`${keysText(stored[twice[0]])} is the shortcut to both “${first[1]}” and “${twice[1]}”, so only the first works. Choose other keys for “${twice[1]}”.`}</p>}
      {refused && <p class="error" role="alert">{refused}</p>}
      <BindOnTheDesktop />
    </fieldset>
  );
}

// Where the desktop offers programs no shortcut service (GNOME on Wayland, wlroots desktops), the
// user binds the program's dictate command as a shortcut of the desktop itself.
function BindOnTheDesktop() {
  return (
    <details class="bind-on-desktop">
      <summary>Shortcuts do not fire on your desktop?</summary>
      <p class="muted">On a Wayland desktop without a shortcut service for programs, bind the command{" "}
        <code>tessaly --dictate</code> as a shortcut of the desktop: each press starts a hands-free dictation
        or ends the one running.</p>
      <ul class="muted">
        <li>GNOME: Settings, Keyboard, View and Customize Shortcuts, Custom Shortcuts, add a shortcut with
          the command <code>tessaly --dictate</code>.</li>
        <li>KDE Plasma: the shortcuts above go through the desktop's shortcut service, which asks once to
          confirm them. Or System Settings, Shortcuts, Custom Shortcuts, a new global shortcut with the
          command <code>tessaly --dictate</code>.</li>
        <li>Sway and other desktops that run a command on key down and on key up: bind{" "}
          <code>tessaly --dictate=press</code> to the key and <code>tessaly --dictate=release</code> to its
          release, and hold the key while you speak.</li>
      </ul>
    </details>
  );
}
