import { type CommandCall, call, callPlugin, errorText, send, windowLabel } from "./bridge";

// "settings.json" through the shell's store plugin: the same file the native side reads at start.
let rid: Promise<number> | null = null;

function store(): Promise<number> {
  rid ??= callPlugin<number>("plugin:store|load", { path: "settings.json", options: { autoSave: 100 } }).catch((e) => {
    rid = null;
    throw e;
  });
  return rid;
}

export async function readSettings(keys: readonly string[]): Promise<Record<string, unknown>> {
  const id = await store();
  const values: Record<string, unknown> = {};
  for (const key of keys) {
    const [value, exists] = await callPlugin<[unknown, boolean]>("plugin:store|get", { rid: id, key });
    if (exists) values[key] = value;
  }
  return values;
}

export async function writeSetting(key: string, value: unknown): Promise<void> {
  await callPlugin("plugin:store|set", { rid: await store(), key, value });
}

// "appearance" as the native side reads it: any text but "dark" or "light" follows the desktop.
export type Appearance = "light" | "dark" | "system";
export function appearanceOf(value: unknown): Appearance {
  return value === "dark" || value === "light" ? value : "system";
}

// The page's own colours only.
export function applyAppearance(value: unknown) {
  document.documentElement.dataset.theme = appearanceOf(value);
}

// The shell's call that themes every native window (GTK's preference and the views' colour
// before a page paints); null lets the desktop decide.
export function appThemeCall(value: unknown): CommandCall {
  const theme = appearanceOf(value);
  return ["plugin:app|set_app_theme", { theme: theme === "system" ? null : theme }];
}

// At the main window's start: the page and the native windows in the stored appearance. Only
// the main window may set the application's theme; the overlays just follow it.
export function followAppearance(value: unknown) {
  applyAppearance(value);
  if (windowLabel() !== "main") return;
  send(appThemeCall(value)).catch((e) => console.warn(`settings: the windows could not follow the appearance: ${errorText(e)}`));
}

// Once per start of the main window: a stored "voiceShortcuts" of an earlier version is written
// back as the native side brought it to the current form at start (the bindings in force), with
// both migration marks set, so the native side's one-time rules are done with.
export async function settleVoiceShortcuts(): Promise<void> {
  const s = await readSettings(["voiceShortcuts", "windowsDefaults", "windowsPolishKey"]);
  if (s.voiceShortcuts === undefined || (s.windowsDefaults === true && s.windowsPolishKey === true)) return;
  await writeSetting("voiceShortcuts", await call("voice_shortcuts_in_force"));
  await writeSetting("windowsDefaults", true);
  await writeSetting("windowsPolishKey", true);
}
