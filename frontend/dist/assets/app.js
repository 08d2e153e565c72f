// The placeholder page: shows that the native side answers a command and that its events
// arrive. `window.tessalyPage` keeps what happened for anyone inspecting the page.
"use strict";
(() => {
  const bridge = window.__TESSALY__;
  const page = { health: null, listening: false, events: [] };
  window.tessalyPage = page;
  const status = document.getElementById("status");
  const events = document.getElementById("events");
  if (!bridge) {
    status.textContent = "Not running inside Tessaly.";
    return;
  }
  bridge
    .listen("voice-status", ({ payload }) => {
      page.events.push(payload);
      events.textContent = "Voice status: " + JSON.stringify(payload);
    })
    .then(() => { page.listening = true; });
  bridge.invoke("health_check", {}).then(
    (result) => {
      page.health = result;
      status.textContent = "Native side: " + JSON.stringify(result);
    },
    (error) => {
      page.health = { error: String(error) };
      status.textContent = "The native side did not answer: " + error;
    });
})();
