import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { call, emit, listen, windowLabel } from "./bridge";
import { failureOf, failureText, type Failure, type PlaceWords } from "./error_words";
import type { Answer as CommandAnswer, Args, ArgsParam, CommandName, ListenedEvent, Payload } from "./commands";

export interface Loaded<T> {
  data: T | undefined;
  error: string | null;
  loading: boolean;
  reload: () => void;
}

type Answer<T> = { data?: T; error: string | null; loading: boolean };

// Calls made before the page is first drawn, each kept until the first `useCommand` of the same
// command and arguments takes it: the data is on its way while the script still starts, and an
// answer already in is drawn at once, without a "Loading…" first.
interface Early { pending: Promise<unknown>; answer?: Answer<unknown> }
const early = new Map<string, Early>();

// A call the page's head already made for the window's first page (start_page.js).
declare global {
  interface Window { __TESSALY_FIRST_CALL__?: { cmd: string; pending: Promise<unknown> } }
}
function takeHeadCall(cmd: string, args: Record<string, unknown>): Promise<unknown> | undefined {
  const made = window.__TESSALY_FIRST_CALL__;
  if (made?.cmd !== cmd || Object.keys(args).length > 0) return undefined;
  delete window.__TESSALY_FIRST_CALL__;
  return made.pending;
}

export function callEarly<C extends CommandName>(cmd: C, ...given: ArgsParam<C>): Promise<CommandAnswer<C>> {
  const args = given[0] ?? {};
  const entry: Early = { pending: takeHeadCall(cmd, args) ?? call(cmd, ...given) };
  entry.pending.then((data) => { entry.answer = { data, error: null, loading: false }; },
    (e) => { entry.answer = { error: failureText(e), loading: false }; });
  early.set(cmd + JSON.stringify(args), entry);
  return entry.pending as Promise<CommandAnswer<C>>;
}

// Calls a command when the component appears and whenever `key` changes; a later answer never
// overwrites a newer one. The call goes out as the component is put on the page, not after the
// next frame as an effect would, so a page's data is asked for while its first frame is drawn.
export function useCommand<C extends CommandName>(cmd: C | null, args: Args<C> = {} as Args<C>, key = ""): Loaded<CommandAnswer<C>> {
  type T = CommandAnswer<C>;
  const argsText = JSON.stringify(args);
  const taken = useRef<Early | undefined>(undefined);
  const [state, setState] = useState<Answer<T>>(() => {
    taken.current = cmd === null ? undefined : early.get(cmd + argsText);
    if (taken.current) early.delete(cmd + argsText);
    return (taken.current?.answer as Answer<T> | undefined) ?? { error: null, loading: cmd !== null };
  });
  const serial = useRef(0);
  const reload = useCallback(() => {
    if (cmd === null) return;
    const mine = ++serial.current;
    const first = taken.current;
    taken.current = undefined;
    if (first?.answer) return; // drawn with the first frame
    // Already marked loading (the first call) draws nothing again.
    setState((s) => (s.loading ? s : { ...s, loading: true }));
    ((first?.pending as Promise<T> | undefined) ?? call(cmd, ...([JSON.parse(argsText)] as ArgsParam<C>))).then(
      (data) => mine === serial.current && setState({ data, error: null, loading: false }),
      (e) => mine === serial.current && setState({ error: failureText(e), loading: false }),
    );
  }, [cmd, argsText, key]);
  useLayoutEffect(reload, [reload]);
  return { data: state.data, error: state.error, loading: state.loading, reload };
}

// `heard`: runs once the listener is in place (an overlay announces itself then).
export function useEvent<E extends ListenedEvent>(name: E, handler: (payload: Payload<E>) => void, heard?: () => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    listen(name, ({ payload }) => latest.current(payload)).then(
      (s) => {
        if (gone) return s();
        stop = s;
        heard?.();
      },
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [name]);
}

// An overlay's one event: the native side holds what it sends until the page says, with its
// window's label, that it is listening, so it is announced only once the listener is in place.
export function useOverlayEvent<E extends ListenedEvent>(name: E, handler: (payload: Payload<E>) => void) {
  useEvent(name, handler, () => { emit("overlay-ready", windowLabel()).catch(() => {}); });
}

// Runs an action, keeping its error for the page to show: in the user's words, with what the
// page can offer for it (`failure.action`); `place` words a kind for this place.
export function useAction(place?: PlaceWords) {
  const [failure, setFailure] = useState<Failure | null>(null);
  const [busy, setBusy] = useState(false);
  const words = useRef(place);
  words.current = place;
  const run = useCallback(async <C extends CommandName>(cmd: C, ...args: ArgsParam<C>): Promise<CommandAnswer<C> | undefined> => {
    setBusy(true);
    setFailure(null);
    try {
      return await call(cmd, ...args);
    } catch (e) {
      setFailure(failureOf(e, words.current));
      return undefined;
    } finally {
      setBusy(false);
    }
  }, []);
  const setError = useCallback((text: string | null) => setFailure(text === null ? null : { text, kind: null, action: null }), []);
  return { run, error: failure?.text ?? null, failure, busy, setError };
}

// Lists read again when the user comes back to the window: another window, the tool server or
// the start-up's opening of the files may have changed them meanwhile.
export function useRefreshOnFocus(reload: () => void) {
  const latest = useRef(reload);
  latest.current = reload;
  useEffect(() => {
    const on = () => document.visibilityState === "visible" && latest.current();
    addEventListener("focus", on);
    document.addEventListener("visibilitychange", on);
    return () => {
      removeEventListener("focus", on);
      document.removeEventListener("visibilitychange", on);
    };
  }, []);
}

// A value kept outside the components (the recording, the live answers), drawn again whenever
// its module tells the watchers of a change.
export function useWatched<T>(current: () => T, watchers: Set<(value: T) => void>): T {
  const [shown, setShown] = useState(current);
  useEffect(() => {
    watchers.add(setShown);
    setShown(current());
    return () => { watchers.delete(setShown); };
  }, []);
  return shown;
}
