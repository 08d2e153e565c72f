import { useEffect, useState } from "preact/hooks";
import { call, errorText } from "../bridge";
import { useAction, useCommand, useEvent } from "../hooks";
import { applyAppearance, readSettings, writeSetting } from "../settings";
import { ErrorNote, Page } from "../ui";
import { Account } from "./Account";
import { ShortcutsEditor, SnippetsEditor, StyleEditor, currentShortcuts } from "./DictationEditors";

// Each key of "settings.json" with its default when missing, and the command that tells the
// running native side (setup reads the file only at start).
type Value = boolean | string | number | unknown[] | Record<string, unknown>;
interface Key {
  key: string; label: string; kind: "bool" | "appearance" | "number" | "text" | "list" | "snippets" | "styles" | "shortcuts"; fallback: Value;
  apply?: (v: Value, all: Record<string, unknown>) => [string, Record<string, unknown>] | null;
  // The command decides: the key is written only when it succeeded.
  commandFirst?: boolean;
}

// What the native side keeps out of history when the key is missing.
const builtInExcludedApps = [
  "com.1password.1password", "com.agilebits.onepassword7", "com.bitwarden.desktop", "com.apple.keychainaccess", "com.apple.Terminal", "com.googlecode.iterm2", "1Password", "Bitwarden", "KeePass", "KeePassXC", "Dashlane", "LastPass", "Enpass", "ProtonPass", "NordPass", "WindowsTerminal", "cmd", "powershell", "pwsh", "conhost", "OpenConsole", "wsl", "bash", "mintty", "wezterm-gui", "alacritty", "kitty", "ghostty", "warp", "conemu64", "conemu",
];

const polish = (all: Record<string, unknown>): [string, Record<string, unknown>] => ["set_polish_settings", {
  cloud: all.cloudPolish ?? false, auto: all.autoPolish ?? false, selection: all.cloudPolishSelection ?? true }];
const cues = (all: Record<string, unknown>): [string, Record<string, unknown>] => ["set_dictation_cues", {
  sounds: all.dictationSounds ?? false, mute: all.muteMediaWhileDictating ?? false }];
const history = (all: Record<string, unknown>): [string, Record<string, unknown>] => ["set_dictation_history", {
  keep: all.dictationHistory !== false, days: Number(all.historyDays ?? 14), excluded: all.historyExcludedApps ?? builtInExcludedApps }];

export const settingKeys: Key[] = [
  { key: "appearance", label: "Appearance", kind: "appearance", fallback: "system" },
  { key: "showInDock", label: "Show in the taskbar", kind: "bool", fallback: true, apply: (v) => ["set_show_in_dock", { on: v }] },
  { key: "hideTrayIcon", label: "Hide the tray icon", kind: "bool", fallback: false, apply: (v) => ["set_tray_visible", { visible: !v }] },
  { key: "showBarAlways", label: "Always show the voice bar", kind: "bool", fallback: true, apply: (v) => ["set_show_bar_always", { on: v }] },
  { key: "cloudEnabled", label: "Use the cloud to write notes", kind: "bool", fallback: true, apply: (v) => ["set_cloud_enabled", { enabled: v }] },
  { key: "cloudPolish", label: "Polish dictation in the cloud", kind: "bool", fallback: false, apply: (_v, all) => polish(all) },
  { key: "autoPolish", label: "Polish every dictation", kind: "bool", fallback: false, apply: (_v, all) => polish(all) },
  { key: "cloudPolishSelection", label: "Polish selected text", kind: "bool", fallback: true, apply: (_v, all) => polish(all) },
  { key: "dictationSounds", label: "Dictation sounds", kind: "bool", fallback: false, apply: (_v, all) => cues(all) },
  { key: "muteMediaWhileDictating", label: "Mute media while dictating", kind: "bool", fallback: false, apply: (_v, all) => cues(all) },
  { key: "headsetMic", label: "Use a headset microphone for meetings", kind: "bool", fallback: false, apply: (v) => ["set_headset_mic", { on: v }] },
  { key: "dictationBuiltInMic", label: "Dictate with the built-in microphone", kind: "bool", fallback: false, apply: (v) => ["set_dictation_builtin_mic", { on: v }] },
  { key: "microphone", label: "Preferred microphone", kind: "text", fallback: "", apply: (v) => ["set_mic_pick", { chosen: v }] },
  { key: "dictationHistory", label: "Keep dictation history", kind: "bool", fallback: true, apply: (_v, all) => history(all) },
  { key: "historyDays", label: "Days of history (0 turns it off)", kind: "number", fallback: 14, apply: (_v, all) => history(all) },
  { key: "historyExcludedApps", label: "Apps kept out of history", kind: "list", fallback: builtInExcludedApps, apply: (_v, all) => history(all) },
  { key: "keepAudio", label: "Keep recorded audio", kind: "bool", fallback: false, apply: (v) => ["set_keep_audio", { keep: v }] },
  { key: "stopNotesOnCallEnd", label: "Stop notes when the call ends", kind: "bool", fallback: true },
  { key: "maxRecordingMinutes", label: "Longest recording (minutes)", kind: "number", fallback: 240 },
  { key: "todoDigest", label: "Daily to-do digest", kind: "bool", fallback: true },
  { key: "learnCorrections", label: "Learn from my corrections", kind: "bool", fallback: true },
  { key: "aiAppsEnabled", label: "Let AI apps read my meetings", kind: "bool", fallback: true },
  { key: "windowsDefaults", label: "Use the default shortcuts", kind: "bool", fallback: false },
  { key: "windowsPolishKey", label: "Polish shortcut", kind: "bool", fallback: false },
  { key: "snippets", label: "Snippets", kind: "snippets", fallback: [], apply: (v) => ["set_snippets", { snippets: v }] },
  { key: "dictationStyle", label: "Dictation style", kind: "styles", fallback: {}, apply: (v) => ["set_dictation_style", { styles: v }] },
  { key: "voiceShortcuts", label: "Voice shortcuts", kind: "shortcuts", fallback: { ...currentShortcuts }, commandFirst: true,
    apply: (v) => ["set_voice_shortcuts", { bindings: v }] },
];

function Field({ k, value, onChange }: { k: Key; value: Value; onChange: (v: Value) => Promise<void> }) {
  const id = `setting-${k.key}`;
  const [draft, setDraft] = useState<string | null>(null);
  if (k.kind === "bool")
    return <label class="check" for={id}><input id={id} type="checkbox" checked={value === true} onChange={(e) => onChange((e.target as HTMLInputElement).checked)} /> {k.label}</label>;
  if (k.kind === "appearance")
    return <label for={id}>{k.label} <select id={id} value={String(value)} onChange={(e) => onChange((e.target as HTMLSelectElement).value)}>
      <option value="system">Follow the system</option><option value="light">Light</option><option value="dark">Dark</option></select></label>;
  if (k.kind === "number")
    return <label for={id}>{k.label} <input id={id} type="number" min={0} value={Number(value)} onChange={(e) => {
      const n = Number((e.target as HTMLInputElement).value);
      if (Number.isInteger(n) && n >= 0) onChange(n);
    }} /></label>;
  if (k.kind === "text")
    return <label for={id}>{k.label} <input id={id} value={String(value)} onChange={(e) => onChange((e.target as HTMLInputElement).value)} /></label>;
  if (k.kind === "snippets") return <SnippetsEditor value={value} onChange={(v) => onChange(v as unknown as Value)} />;
  if (k.kind === "styles") return <StyleEditor value={value} onChange={(v) => onChange(v as Value)} />;
  if (k.kind === "shortcuts") return <ShortcutsEditor value={value} onChange={(v) => onChange(v as unknown as Value)} />;
  const text = draft ?? (value as string[]).join("\n");
  return (
    <label for={id} class="block">{k.label}
      <textarea id={id} rows={k.kind === "list" ? 4 : 3} value={text} onInput={(e) => setDraft((e.target as HTMLTextAreaElement).value)}
        onBlur={() => {
          if (draft === null) return;
          setDraft(null);
          onChange(draft.split("\n").map((s) => s.trim()).filter(Boolean));
        }} />
    </label>
  );
}

function VoiceModels() {
  const status = useCommand<string>("get_voice_status");
  const progress = useCommand<number | null>("get_voice_progress");
  const [live, setLive] = useState<string | null>(null);
  const [lang, setLang] = useState("en");
  const action = useAction();
  useEvent("voice-status", (p) => { setLive(typeof p === "string" ? p : JSON.stringify(p)); progress.reload(); });
  const shown = live ?? status.data;
  return (
    <section class="card" aria-label="Voice models">
      <h2>Voice models</h2>
      {status.error ? <ErrorNote text={status.error} /> : <p>Status: <strong>{shown ?? "…"}</strong></p>}
      {typeof progress.data === "number" && (
        <div class="progress" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={progress.data}>
          <div style={{ width: `${progress.data}%` }} /><span>Downloading {progress.data}%</span>
        </div>
      )}
      <label>Language <select value={lang} onChange={async (e) => {
        const v = (e.target as HTMLSelectElement).value; setLang(v); await action.run("set_voice_language", { lang: v });
      }}>{["en", "de", "fr", "es", "it", "nl", "pt", "auto"].map((l) => <option key={l} value={l}>{l}</option>)}</select></label>
      {shown === "failed" && <button onClick={() => action.run("retry_voice_setup")}>Try again</button>}
      <ErrorNote text={action.error} />
    </section>
  );
}

// As "ai_apps_status" answers, one per AI application the tool server can be handed to.
interface AiApp { app: string; name: string; installed: boolean; added: boolean; extension: boolean; path: string }
interface Added { path: string; entry: string; backup: string | null }

function AiApps() {
  const apps = useCommand<AiApp[]>("ai_apps_status");
  const action = useAction();
  const [done, setDone] = useState<string | null>(null);
  const [snippet, setSnippet] = useState<string | null>(null);
  const act = async (cmd: string, a: AiApp) => {
    setDone(null);
    const answer = await action.run<Added | boolean | null>(cmd, { app: a.app });
    if (answer === undefined) return;
    if (cmd === "ai_app_add" && answer && typeof answer === "object")
      setDone(`Added to ${answer.path}${answer.backup ? `; the old file was kept as ${answer.backup}` : ""}.`);
    else if (cmd === "ai_app_remove") setDone(answer ? `Removed from ${a.name}.` : `${a.name} had no entry to remove.`);
    else if (cmd === "ai_app_install") setDone(`${a.name} opened the install.`);
    apps.reload();
  };
  const state = (a: AiApp) => !a.installed ? "not installed" : [a.added ? "added" : "not added", a.extension ? "extension installed" : null].filter(Boolean).join(" · ");
  return (
    <section class="card" aria-label="AI apps">
      <h2>AI apps</h2>
      {apps.error && <ErrorNote text={apps.error} />}
      <ul class="list">{(apps.data ?? []).map((a) => (
        <li key={a.app}><span class="title">{a.name}</span> <span class="muted">{state(a)}</span>
          <span class="row-actions">
            {!a.added && <button onClick={() => act("ai_app_add", a)} disabled={!a.installed}>Add</button>}
            {!a.extension && <button onClick={() => act("ai_app_install", a)}>Install</button>}
            {a.added && <button class="danger" onClick={() => act("ai_app_remove", a)}>Remove</button>}
          </span></li>))}</ul>
      <button class="link" onClick={async () => { const s = await action.run<string>("ai_apps_snippet"); if (typeof s === "string") setSnippet(s); }}>
        Show the entry to add by hand</button>
      {snippet !== null && <pre class="snippet" aria-label="Server entry">{snippet}</pre>}
      {done && <p class="notice" role="status">{done}</p>}
      <ErrorNote text={action.error} />
    </section>
  );
}

export function Settings() {
  const [values, setValues] = useState<Record<string, unknown> | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState<string | null>(null);
  useEffect(() => {
    readSettings(settingKeys.map((k) => k.key)).then(setValues, (e) => { setError(`Settings could not be read: ${errorText(e)}`); setValues({}); });
  }, []);

  async function change(k: Key, v: Value) {
    const next = { ...values, [k.key]: v };
    setValues(next);
    setError(null);
    const cmd = k.apply?.(v, next);
    try {
      if (k.commandFirst && cmd) await call(cmd[0], cmd[1]);
      await writeSetting(k.key, v);
      if (k.key === "appearance") applyAppearance(v);
      if (!k.commandFirst && cmd) await call(cmd[0], cmd[1]);
      setSaved(`${k.label}: saved`);
    } catch (e) {
      if (k.commandFirst) setValues(values); // the old value stays in force
      setError(`${k.label} was not saved: ${errorText(e)}`);
    }
  }

  return (
    <Page title="Settings">
      <ErrorNote text={error} />
      {saved && <p class="notice" role="status">{saved}</p>}
      <section class="card settings" aria-label="Preferences">
        <h2>Preferences</h2>
        {values && settingKeys.map((k) => (
          <div class="field" key={k.key}>
            <Field k={k} value={(values[k.key] as Value | undefined) ?? k.fallback} onChange={(v) => change(k, v)} />
          </div>
        ))}
      </section>
      <VoiceModels />
      <AiApps />
      <Account />
    </Page>
  );
}
