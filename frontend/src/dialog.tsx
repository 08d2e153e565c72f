// The app's own dialogs: a modal box that takes the focus every time it opens, keeps Tab inside,
// closes on Esc and hands the focus back to what opened it. `Confirm` stands in for the browser's
// confirm(), whose title bar showed the page's address.
import type { ComponentChildren, JSX } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";

const stops = "textarea, input, select, button:not([disabled]), a[href]";

// Tab and Shift+Tab go round a dialog's own controls while it is open.
export function keepFocusInside(box: HTMLElement | null, e: KeyboardEvent) {
  if (e.key !== "Tab" || !box) return;
  const all = Array.from(box.querySelectorAll<HTMLElement>(stops));
  if (!all.length) return;
  const [first, last] = [all[0], all[all.length - 1]];
  if (e.shiftKey ? document.activeElement === first : document.activeElement === last) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  }
}

export function Dialog({ title, onClose, children }: { title: string; onClose: () => void; children: ComponentChildren }) {
  const box = useRef<HTMLDivElement>(null);
  // A dialog is put on the page each time it opens, so this runs on every opening, not once.
  useLayoutEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const first = box.current?.querySelector<HTMLElement>("[data-autofocus]") ?? box.current?.querySelector<HTMLElement>(stops);
    first?.focus();
    return () => { if (opener?.isConnected) opener.focus(); };
  }, []);
  function keydown(e: KeyboardEvent) {
    if (e.key === "Escape") { e.stopPropagation(); return onClose(); }
    keepFocusInside(box.current, e);
  }
  return (
    <div class="dialog" role="dialog" aria-modal="true" aria-label={title} ref={box} onKeyDown={keydown}
      onClick={(e) => e.target === box.current && onClose()}>
      <div class="card">
        <h2>{title}</h2>
        {children}
      </div>
    </div>
  );
}

// A question before something goes: the title names what goes, the text what stays. Every
// delete of the window asks through this (or `useConfirm`), so all of them read and behave alike.
export function Confirm({ title, text, yes, danger = false, onAnswer, children }: {
  title: string; text: string; yes: string; danger?: boolean; onAnswer: (yes: boolean) => void; children?: ComponentChildren;
}) {
  return <AskDialog options={{ title, body: text, confirm: yes, danger }} answer={onAnswer}>{children}</AskDialog>;
}

// A text box that takes the focus whenever it is put on the page. The `autofocus` attribute
// only works for the first box a document shows, so a second Rename opened without the focus.
export function FocusInput(props: JSX.InputHTMLAttributes<HTMLInputElement>) {
  const input = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => { input.current?.focus(); input.current?.select(); }, []);
  return <input {...props} ref={input} />;
}

// A dialog that asks for a few fields: `yes` submits the form, Cancel and Esc close it.
export function FormDialog({ title, yes, disabled = false, onSubmit, onClose, children }: {
  title: string; yes: string; disabled?: boolean; onSubmit: (e: Event) => void; onClose: () => void; children: ComponentChildren;
}) {
  return (
    <Dialog title={title} onClose={onClose}>
      <form onSubmit={onSubmit}>
        {children}
        <div class="actions">
          <button type="submit" class="primary" disabled={disabled}>{yes}</button>
          <button type="button" onClick={onClose}>Cancel</button>
        </div>
      </form>
    </Dialog>
  );
}

export interface ConfirmOptions {
  title: string;
  body?: ComponentChildren;
  confirm: string; // the confirming button's words
  danger?: boolean;
  typed?: string; // a word the user types before the confirming button works
}

function AskDialog({ options, answer, children }: { options: ConfirmOptions; answer: (yes: boolean) => void; children?: ComponentChildren }) {
  const [typed, setTyped] = useState("");
  const ready = !options.typed || typed.trim() === options.typed;
  // Enter or a stray Space on the first control never loses anything: a question before
  // something goes starts on Cancel.
  const startOn = options.typed ? "typed" : options.danger ? "cancel" : "confirm";
  return (
    <Dialog title={options.title} onClose={() => answer(false)}>
      <form onSubmit={(e) => { e.preventDefault(); if (ready) answer(true); }}>
        {options.body && <p>{options.body}</p>}
        {children}
        {options.typed && (
          <label class="block">Type {options.typed} to confirm
            <input data-autofocus aria-label={`Type ${options.typed} to confirm`} value={typed}
              onInput={(e) => setTyped((e.target as HTMLInputElement).value)} />
          </label>
        )}
        <div class="actions">
          <button type="submit" class={options.danger ? "danger" : "primary"} disabled={!ready}
            data-autofocus={startOn === "confirm" ? true : undefined}>{options.confirm}</button>
          <button type="button" data-autofocus={startOn === "cancel" ? true : undefined} onClick={() => answer(false)}>Cancel</button>
        </div>
      </form>
    </Dialog>
  );
}

// `Confirm` as a promise: `ask` resolves true or false, and the element is drawn where the page
// puts it. Every question is a new dialog, so each one takes the focus; a second question
// replaces the first, which counts as a no.
export function useConfirm(): [(options: ConfirmOptions) => Promise<boolean>, ComponentChildren] {
  const [open, setOpen] = useState<{ serial: number; options: ConfirmOptions; resolve: (yes: boolean) => void } | null>(null);
  const serial = useRef(0);
  const ask = (options: ConfirmOptions) =>
    new Promise<boolean>((resolve) => {
      setOpen((shown) => {
        shown?.resolve(false);
        return { serial: ++serial.current, options, resolve };
      });
    });
  const element = open && (
    <AskDialog key={open.serial} options={open.options} answer={(yes) => { setOpen(null); open.resolve(yes); }} />
  );
  return [ask, element];
}
