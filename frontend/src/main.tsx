import "@fontsource/inter/latin-400.css";
import "@fontsource/inter/latin-600.css";
import "./styles.css";
import { render } from "preact";
import { windowLabel } from "./bridge";
import { App } from "./App";
import { CallBanner } from "./overlays/CallBanner";
import { PolishChanges } from "./overlays/PolishChanges";
import { QuickTodo } from "./overlays/QuickTodo";
import { VoiceBar } from "./overlays/VoiceBar";
import { applyAppearance, readSettings, settleVoiceShortcuts } from "./settings";

// Every window loads this page; its label decides what it draws.
const label = windowLabel();
const views: Record<string, () => preact.JSX.Element> = {
  voicebar: () => <VoiceBar />,
  quicktodo: () => <QuickTodo />,
  callbanner: () => <CallBanner />,
  polishchanges: () => <PolishChanges />,
};
document.documentElement.dataset.window = label;
applyAppearance(null);
readSettings(["appearance"]).then((s) => applyAppearance(s.appearance), () => {});
render((views[label] ?? (() => <App />))(), document.getElementById("app")!);
if (!views[label]) settleVoiceShortcuts().catch(() => {});
