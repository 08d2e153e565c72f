// The page's only way to the native side: `window.__TESSALY__`, which the shell injects before
// any of our code runs. Without it (a plain browser) every call fails with a clear message.
import type { Answer, Args, ArgsParam, CommandName, ListenedEvent, Payload, PluginCommand } from "./commands";

export type EventHandler = (event: { event: string; payload: unknown }) => void;

interface Bridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: EventHandler): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<unknown>;
  emitTo(target: string, event: string, payload?: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    __TESSALY__?: Bridge;
    __TESSALY_WINDOW__?: { label: string };
  }
}

const missing = "Not running inside Tessaly: the native side is not reachable.";

function bridge(): Bridge {
  const b = window.__TESSALY__;
  if (!b) throw missing;
  return b;
}

// The window this page runs in; every window loads the same page.
export function windowLabel(): string {
  return window.__TESSALY_WINDOW__?.label ?? "main";
}

function invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  try {
    return bridge().invoke(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

// A command of the native catalogue, with its arguments and answer as commands.ts types them.
export function call<C extends CommandName>(cmd: C, ...[args]: ArgsParam<C>): Promise<Answer<C>> {
  return invoke(cmd, args ?? {}) as Promise<Answer<C>>;
}

// A command of one of the shell's plugins, which are not in the catalogue.
export function callPlugin<T>(cmd: PluginCommand, args: Record<string, unknown> = {}): Promise<T> {
  return invoke(cmd, args) as Promise<T>;
}

// A command and its arguments as a setting hands them on to be sent once its value is known.
export type CommandCall = { [C in CommandName]: [C, Args<C>] }[CommandName] | [PluginCommand, Record<string, unknown>];
export function send([cmd, args]: CommandCall): Promise<unknown> {
  return invoke(cmd, args);
}

// The payload arrives as the contract declares it for the event.
export async function listen<E extends ListenedEvent>(event: E, handler: (event: { event: string; payload: Payload<E> }) => void): Promise<() => void> {
  return bridge().listen(event, handler as EventHandler);
}

export function emit(event: string, payload?: unknown): Promise<unknown> {
  try {
    return bridge().emit(event, payload);
  } catch (e) {
    return Promise.reject(e);
  }
}

// A refusal is a message string or an error object; either way the user reads text.
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error && typeof error === "object") {
    const o = error as Record<string, unknown>;
    if (typeof o.message === "string") return o.message;
    if (typeof o.error === "string") return o.error;
    return JSON.stringify(error);
  }
  return String(error);
}
