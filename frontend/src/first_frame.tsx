// The main window's first frame, drawn into the page when the front end is built: the window
// shows its pages and the meetings page's header before the script has run, and the script then
// draws over the same elements instead of starting from an empty page.
import { renderToString } from "preact-render-to-string";
import { App } from "./App";

export function firstFrame(): string {
  return renderToString(<App />);
}
