import { useEffect, useState } from "preact/hooks";
import { call } from "./bridge";
import { failureText } from "./error_words";
import { callEarly, useCommand, useEvent } from "./hooks";
import { currentRoute, go, useRoute } from "./route";
import { Answers } from "./pages/Answers";
import { History } from "./pages/History";
import { Knowledge } from "./pages/Knowledge";
import { Meeting } from "./pages/Meeting";
import { Meetings } from "./pages/Meetings";
import { ProjectPage, Projects } from "./pages/Projects";
import { RecordingBanners } from "./pages/Recording";
import { askForFeedbackForm } from "./pages/Feedback";
import { Settings } from "./pages/Settings";
import { checkForUpdates } from "./pages/Updates";
import { Todos } from "./pages/Todos";
import { Empty, Page } from "./ui";
import { keysText } from "./pages/DictationEditors";
import { AppNotices } from "./notices";
import { useCallEvents } from "./call";
import { RecordingBar } from "./recording_bar";

const pages = [
  ["meetings", "Meetings"],
  ["todos", "To-dos"],
  ["projects", "Projects"],
  ["history", "Dictation"],
  ["knowledge", "Knowledge"],
  ["answers", "Answers"],
  ["settings", "Settings"],
] as const;

// The list of the page the window opens on, asked for before the script draws anything.
export function askForFirstPage(): Promise<unknown> | undefined {
  const [name = "meetings"] = currentRoute();
  return name === "meetings" ? callEarly("list_notes") : undefined;
}

export function App() {
  const [name = "meetings", arg] = useRoute();
  // Alt+1 … Alt+7 move between the pages.
  useEffect(() => {
    const on = (e: KeyboardEvent) => {
      const n = Number(e.key);
      if (e.altKey && n >= 1 && n <= pages.length) { e.preventDefault(); go(pages[n - 1][0]); }
    };
    addEventListener("keydown", on);
    return () => removeEventListener("keydown", on);
  }, []);
  useCallEvents();
  useEvent("tray-action", (p) => {
    if (p === "settings") go("settings");
    if (p === "feedback") { go("settings"); askForFeedbackForm(); }
  });
  useEvent("tray-check-updates", () => {
    go("settings");
    void checkForUpdates();
  });

  let page;
  switch (name) {
    case "meetings": page = <Meetings />; break;
    case "meeting": page = <Meeting key={arg} id={Number(arg)} />; break;
    case "todos": page = <Todos />; break;
    case "projects": page = arg ? <ProjectPage key={arg} id={Number(arg)} /> : <Projects />; break;
    case "history": page = <History />; break;
    case "knowledge": page = <Knowledge />; break;
    case "answers": page = <Answers />; break;
    case "settings": page = <Settings />; break;
    default: page = <Page title="Not found"><Empty>There is no page here.</Empty></Page>;
  }
  const active = name === "meeting" ? "meetings" : name;
  return (
    <div class="frame">
      <nav class="sidebar" aria-label="Pages">
        <div class="brand">Tessaly</div>
        {pages.map(([key, label], i) => (
          <a key={key} href={`#/${key}`} aria-current={active === key ? "page" : undefined} title={`Alt+${i + 1}`}>{label}</a>
        ))}
        <QuitButton />
      </nav>
      <main>
        <div class="top-bars">
          <RecordingBar />
          <AppNotices />
        </div>
        <RefusedShortcuts />
        <RecordingBanners />
        {page}
      </main>
    </div>
  );
}

// The tray's Quit in the window itself, since not every desktop shows the tray: a recording
// under way is asked about first, as from the tray.
function QuitButton() {
  const [failed, setFailed] = useState<string | null>(null);
  return (
    <div class="sidebar-foot">
      <button class="link" onClick={() => { setFailed(null); call("quit_app").catch((e) => setFailed(failureText(e))); }}>Quit Tessaly</button>
      {failed && <p class="error" role="alert">{failed}</p>}
    </div>
  );
}

// Asked once: shortcuts another app had taken when this start registered them. A component of
// its own, so that its answer redraws the notice and not the page beside it.
function RefusedShortcuts() {
  const refused = useCommand("voice_shortcuts_refused");
  if (!Array.isArray(refused.data) || refused.data.length === 0) return null;
  return (
    <p class="notice" role="status">Another app uses {refused.data.map(keysText).join(", ")}, so {refused.data.length === 1 ? "that shortcut does" : "those shortcuts do"} not
      work. <a href="#/settings">Choose other keys in Settings</a>.</p>
  );
}
