import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";

// A long list drawn only where the window shows it: every row has the same height (`ROW_PITCH`,
// from one row's top to the next, with the stylesheet's `.windowed` keeping to it), so a row's
// place follows from its index and thousands of rows cost what a screenful does. The page
// itself scrolls; the rows in view follow from the list's place in the window. Each row tells
// assistive technology its place in the whole list, the row holding the focus stays drawn
// wherever the list scrolls, and the arrow keys, Home and End move the focus from row to row.
export const ROW_PITCH = 92;
const EXTRA_ROWS = 6;
const FIRST_ROWS = 24;

type Range = { first: number; end: number };

function rowsInView(list: HTMLElement, count: number): Range {
  const top = list.getBoundingClientRect().top;
  const first = Math.max(0, Math.floor(-top / ROW_PITCH) - EXTRA_ROWS);
  const end = Math.min(count, Math.ceil((window.innerHeight - top) / ROW_PITCH) + EXTRA_ROWS);
  return { first: Math.min(first, end), end };
}

const keyTarget = (key: string, at: number, count: number, page: number): number | null => {
  switch (key) {
    case "ArrowDown": return Math.min(count - 1, at + 1);
    case "ArrowUp": return Math.max(0, at - 1);
    case "PageDown": return Math.min(count - 1, at + page);
    case "PageUp": return Math.max(0, at - page);
    case "Home": return 0;
    case "End": return count - 1;
    default: return null;
  }
};

export function WindowedList<T extends { id: number }>({ items, label, listClass, rowClass, row }: {
  items: T[];
  label: string;
  listClass: string;
  rowClass: string;
  row: (item: T) => ComponentChildren;
}) {
  const list = useRef<HTMLUListElement>(null);
  const [range, setRange] = useState<Range>({ first: 0, end: Math.min(items.length, FIRST_ROWS) });
  const [focused, setFocused] = useState<number | null>(null);
  const moveTo = useRef<number | null>(null);

  useLayoutEffect(() => {
    const update = () => {
      if (!list.current) return;
      const next = rowsInView(list.current, items.length);
      setRange((last) => (last.first === next.first && last.end === next.end ? last : next));
    };
    update();
    // Captured, so a scroll of whichever box holds the page is seen.
    document.addEventListener("scroll", update, { capture: true, passive: true });
    window.addEventListener("resize", update);
    return () => {
      document.removeEventListener("scroll", update, { capture: true });
      window.removeEventListener("resize", update);
    };
  }, [items.length]);

  useEffect(() => {
    const at = moveTo.current;
    if (at === null) return;
    moveTo.current = null;
    list.current?.querySelector<HTMLElement>(`li[data-index="${at}"] a`)?.focus();
  });

  const indexOf = (e: Event) => {
    const li = (e.target as HTMLElement).closest("li[data-index]");
    return li ? Number(li.getAttribute("data-index")) : null;
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const at = indexOf(e);
    if (at === null) return;
    const target = keyTarget(e.key, at, items.length, Math.max(1, Math.floor(window.innerHeight / ROW_PITCH)));
    if (target === null || target === at) return;
    e.preventDefault();
    moveTo.current = target;
    setFocused(target);
  };

  const shown: number[] = [];
  if (focused !== null && focused < range.first && focused < items.length) shown.push(focused);
  for (let i = range.first; i < range.end; i++) shown.push(i);
  if (focused !== null && focused >= range.end && focused < items.length) shown.push(focused);

  return (
    <ul ref={list} role="list" class={`list windowed ${listClass}`} aria-label={label} style={{ height: `${items.length * ROW_PITCH}px` }}
      onKeyDown={onKeyDown} onFocusIn={(e) => setFocused(indexOf(e))}>
      {shown.map((i) => (
        <li key={items[i].id} class={rowClass} data-index={i} aria-setsize={items.length} aria-posinset={i + 1}
          style={{ top: `${i * ROW_PITCH}px` }}>
          {row(items[i])}
        </li>
      ))}
    </ul>
  );
}
