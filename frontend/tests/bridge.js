// A stand-in for the shell's bridge: answers `invoke` from recorded command results, keeps
// every call for the test to read, and lets the test send events as the native side would.
// The test fills `window.__RECORDED__` ({command: {ok: value} | {err: value}}) and optionally
// `window.__TESSALY_WINDOW__` before this runs.
(() => {
  const recorded = window.__RECORDED__ || {};
  const calls = [];
  const listeners = new Map();
  window.__CALLS__ = calls;
  const delays = window.__DELAYS__ || {}; // command -> milliseconds before it answers
  async function invoke(cmd, args) {
    calls.push({ cmd, args: args ?? {} });
    if (delays[cmd]) await new Promise((done) => setTimeout(done, delays[cmd]));
    if (cmd === "plugin:event|listen" || cmd === "plugin:event|unlisten") return null;
    if (cmd === "plugin:event|emit") return null;
    // The store plugin over an in-page "settings.json", unless the test records a refusal.
    const settings = window.__SETTINGS__;
    if (settings && cmd.startsWith("plugin:store|") && !recorded[cmd]) {
      if (cmd === "plugin:store|load") return 1;
      if (cmd === "plugin:store|get") return [settings[args.key] ?? null, args.key in settings];
      if (cmd === "plugin:store|set") { settings[args.key] = args.value; return null; }
    }
    const reply = recorded[cmd];
    if (!reply) throw `${cmd}: no answer recorded`;
    // Replies cross the real bridge as JSON text; do the same so nothing is shared by reference.
    // A function may answer later: the test resolves its promise when the reply is due.
    const given = typeof reply === "function" ? await reply(args) : reply;
    const copy = JSON.parse(JSON.stringify(given));
    if (Object.prototype.hasOwnProperty.call(copy, "err")) throw copy.err;
    return copy.ok;
  }
  async function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
      await invoke("plugin:event|listen", { event });
    }
    set.add(handler);
    return () => set.delete(handler);
  }
  function dispatch(event, payload) {
    for (const handler of [...(listeners.get(event) ?? [])]) handler({ event, payload });
  }
  window.__TESSALY__ = Object.freeze({
    invoke, listen, dispatch,
    emit: (event, payload) => invoke("plugin:event|emit", { event, payload }),
    emitTo: (target, event, payload) => invoke("plugin:event|emit_to", { target, event, payload }),
  });
  window.__LISTENING__ = (event) => listeners.has(event);
})();
