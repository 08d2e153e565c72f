// The script every page gets before its own: `window.__TESSALY__` with invoke, listen, emit and
// emitTo over the "tessaly" message handler. Replies come back as JSON text, {"ok": value} or
// {"err": value}, so a refused call rejects with exactly the value the shell or the command
// gave: a message string, or an error object.
#pragma once

#include <string_view>

namespace tessaly::shell {

inline constexpr std::string_view kMessageHandlerName = "tessaly";

inline constexpr std::string_view kBridgeScript = R"js((() => {
  if (window.__TESSALY__) return;
  const channel = window.webkit.messageHandlers.tessaly;
  const listeners = new Map();
  async function invoke(cmd, args) {
    const text = await channel.postMessage(JSON.stringify({ cmd, args: args ?? {} }));
    const reply = JSON.parse(text);
    if (Object.prototype.hasOwnProperty.call(reply, "err")) throw reply.err;
    return reply.ok;
  }
  // The handler is in place before the native side hears of it: from then on it may send the
  // event, before its answer has come back.
  async function listen(event, handler) {
    let set = listeners.get(event);
    const first = !set;
    if (first) {
      set = new Set();
      listeners.set(event, set);
    }
    set.add(handler);
    const stop = () => {
      set.delete(handler);
      if (set.size === 0 && listeners.get(event) === set) {
        listeners.delete(event);
        invoke("plugin:event|unlisten", { event }).catch(() => {});
      }
    };
    if (first) {
      try {
        await invoke("plugin:event|listen", { event });
      } catch (e) {
        stop();
        throw e;
      }
    }
    return stop;
  }
  const emit = (event, payload) => invoke("plugin:event|emit", { event, payload });
  const emitTo = (target, event, payload) =>
    invoke("plugin:event|emit_to", { target, event, payload });
  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try { handler({ event, payload }); } catch (e) { console.error(e); }
    }
  }
  Object.defineProperty(window, "__TESSALY__", {
    value: Object.freeze({ invoke, listen, emit, emitTo, dispatch }),
    writable: false, configurable: false,
  });
})();
)js";

} // namespace tessaly::shell
