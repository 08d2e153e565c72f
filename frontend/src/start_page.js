// Runs in the page's head before anything is drawn; the build puts it inline (its hash goes into
// the page's policy) with the front end's script's address filled in. It marks the page's
// root with the window's label and with the theme kept from the last start, so the first frame
// is in the user's colours and an overlay never shows the main window's frame drawn into the
// page; and it starts the script only after that first frame, which reading and running the
// script would otherwise hold back.
(() => {
  const root = document.documentElement;
  root.dataset.window = window.__TESSALY_WINDOW__?.label ?? "main";
  let kept = null;
  try {
    kept = localStorage.getItem("theme"); // the key theme.ts keeps it under
  } catch {}
  if (kept === "light" || kept === "dark" || kept === "system") root.dataset.theme = kept;
  // The frame drawn at build time is the meetings page's, and the colours are known only from an
  // earlier start: otherwise the window waits for the script, as it would without the frame.
  else root.dataset.firstFrame = "waits";
  const meetings = /^(#\/?(meetings\/?)?)?$/.test(location.hash);
  if (!meetings) root.dataset.firstFrame = "waits";
  // The main window's meetings list is asked for now, while the frame is drawn and the script
  // loads; the script takes this call over (hooks.ts) instead of asking again.
  if (meetings && root.dataset.window === "main" && window.__TESSALY__) {
    const pending = window.__TESSALY__.invoke("list_notes", {});
    pending.catch(() => {}); // a refusal is the page's to show once it takes the call, not an error here
    window.__TESSALY_FIRST_CALL__ = { cmd: "list_notes", pending };
  }
  let started = false;
  const start = () => {
    if (started) return;
    started = true;
    const script = document.createElement("script");
    script.type = "module";
    script.src = "MODULE_SCRIPT";
    document.head.append(script);
  };
  // A window that is not on screen (an overlay built hidden) draws no frames at all: it has no
  // first frame to wait for, and its script must still start to hear its events.
  const hidden = () => document.visibilityState === "hidden";
  addEventListener("load", () => (hidden() ? start() : requestAnimationFrame(() => setTimeout(start))));
  document.addEventListener("visibilitychange", () => hidden() && start());
})();
