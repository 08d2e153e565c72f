import "@fontsource/inter/latin-400.css";
import "@fontsource/inter/latin-600.css";
import "./styles.css";
import { render } from "preact";
import { windowLabel } from "./bridge";
import { App, askForFirstPage } from "./App";
import { CallBanner } from "./overlays/CallBanner";
import { PolishChanges } from "./overlays/PolishChanges";
import { QuickTodo } from "./overlays/QuickTodo";
import { VoiceBar } from "./overlays/VoiceBar";
import { applyAppearance, followAppearance, readSettings, settleVoiceShortcuts } from "./settings";
import { keepTheme, keptTheme } from "./theme";
import { keepLinksInside } from "./links";
import { startAnalytics, takeLaunchMetrics } from "./analytics";
import { logStartupStep } from "./launch";

// Every window loads this page; its label decides what it draws.
const label = windowLabel();
startAnalytics();
const views: Record<string, () => preact.JSX.Element> = {
  voicebar: () => <VoiceBar />,
  quicktodo: () => <QuickTodo />,
  callbanner: () => <CallBanner />,
  polishchanges: () => <PolishChanges />,
};
const first = views[label] ? undefined : askForFirstPage();
document.documentElement.dataset.window = label;
keepLinksInside();
const kept = keptTheme();
applyAppearance(kept);
keepTheme();
const theme = readSettings(["appearance"]).then((s) => followAppearance(s.appearance), () => {});
// The window's frame drawn into the built page, when there is one, becomes the app's own: the
// first render takes over its elements.
const draw = () => {
  delete document.documentElement.dataset.firstFrame;
  render((views[label] ?? (() => <App />))(), document.getElementById("app")!);
  // Both are the main window's only (each looks for itself).
  logStartupStep("first render");
  takeLaunchMetrics();
};
// The window's first frame shows its list in the user's colours, not a flash of "Loading…" or
// of the other theme: drawing waits for the first page's answer and, unless an earlier start
// kept it, the appearance; a tenth of a second at most.
const ready = Promise.all([first?.catch(() => {}), kept === null && theme]);
if (first) Promise.race([ready, new Promise((done) => setTimeout(done, 100))]).then(draw);
else draw();
if (!views[label]) settleVoiceShortcuts().catch(() => {});
