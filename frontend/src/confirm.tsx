// The app's own confirmation dialog (the web view's `confirm` shows the page's address as its
// title). `useConfirm` gives a function that asks and resolves true or false, and the element
// to draw. Every opening is a new dialog, so each one takes the focus; Escape and Cancel say
// no; with `typed`, the confirming button waits until the user has typed that word.
import type { ComponentChildren } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";

export interface ConfirmOptions {
  title: string;
  body?: ComponentChildren;
  confirm: string; // the confirming button's words
  danger?: boolean;
  typed?: string;
}

// Tab and Shift+Tab go round the dialog's own controls while it is open.
export function keepFocusInside(box: HTMLElement | null, e: KeyboardEvent) {
  if (e.key !== "Tab" || !box) return;
  const stops = Array.from(box.querySelectorAll<HTMLElement>("textarea, input, select, button:not([disabled])"));
  const [first, last] = [stops[0], stops[stops.length - 1]];
  if (e.shiftKey ? document.activeElement === first : document.activeElement === last) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  }
}

function ConfirmDialog({ options, answer }: { options: ConfirmOptions; answer: (yes: boolean) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [typed, setTyped] = useState("");
  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    box.current?.querySelector<HTMLElement>("input, button[data-default]")?.focus();
    return () => opener?.focus();
  }, []);
  const ready = !options.typed || typed.trim() === options.typed;
  function keydown(e: KeyboardEvent) {
    if (e.key === "Escape") { e.preventDefault(); return answer(false); }
    keepFocusInside(box.current, e);
  }
  return (
    <div class="dialog" role="dialog" aria-modal="true" aria-label={options.title} ref={box} onKeyDown={keydown}>
      <form class="card" onSubmit={(e) => { e.preventDefault(); if (ready) answer(true); }}>
        <h2>{options.title}</h2>
        {options.body && <div class="muted">{options.body}</div>}
        {options.typed && (
          <label class="block">Type {options.typed} to confirm
            <input aria-label={`Type ${options.typed} to confirm`} value={typed} onInput={(e) => setTyped((e.target as HTMLInputElement).value)} />
          </label>
        )}
        <div class="actions">
          <button type="submit" class={options.danger ? "danger" : "primary"} disabled={!ready} data-default>{options.confirm}</button>
          <button type="button" onClick={() => answer(false)}>Cancel</button>
        </div>
      </form>
    </div>
  );
}

export function useConfirm(): [(options: ConfirmOptions) => Promise<boolean>, ComponentChildren] {
  const [open, setOpen] = useState<{ serial: number; options: ConfirmOptions; resolve: (yes: boolean) => void } | null>(null);
  const serial = useRef(0);
  const ask = (options: ConfirmOptions) =>
    new Promise<boolean>((resolve) => {
      setOpen((shown) => {
        shown?.resolve(false); // a second question replaces the first, which is a no
        return { serial: ++serial.current, options, resolve };
      });
    });
  const element = open && (
    <ConfirmDialog key={open.serial} options={open.options} answer={(yes) => { setOpen(null); open.resolve(yes); }} />
  );
  return [ask, element];
}
