import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import { call, errorText, listen } from "./bridge";

export interface Loaded<T> {
  data: T | undefined;
  error: string | null;
  loading: boolean;
  reload: () => void;
}

// Calls a command when the component appears and whenever `key` changes; a later answer never
// overwrites a newer one. The call goes out as the component is put on the page, not after the
// next frame as an effect would, so a page's data is asked for while its first frame is drawn.
export function useCommand<T>(cmd: string | null, args: Record<string, unknown> = {}, key = ""): Loaded<T> {
  const [state, setState] = useState<{ data?: T; error: string | null; loading: boolean }>({
    error: null,
    loading: cmd !== null,
  });
  const serial = useRef(0);
  const argsText = JSON.stringify(args);
  const reload = useCallback(() => {
    if (cmd === null) return;
    const mine = ++serial.current;
    setState((s) => ({ ...s, loading: true }));
    call<T>(cmd, JSON.parse(argsText)).then(
      (data) => mine === serial.current && setState({ data, error: null, loading: false }),
      (e) => mine === serial.current && setState({ error: errorText(e), loading: false }),
    );
  }, [cmd, argsText, key]);
  useLayoutEffect(reload, [reload]);
  return { data: state.data, error: state.error, loading: state.loading, reload };
}

export function useEvent(name: string, handler: (payload: unknown) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    listen(name, ({ payload }) => latest.current(payload)).then(
      (s) => (gone ? s() : (stop = s)),
      () => {},
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [name]);
}

// Runs an action, keeping its error for the page to show.
export function useAction() {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const run = useCallback(async <T,>(cmd: string, args: Record<string, unknown> = {}): Promise<T | undefined> => {
    setBusy(true);
    setError(null);
    try {
      return await call<T>(cmd, args);
    } catch (e) {
      setError(errorText(e));
      return undefined;
    } finally {
      setBusy(false);
    }
  }, []);
  return { run, error, busy, setError };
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
