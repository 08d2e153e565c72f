// A list to choose one thing from by typing: the box filters the choices by their names as the
// user types, the arrow keys move through what is left, Enter takes the one marked (or the first)
// and a click takes any. Only the first few matches are drawn, so a list of thousands stays quick;
// typing more narrows it.
import { useLayoutEffect, useRef, useState } from "preact/hooks";

export interface Choice {
  id: number;
  name: string;
  detail?: string;
}

const shown = 8;

// Every word typed must appear in the name, in any order and case.
export function matching(choices: Choice[], typed: string): Choice[] {
  const words = typed.toLowerCase().split(/\s+/).filter(Boolean);
  return choices.filter((c) => {
    const name = c.name.toLowerCase();
    return words.every((w) => name.includes(w));
  });
}

export function Picker({ label, placeholder, choices, onPick, disabled = false, focus = false }: {
  label: string; placeholder: string; choices: Choice[]; onPick: (c: Choice) => void; disabled?: boolean; focus?: boolean;
}) {
  const [typed, setTyped] = useState("");
  // `focus`: the box takes the focus when it is put on the page (a dialog's picker, drawn once
  // its choices have come).
  const box = useRef<HTMLInputElement>(null);
  useLayoutEffect(() => { if (focus) box.current?.focus(); }, []);
  const [marked, setMarked] = useState(0);
  const found = matching(choices, typed);
  const drawn = found.slice(0, shown);
  const at = Math.min(marked, Math.max(drawn.length - 1, 0));
  const listId = `picker-${label.replace(/\W+/g, "-")}`;
  function pick(c: Choice | undefined) {
    if (!c || disabled) return;
    setTyped("");
    setMarked(0);
    onPick(c);
  }
  function keydown(e: KeyboardEvent) {
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const by = e.key === "ArrowDown" ? 1 : -1;
      setMarked(Math.min(Math.max(at + by, 0), Math.max(drawn.length - 1, 0)));
    } else if (e.key === "Enter") {
      e.preventDefault();
      pick(drawn[at]);
    } else if (e.key === "Escape" && typed) {
      // The first Esc clears what was typed; a dialog around the picker closes on the next.
      e.stopPropagation();
      setTyped("");
    }
  }
  return (
    <div class="picker">
      <input ref={box} type="search" role="combobox" aria-label={label} placeholder={placeholder} value={typed}
        aria-expanded="true" aria-controls={listId} aria-autocomplete="list"
        aria-activedescendant={drawn[at] ? `${listId}-${drawn[at].id}` : undefined}
        onInput={(e) => { setTyped((e.target as HTMLInputElement).value); setMarked(0); }} onKeyDown={keydown} />
      <ul class="picker-list" role="listbox" id={listId} aria-label={label}>
        {drawn.map((c, i) => (
          <li key={c.id} id={`${listId}-${c.id}`} role="option" aria-selected={i === at} class={i === at ? "marked" : ""}
            onMouseDown={(e) => e.preventDefault()} onClick={() => pick(c)}>
            <span class="name">{c.name}</span>{c.detail && <span class="muted"> · {c.detail}</span>}
          </li>
        ))}
      </ul>
      <p class="muted picker-more" aria-live="polite">
        {found.length === 0 ? (typed ? `Nothing matches “${typed.trim()}”.` : "Nothing left to add.")
          : found.length > drawn.length ? `${found.length - drawn.length} more: type to narrow the list.` : ""}
      </p>
    </div>
  );
}
