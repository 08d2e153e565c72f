// The Settings page's rows that ask the native side rather than the settings file: which
// microphone a recording and a dictation would use and whether it works, what the desktop lets
// Tessaly do (notifications, pasting into other programs, not hiding the windows from screen
// capture), the recognition back-end, and the personal dictionary.
import { useState } from "preact/hooks";
import { call } from "../bridge";
import { type Loaded, useAction, useCommand, useRefreshOnFocus } from "../hooks";
import { useConfirm } from "../dialog";
import { ErrorNote } from "../ui";
import { keysText } from "./DictationEditors";
import { failureText } from "../error_words";

// Which device a recording, or a dictation, would use for the stored choice; `asked` changes
// whenever a setting that takes part in the choice has been told to the native side.
interface InUse { chosen: string; asked: number }
export const RecordingMic = ({ chosen, asked }: InUse) =>
  <UsedMic label="Recordings use" used={useCommand("mic_in_use", { chosen }, String(asked))} />;
export const DictationMic = ({ chosen, asked }: InUse) =>
  <UsedMic label="Dictation uses" used={useCommand("dictation_mic_in_use", { chosen }, String(asked))} />;

function UsedMic({ label, used }: { label: string; used: Loaded<string | null> }) {
  if (used.error) return <ErrorNote text={`${label}: unknown (${used.error})`} />;
  if (used.data === undefined) return null;
  return <p class="muted" aria-label={label}>{label}: <strong>{used.data ?? "no microphone found"}</strong></p>;
}

// "check_mic" opens the device for a moment; its refusals are short codes.
const checkRefusals: Record<string, string> = {
  denied: "Tessaly may not use the microphone: allow it in your desktop's privacy settings.",
  not_found: "That microphone isn't connected.",
};

export function CheckMic({ chosen }: { chosen: string }) {
  const [answer, setAnswer] = useState<{ works: true } | { refused: string } | null>(null);
  const [busy, setBusy] = useState(false);
  return (
    <div>
      <button disabled={busy} onClick={async () => {
        setBusy(true); setAnswer(null);
        try { await call("check_mic", { chosen }); setAnswer({ works: true }); }
        catch (e) { setAnswer({ refused: failureText(e) }); }
        finally { setBusy(false); }
      }}>{busy ? "Checking…" : "Check the microphone"}</button>
      {answer && "works" in answer && <p class="notice" role="status">The microphone works.</p>}
      {answer && "refused" in answer && <ErrorNote text={checkRefusals[answer.refused] ?? `The microphone couldn't be opened: ${answer.refused}`} />}
    </div>
  );
}

const notificationTexts: Record<string, string> = {
  allowed: "Notifications may show.",
  denied: "Notifications are turned off for Tessaly in your desktop's settings, so the digest can't show.",
};

// Asked again whenever the user comes back to the window: they may have just changed it.
export function NotificationStatus() {
  const status = useCommand("notification_status");
  useRefreshOnFocus(status.reload);
  if (status.error) return <ErrorNote text={`Whether notifications may show is unknown: ${status.error}`} />;
  if (status.data === undefined) return null;
  return <p class="muted" aria-label="Notifications">{notificationTexts[status.data] ?? "Your desktop doesn't say whether notifications may show."}</p>;
}

export function PasteAccess() {
  const access = useCommand("accessibility_status");
  useRefreshOnFocus(access.reload);
  if (access.error) return <ErrorNote text={`Whether Tessaly may paste into other programs is unknown: ${access.error}`} />;
  if (access.data === undefined) return null;
  return <p class="muted" aria-label="Pasting into other programs">{access.data
    ? "Tessaly can paste dictations into other programs."
    : "Tessaly may not paste into other programs yet: allow it in your desktop's accessibility settings."}</p>;
}

// How the voice shortcuts reach Tessaly and how dictated text reaches other programs on this
// desktop, or what is missing and what to do. The shortcuts are chosen once at start; the
// remote-input service is asked at the first paste, so the line is read again on focus.
export function ShortcutService() {
  const backends = useCommand("desktop_backends");
  useRefreshOnFocus(backends.reload);
  if (backends.error) return <ErrorNote text={`How shortcuts reach Tessaly is unknown: ${backends.error}`} />;
  if (!backends.data) return null;
  const bound = backends.data.bound ?? [];
  return (
    <div class="field" aria-label="Shortcut service">
      <p class="muted">{backends.data.shortcuts}</p>
      {backends.data.paste && <p class="muted" aria-label="Paste service">{backends.data.paste}</p>}
      {bound.length > 0 && <ul class="muted" aria-label="Keys the desktop assigned">
        {bound.map((b) => <li key={b.accelerator}>{keysText(b.accelerator)}: {b.keys || "no keys named by the desktop"}</li>)}
      </ul>}
    </div>
  );
}

// X11 has no way to keep a window out of screen capture, so nothing is offered that would only
// fail: the row says so.
export function Stealth() {
  return (
    <p class="muted" aria-label="Screen capture">Hiding Tessaly's windows from screen capture isn't possible on this desktop.</p>
  );
}

const engineNames: Record<string, string> = { parakeet: "Parakeet", "whisper-turbo": "Whisper Turbo", "whisper-small": "Whisper Small" };
const hardwareNames: Record<string, string> = { gpu: "the graphics card", cpu_only: "the processor", apple_silicon: "the processor" };
// The flag the native side reads: "whisper" asks for Whisper where a graphics card can run it.
const flags = [["", "Chosen for the language and this computer"], ["whisper", "Whisper, on a graphics card"]] as const;
// No command reads the flag back; the choice made in this run is shown again.
let flagChosen: string | null = null;

export function RecognitionBackEnd() {
  const [flag, setFlag] = useState(flagChosen);
  const [said, setSaid] = useState<string | null>(null);
  const action = useAction();
  return (
    <div class="field">
      <label for="setting-sttFlag">Recognition back-end <select id="setting-sttFlag" value={flag ?? "unchanged"} disabled={action.busy}
        onChange={async (e) => {
          const next = (e.target as HTMLSelectElement).value;
          setSaid(null);
          const answer = await action.run("set_stt_flag", { flag: next });
          if (answer === undefined) return;
          flagChosen = next;
          setFlag(next);
          setSaid(`Recognition uses ${engineNames[answer.engine] ?? answer.engine} on ${hardwareNames[answer.hardware_class] ?? answer.hardware_class}.`);
        }}>
        {flag === null && <option value="unchanged" disabled>As chosen before</option>}
        {flags.map(([v, text]) => <option key={v} value={v}>{text}</option>)}
      </select></label>
      {said && <p class="notice" role="status">{said}</p>}
      <ErrorNote text={action.error} />
    </div>
  );
}

// The personal dictionary: a word alone is written just so; "heard -> written" replaces. The
// native side cleans the list and answers what it kept, which is what the page shows.
export function DictionaryEditor() {
  const stored = useCommand("get_dictionary");
  const [kept, setKept] = useState<string[] | null>(null);
  const [draft, setDraft] = useState("");
  const [note, setNote] = useState<string | null>(null);
  const action = useAction();
  const [ask, dialog] = useConfirm();
  const words = kept ?? stored.data ?? [];
  async function save(next: string[], added?: string) {
    setNote(null);
    const answer = await action.run("set_dictionary", { words: next });
    if (answer === undefined) return;
    setKept(answer);
    if (added === undefined) return;
    if (answer.length > words.length) setDraft("");
    else setNote(`“${added}” was not added: it is in the dictionary already, or it has no letters or digits to listen for.`);
  }
  return (
    <fieldset class="editor" aria-label="Dictionary">
      <legend>Dictionary: words to write just so, or “heard -&gt; written”</legend>
      {stored.error && <ErrorNote text={`The dictionary could not be read: ${stored.error}`} />}
      {words.length === 0 && !stored.loading && <p class="muted">No words yet.</p>}
      <ul class="list">{words.map((w, i) => (
        <li key={w}><span class="title">{w}</span>
          <span class="row-actions"><button aria-label={`Remove ${w}`} disabled={action.busy}
            onClick={async () => {
              const yes = await ask({ title: `Remove “${w}” from the dictionary?`, confirm: "Remove", danger: true,
                body: "Dictation no longer listens for it. The other words stay, and it can be added again." });
              if (yes) await save(words.filter((x) => x !== w));
            }}>Remove</button></span></li>))}</ul>
      <form class="inline" onSubmit={(e) => {
        e.preventDefault();
        const word = draft.trim();
        if (word) save([...words, word], word);
      }}>
        <input aria-label="New word" placeholder="A name, or heard -> written" value={draft} onInput={(e) => setDraft((e.target as HTMLInputElement).value)} />
        <button type="submit" disabled={action.busy || stored.loading}>Add word</button>
      </form>
      {note && <p class="notice" role="status">{note}</p>}
      <ErrorNote text={action.error} />
      {dialog}
    </fieldset>
  );
}
