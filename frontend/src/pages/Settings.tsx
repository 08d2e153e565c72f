import { useEffect, useState } from "preact/hooks";
import { type CommandCall, call, send } from "../bridge";
import { useAction, useCommand, useEvent } from "../hooks";
import { appThemeCall, appearanceOf, applyAppearance, readSettings, writeSetting } from "../settings";
import type { ComponentChildren } from "preact";
import { useConfirm } from "../dialog";
import type { AiApp, Snippet, VoiceShortcuts } from "../types";
import { ErrorNote, Page } from "../ui";
import { voiceModelsText } from "../voice_words";
import { Account } from "./Account";
import { Feedback } from "./Feedback";
import { ShortcutsEditor, SnippetsEditor, StyleEditor, currentShortcuts } from "./DictationEditors";
import { CheckMic, DictationMic, DictionaryEditor, RecordingMic, NotificationStatus, PasteAccess, RecognitionBackEnd, ShortcutService, Stealth } from "./SettingsRows";
import { reopenMic } from "../recording";
import { Updates } from "./Updates";
import { failureText } from "../error_words";

// Each key of "settings.json" the user sets, shown as the native side reads it: `read` turns
// the stored value (missing, of the wrong type or out of range) into what is in force, and
// `apply` names the command that tells the running native side (setup reads the file only at
// start). The shortcuts' migration marks and the legacy "cloudCleanup" are the program's own
// and have no control.
type Value = boolean | string | number | unknown[] | Record<string, unknown>;
type Stored = Record<string, unknown>;
// The page's groups, in their order; Account and AI applications hold their own cards.
const groups = ["General", "Meetings", "Dictation", "Privacy", "Account", "AI applications"] as const;
type Group = (typeof groups)[number];
interface Key {
  key: string; label: string; group: Group; kind: "bool" | "appearance" | "number" | "choice" | "mic" | "list" | "snippets" | "styles" | "shortcuts";
  read: (v: unknown, all: Stored) => Value;
  apply?: (v: Value, all: Stored) => CommandCall | null;
  // The command decides: the key is written only when it succeeded.
  commandFirst?: boolean;
  choices?: [number, string][];
  // A list's names that are kept as they are stored but not shown (nor edited).
  unshown?: (name: string) => boolean;
  hint?: string; // what the values do, under the control
}

// What the native side keeps out of history when the key is missing, as it answers it, and the
// names in such a list that only ever stand for a program of another system (settings files are
// shared with other builds): those stay in the list but are not shown. Read with the settings,
// before any control shows.
let excludedByDefault: string[] = [];
let otherSystemsNames = new Set<string>();

// Booleans: only one stored value counts as the other side of the default.
const onlyTrue = (v: unknown) => v === true;
const unlessFalse = (v: unknown) => v !== false;
const isSnippet = (s: unknown) => !!s && typeof s === "object" && typeof (s as Stored).trigger === "string" && typeof (s as Stored).text === "string";
// The switches that take part in choosing the microphone; the choice itself is an argument.
const micKeys = ["headsetMic", "dictationBuiltInMic"];
const shown = (key: string, all: Stored) => settingKeys.find((k) => k.key === key)!.read(all[key], all);

// A switch's value as its command takes it (its `read` gives a boolean already).
const on = (v: Value) => v === true;
const polish = (all: Stored): CommandCall => ["set_polish_settings", {
  cloud: on(shown("cloudPolish", all)), auto: on(shown("autoPolish", all)), selection: on(shown("cloudPolishSelection", all)) }];
const cues = (all: Stored): CommandCall => ["set_dictation_cues", {
  sounds: on(shown("dictationSounds", all)), mute: on(shown("muteMediaWhileDictating", all)) }];
const history = (all: Stored): CommandCall => ["set_dictation_history", {
  keep: on(shown("dictationHistory", all)), days: shown("historyDays", all) as number, excluded: shown("historyExcludedApps", all) as string[] }];

export const settingKeys: Key[] = [
  { key: "appearance", group: "General", label: "Appearance", kind: "appearance", read: appearanceOf, apply: appThemeCall },
  { key: "showInDock", group: "General", label: "Show in the taskbar", kind: "bool", read: unlessFalse, apply: (v) => ["set_show_in_dock", { on: on(v) }] },
  { key: "hideTrayIcon", group: "General", label: "Hide the tray icon", kind: "bool", read: onlyTrue, apply: (v) => ["set_tray_visible", { visible: !v }] },
  { key: "showBarAlways", group: "Dictation", label: "Always show the voice bar", kind: "bool", read: unlessFalse, apply: (v) => ["set_show_bar_always", { on: on(v) }] },
  { key: "cloudEnabled", group: "Meetings", label: "Use the cloud to write notes", kind: "bool", apply: (v) => ["set_cloud_enabled", { enabled: on(v) }],
    read: (v, all) => typeof v === "boolean" ? v : typeof all.cloudCleanup === "boolean" ? all.cloudCleanup : true },
  { key: "cloudPolish", group: "Dictation", label: "Polish dictation in the cloud", kind: "bool", read: onlyTrue, apply: (_v, all) => polish(all) },
  { key: "autoPolish", group: "Dictation", label: "Polish every dictation", kind: "bool", read: onlyTrue, apply: (_v, all) => polish(all) },
  { key: "cloudPolishSelection", group: "Dictation", label: "Polish selected text", kind: "bool", read: unlessFalse, apply: (_v, all) => polish(all) },
  { key: "dictationSounds", group: "Dictation", label: "Dictation sounds", kind: "bool", read: onlyTrue, apply: (_v, all) => cues(all) },
  { key: "muteMediaWhileDictating", group: "Dictation", label: "Mute media while dictating", kind: "bool", read: onlyTrue, apply: (_v, all) => cues(all) },
  { key: "headsetMic", group: "Meetings", label: "Use a headset microphone for meetings", kind: "bool", read: onlyTrue, apply: (v) => ["set_headset_mic", { on: on(v) }] },
  { key: "dictationBuiltInMic", group: "Dictation", label: "Dictate with the built-in microphone", kind: "bool", read: onlyTrue, apply: (v) => ["set_dictation_builtin_mic", { on: on(v) }] },
  { key: "microphone", group: "Meetings", label: "Preferred microphone", kind: "mic", read: (v) => typeof v === "string" ? v : "default",
    apply: (v) => ["set_mic_pick", { chosen: v as string }] },
  { key: "dictationHistory", group: "Privacy", label: "Keep dictation history", kind: "bool", read: unlessFalse, apply: (_v, all) => history(all) },
  // A whole number of days; 0 keeps nothing and a negative number keeps everything.
  { key: "historyDays", group: "Privacy", label: "Days of history", kind: "number",
    hint: "Each dictation is kept this many days, then deleted. 0 keeps none and deletes the ones kept now; -1 keeps them all.",
    read: (v) => Number.isSafeInteger(v) ? (v as number) : 14, apply: (_v, all) => history(all) },
  { key: "historyExcludedApps", group: "Privacy", label: "Apps kept out of history", kind: "list", unshown: (name) => otherSystemsNames.has(name),
    read: (v) => Array.isArray(v) && v.every((s) => typeof s === "string") ? v : excludedByDefault, apply: (_v, all) => history(all) },
  { key: "keepAudio", group: "Privacy", label: "Keep recorded audio for 7 days (then it is deleted)", kind: "bool", read: onlyTrue, apply: (v) => ["set_keep_audio", { keep: on(v) }] },
  { key: "stopNotesOnCallEnd", group: "Meetings", label: "Stop notes when the call ends", kind: "bool", read: unlessFalse },
  // A recording stops after an hour when the key holds 60, after two hours otherwise.
  { key: "maxRecordingMinutes", group: "Meetings", label: "Longest recording", kind: "choice", read: (v) => v === 60 ? 60 : 120,
    choices: [[60, "1 hour"], [120, "2 hours"]] },
  { key: "todoDigest", group: "General", label: "Daily to-do digest", kind: "bool", read: onlyTrue,
    apply: (v) => v === true ? ["allow_todo_digest", {}] : null },
  { key: "learnCorrections", group: "Dictation", label: "Learn from my corrections", kind: "bool", read: unlessFalse },
  { key: "aiAppsEnabled", group: "AI applications", label: "Let AI apps read my meetings", kind: "bool", read: onlyTrue },
  // A list with one entry the native side cannot read is not used at all.
  { key: "snippets", group: "Dictation", label: "Snippets", kind: "snippets", read: (v) => Array.isArray(v) && v.every(isSnippet) ? v : [],
    apply: (v) => ["set_snippets", { snippets: v as Snippet[] }] },
  { key: "dictationStyle", group: "Dictation", label: "Dictation style", kind: "styles", read: (v) => Array.isArray(v) && v.length > 4 ? {} : (v ?? {}) as Value,
    apply: (v) => ["set_dictation_style", { styles: v as Record<string, unknown> }] },
  { key: "voiceShortcuts", group: "Dictation", label: "Voice shortcuts", kind: "shortcuts", read: (v) => (v ?? { ...currentShortcuts }) as Value, commandFirst: true,
    apply: (v) => ["set_voice_shortcuts", { bindings: v as VoiceShortcuts }] },
];


function MicChoice({ id, label, value, onChange }: { id: string; label: string; value: string; onChange: (v: string) => void }) {
  const mics = useCommand("list_mics");
  const names = (mics.data ?? []).map((m) => m.name);
  return (
    <label for={id}>{label} <select id={id} value={value} onChange={(e) => onChange((e.target as HTMLSelectElement).value)}>
      <option value="default">The system's default</option>
      {names.map((n) => <option key={n} value={n}>{n}</option>)}
      {value !== "default" && !names.includes(value) && <option value={value}>{value} (not connected)</option>}
    </select>{mics.error && <span class="muted"> Devices could not be listed: {mics.error}</span>}</label>
  );
}

function Field({ k, value, onChange }: { k: Key; value: Value; onChange: (v: Value) => Promise<void> }) {
  const id = `setting-${k.key}`;
  const [draft, setDraft] = useState<string | null>(null);
  if (k.kind === "bool")
    return <label class="check" for={id}><input id={id} type="checkbox" checked={value === true} onChange={(e) => onChange((e.target as HTMLInputElement).checked)} /> {k.label}</label>;
  if (k.kind === "appearance")
    return <label for={id}>{k.label} <select id={id} value={String(value)} onChange={(e) => onChange((e.target as HTMLSelectElement).value)}>
      <option value="system">Follow the system</option><option value="light">Light</option><option value="dark">Dark</option></select></label>;
  if (k.kind === "choice")
    return <label for={id}>{k.label} <select id={id} value={String(value)} onChange={(e) => onChange(Number((e.target as HTMLSelectElement).value))}>
      {k.choices!.map(([v, text]) => <option key={v} value={String(v)}>{text}</option>)}</select></label>;
  if (k.kind === "mic") return <MicChoice id={id} label={k.label} value={String(value)} onChange={onChange} />;
  if (k.kind === "number")
    return <label for={id}>{k.label} <input id={id} type="number" step={1} value={draft ?? String(value)}
      aria-describedby={k.hint ? `${id}-hint` : undefined}
      onInput={(e) => setDraft((e.target as HTMLInputElement).value)}
      onChange={(e) => {
        const n = Number((e.target as HTMLInputElement).value);
        setDraft(null);
        // Anything but a whole number goes back to the value in force.
        if (Number.isSafeInteger(n) && n !== value) onChange(n);
      }} /></label>;
  if (k.kind === "snippets") return <SnippetsEditor value={value} onChange={(v) => onChange(v as unknown as Value)} />;
  if (k.kind === "styles") return <StyleEditor value={value} onChange={(v) => onChange(v as Value)} />;
  if (k.kind === "shortcuts") return <ShortcutsEditor value={value} onChange={(v) => onChange(v as unknown as Value)} />;
  const list = value as string[];
  const unshown = k.unshown ?? (() => false);
  const text = draft ?? list.filter((s) => !unshown(s)).join("\n");
  return (
    <label for={id} class="block">{k.label}
      <textarea id={id} rows={4} value={text} onInput={(e) => setDraft((e.target as HTMLTextAreaElement).value)}
        onBlur={() => {
          if (draft === null) return;
          setDraft(null);
          const typed = draft.split("\n").map((s) => s.trim()).filter(Boolean);
          onChange([...list.filter((s) => unshown(s) && !typed.includes(s)), ...typed]);
        }} />
    </label>
  );
}

const languages = [["en", "English"], ["de", "German"], ["fr", "French"], ["es", "Spanish"], ["it", "Italian"], ["nl", "Dutch"],
  ["pt", "Portuguese"], ["auto", "Detect the language"]] as const;

function VoiceModels() {
  const status = useCommand("get_voice_status");
  const progress = useCommand("get_voice_progress");
  const [live, setLive] = useState<string | null>(null);
  const [lang, setLang] = useState("en");
  const action = useAction();
  useEvent("voice-status", (p) => { setLive(p); progress.reload(); });
  const shown = live ?? status.data;
  return (
    <section class="card" aria-label="Voice models">
      <h2>Voice models</h2>
      {status.error ? <ErrorNote text={status.error} /> : <p>Status: <strong>{(shown && voiceModelsText(shown)) || "…"}</strong></p>}
      {typeof progress.data === "number" && (
        <div class="progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={progress.data}>
          <div style={{ width: `${progress.data}%` }} /><span>Downloading {progress.data}%</span>
        </div>
      )}
      <label>Language <select value={lang} onChange={async (e) => {
        const v = (e.target as HTMLSelectElement).value; setLang(v); await action.run("set_voice_language", { lang: v });
      }}>{languages.map(([code, name]) => <option key={code} value={code}>{name}</option>)}</select></label>
      {shown === "failed" && <button onClick={() => action.run("retry_voice_setup")}>Try again</button>}
      <ErrorNote text={action.error} />
    </section>
  );
}

// "launch_at_login" answers "on", "off" or "needsApproval" (the desktop must allow it first).
function LaunchAtLogin() {
  const state = useCommand("launch_at_login");
  const [shownState, setShownState] = useState<string | null>(null);
  const action = useAction();
  const current = shownState ?? state.data;
  return (
    <div class="field">
      <label class="check" for="setting-launchAtLogin">
        <input id="setting-launchAtLogin" type="checkbox" checked={current === "on"} disabled={current === undefined}
          onChange={async (e) => {
            const answer = await action.run("set_launch_at_login", { on: (e.target as HTMLInputElement).checked });
            if (typeof answer === "string") setShownState(answer);
            else state.reload();
          }} /> Start Tessaly when I log in
      </label>
      {current === "needsApproval" && <span class="muted"> Your desktop has to allow this first.</span>}
      <ErrorNote text={state.error ?? action.error} />
    </div>
  );
}

// One button that asks the native side for something and says what came of it.
function ActionRow({ label, run, told, danger }: { label: string; run: () => Promise<unknown>; told: (answer: unknown) => string; danger?: boolean }) {
  const [said, setSaid] = useState<string | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  return (
    <div class="field">
      <button class={danger ? "danger" : undefined} disabled={busy} onClick={async () => {
        setBusy(true); setSaid(null); setFailed(null);
        try { setSaid(told(await run())); } catch (e) { setFailed(failureText(e)); } finally { setBusy(false); }
      }}>{label}</button>
      {said && <p class="notice" role="status">{said}</p>}
      <ErrorNote text={failed} />
    </div>
  );
}

function DeleteAllData() {
  const [ask, dialog] = useConfirm();
  return (
    <>
      <ActionRow label="Delete all data…" danger told={(a) => a === false ? "Nothing was deleted." : "All your meetings, to-dos, dictations and documents are deleted."}
        run={async () => {
          const yes = await ask({ title: "Delete all your data?", danger: true, confirm: "Delete everything", typed: "delete",
            body: "Every meeting with its transcript, notes, to-dos and audio, the dictation history, projects and the knowledge base are erased from this computer. Your settings, dictionary and sign-in stay. This can't be undone." });
          if (!yes) return false;
          await call("delete_all");
          return true;
        }} />
      {dialog}
    </>
  );
}

// As "ai_apps_status" answers, one per AI application the tool server can be handed to.

function AiApps({ children }: { children: ComponentChildren }) {
  const apps = useCommand("ai_apps_status");
  const action = useAction();
  const [done, setDone] = useState<string | null>(null);
  const [snippet, setSnippet] = useState<string | null>(null);
  const [ask, dialog] = useConfirm();
  const act = async (cmd: "ai_app_add" | "ai_app_install" | "ai_app_remove", a: AiApp) => {
    setDone(null);
    if (cmd === "ai_app_remove" && !(await ask({ title: `Remove Tessaly from ${a.name}?`, confirm: "Remove", danger: true,
      body: `${a.name} can no longer read your meetings through Tessaly. Your meetings stay, and Add puts the entry back.` }))) return;
    const answer = await action.run(cmd, { app: a.app });
    if (answer === undefined) return;
    if (cmd === "ai_app_add" && answer && typeof answer === "object")
      setDone(`Added to ${answer.path}${answer.backup ? `; the old file was kept as ${answer.backup}` : ""}.`);
    else if (cmd === "ai_app_remove") setDone(answer ? `Removed from ${a.name}.` : `${a.name} had no entry to remove.`);
    else if (cmd === "ai_app_install") setDone(`${a.name} opened the install.`);
    apps.reload();
  };
  const state = (a: AiApp) => !a.installed ? "not installed" : [a.added ? "added" : "not added", a.extension ? "extension installed" : null].filter(Boolean).join(" · ");
  return (
    <section class="card" aria-label="AI applications" id="settings-ai-applications">
      <h2>AI applications</h2>
      {children}
      {apps.error && <ErrorNote text={apps.error} />}
      <ul class="list">{(apps.data ?? []).map((a) => (
        <li key={a.app}><span class="title">{a.name}</span> <span class="muted">{state(a)}</span>
          <span class="row-actions">
            {!a.added && <button onClick={() => act("ai_app_add", a)} disabled={!a.installed}>Add</button>}
            {!a.extension && <button onClick={() => act("ai_app_install", a)} disabled={!a.installed}>Install</button>}
            {a.added && <button class="danger" onClick={() => act("ai_app_remove", a)}>Remove</button>}
          </span></li>))}</ul>
      <button class="link" onClick={async () => { const s = await action.run("ai_apps_snippet"); if (typeof s === "string") setSnippet(s); }}>
        Show the entry to add by hand</button>
      {snippet !== null && <pre class="snippet" aria-label="Server entry">{snippet}</pre>}
      {done && <p class="notice" role="status">{done}</p>}
      <ErrorNote text={action.error} />
      {dialog}
    </section>
  );
}

// The native side takes a second press as the undo for this long after a selection polish.
const SELECTION_UNDO_MS = 8000;

// Under the selection switch: how the selection polish is used, and, while the undo can still
// be had, how it is put back.
function SelectionPolishNote() {
  // Counts the polishes, so a second one within the window starts the window again.
  const [done, setDone] = useState(0);
  useEvent("polish-selection-done", () => setDone((n) => n + 1));
  useEffect(() => {
    if (!done) return;
    const over = setTimeout(() => setDone(0), SELECTION_UNDO_MS);
    return () => clearTimeout(over);
  }, [done]);
  return <p class="muted" role="status" aria-label="Selection polish">{done
    ? "Your selection was polished. Press the polish shortcut again within 8 seconds to put the old text back."
    : "Select text in any application and press the polish shortcut to polish it where it stands."}</p>;
}

export function Settings() {
  const [values, setValues] = useState<Stored | null>(null);
  const [error, setError] = useState<string | null>(null);
  // A change that was not saved, said under its own control.
  const [unsaved, setUnsaved] = useState<{ key: string; text: string } | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  useEffect(() => {
    Promise.all([readSettings([...settingKeys.map((k) => k.key), "cloudCleanup"]), call("default_excluded_apps")]).then(
      ([stored, excluded]) => {
        excludedByDefault = excluded.names;
        otherSystemsNames = new Set(excluded.elsewhere);
        setValues(stored);
      },
      (e) => { setError(`Settings could not be read: ${failureText(e)}`); setValues({}); });
  }, []);
  // The Cloud switch itself is the native side's (an unreadable file starts it off, the tray
  // flips it): the page shows it as it is, not only as the file last had it.
  const cloud = useCommand("get_cloud_enabled");
  const loaded = values !== null;
  useEffect(() => {
    if (typeof cloud.data === "boolean") setValues((v) => v && { ...v, cloudEnabled: cloud.data });
  }, [cloud.data, loaded]);
  // Counts the changes of those switches told to the native side.
  const [micAsked, setMicAsked] = useState(0);
  // The tray's own "hide" stored the key itself: the box follows, and unticking it brings
  // the icon back.
  useEvent("tray-hidden", () => {
    setValues((v) => v && { ...v, hideTrayIcon: true });
    setSaved("The tray icon is hidden. Untick “Hide the tray icon” to show it again.");
  });
  useEvent("cloud-changed", ({ enabled }) => setValues((v) => v && { ...v, cloudEnabled: enabled }));

  const [ask, dialog] = useConfirm();
  // A number of days that deletes kept dictations now asks first, naming how many go; Cancel
  // leaves the value in force.
  async function purgeAllowed(days: number): Promise<boolean> {
    let going: number;
    try {
      going = await call("dictation_purge_count", { days });
    } catch (e) {
      setUnsaved({ key: "historyDays", text: `Days of history was not saved: Tessaly couldn't count the dictations it would delete (${failureText(e)}).` });
      return false;
    }
    if (going === 0) return true;
    const count = going === 1 ? "1 dictation" : `${going} dictations`;
    return ask({ title: `Delete ${count}?`, confirm: `Delete ${count}`, danger: true,
      body: days === 0
        ? `This deletes ${count} now, all that are kept, and keeps no new ones. Your statistics stay.`
        : `This deletes ${count} now: the ones older than ${days === 1 ? "a day" : `${days} days`}. Newer ones and your statistics stay.` });
  }

  async function change(k: Key, v: Value) {
    setUnsaved(null);
    if (k.key === "historyDays" && !(await purgeAllowed(v as number))) return;
    const next = { ...values, [k.key]: v };
    setValues(next);
    setError(null);
    setUnsaved(null);
    const cmd = k.apply?.(v, next);
    try {
      if (k.commandFirst && cmd) await send(cmd);
      await writeSetting(k.key, v);
      if (k.key === "appearance") applyAppearance(v);
      if (!k.commandFirst && cmd) await send(cmd);
      setSaved(`${k.label}: saved`);
      if (micKeys.includes(k.key)) setMicAsked((n) => n + 1);
      // A recording under way moves to the device now chosen, when it is another one.
      if (k.key === "microphone" || k.key === "headsetMic") await reopenMic(false, String(shown("microphone", next)));
    } catch (e) {
      if (k.commandFirst) setValues(values); // the old value stays in force
      setUnsaved({ key: k.key, text: `${k.label} was not saved: ${failureText(e)}` });
    }
  }

  const mic = values ? String(shown("microphone", values)) : "default";
  // What the native side makes of a key, shown under its control.
  const under: Record<string, ComponentChildren> = {
    microphone: <><RecordingMic chosen={mic} asked={micAsked} /><CheckMic chosen={mic} /></>,
    dictationBuiltInMic: <DictationMic chosen={mic} asked={micAsked} />,
    todoDigest: <NotificationStatus />,
    cloudPolishSelection: <SelectionPolishNote />,
  };
  const field = (k: Key) => values && (
    <div class="field" key={k.key}>
      <Field k={k} value={k.read(values[k.key], values)} onChange={(v) => change(k, v)} />
      {k.hint && <p class="muted" id={`setting-${k.key}-hint`}>{k.hint}</p>}
      {unsaved?.key === k.key && <ErrorNote text={unsaved.text} />}
      {under[k.key]}
    </div>
  );
  const fields = (group: Group) => settingKeys.filter((k) => k.group === group).map(field);
  const section = (group: Group, children: ComponentChildren) => (
    <section class="card settings" aria-label={group} id={`settings-${group.replace(/ /g, "-").toLowerCase()}`} key={group}>
      <h2>{group}</h2>
      {children}
    </section>
  );
  return (
    <Page title="Settings">
      <nav class="tabs settings-groups" aria-label="Settings groups">
        {groups.map((g) => (
          <button key={g} onClick={() => document.getElementById(`settings-${g.replace(/ /g, "-").toLowerCase()}`)?.scrollIntoView({ block: "start" })}>{g}</button>
        ))}
      </nav>
      <ErrorNote text={error} />
      {saved && <p class="notice" role="status">{saved}</p>}
      {section("General", <>
        {fields("General")}
        <ActionRow label="Send a test digest" run={() => call("send_test_digest")}
          told={(shown) => shown ? "A test digest is on your screen." : "No digest was shown: there are no open to-dos to report, or notifications are off."} />
        <LaunchAtLogin />
        <ActionRow label="Export logs" run={() => call("export_logs")} told={(path) => `The logs of the last 30 minutes are saved in ${String(path)}.`} />
        <Updates />
      </>)}
      {section("Meetings", <>
        {fields("Meetings")}
      </>)}
      {section("Dictation", <>
        <VoiceModels />
        <RecognitionBackEnd />
        <PasteAccess />
        {fields("Dictation")}
        <ShortcutService />
        <DictionaryEditor />
      </>)}
      {section("Privacy", <>
        {fields("Privacy")}
        <Stealth />
        <DeleteAllData />
      </>)}
      <div id="settings-account"><Account /></div>
      <AiApps>{fields("AI applications")}</AiApps>
      <Feedback />
      {dialog}
    </Page>
  );
}
