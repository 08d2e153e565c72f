// A short stretch of a found text around its first match, cut at word boundaries, with every
// match inside it marked: one way for every group of the search. The native side matches by
// Unicode lower case (the knowledge base by the query's words), so the same is looked for here.
export type Piece = { text: string; match: boolean };

// Characters kept either side of the first match: a few words.
export const AROUND = 60;

// Lower-cased with, for every lower-cased unit, its position in the text: a letter may change
// its length as it is lower-cased. Final and other sigma compare the same.
function lowered(text: string): { low: string; at: number[] } {
  let low = "";
  const at: number[] = [];
  let i = 0;
  for (const ch of text) {
    const l = ch.toLowerCase().replace(/ς/g, "σ");
    for (let k = 0; k < l.length; k++) at.push(i);
    low += l;
    i += ch.length;
  }
  at.push(i);
  return { low, at };
}

const fold = (s: string) => s.toLowerCase().replace(/ς/g, "σ");

// [start, end) in the text of each occurrence of the query, or else of its words (a passage
// found by its words need not hold the whole query); in order, none overlapping.
function matches(text: string, query: string): [number, number][] {
  const { low, at } = lowered(text);
  const find = (terms: string[]) => {
    const found: [number, number][] = [];
    for (const term of terms) {
      for (let from = low.indexOf(term); term && from >= 0; from = low.indexOf(term, from + term.length))
        found.push([at[from], at[from + term.length]]);
    }
    found.sort((a, b) => a[0] - b[0] || b[1] - a[1]);
    return found.filter((m, i) => i === 0 || m[0] >= found[i - 1][1]);
  };
  const whole = find([fold(query.trim())]);
  if (whole.length > 0) return whole;
  return find(fold(query).split(/[^\p{L}\p{N}]+/u).filter((w) => w.length > 1));
}

const isSpace = (c: string | undefined) => c !== undefined && /\s/.test(c);

// The pieces of `text` to show for `query`: at most `around` characters either side of the
// first match, cut where a word ends, "…" where text was left out; the start of the text when
// nothing matches here.
export function snippet(text: string, query: string, around = AROUND): Piece[] {
  const found = matches(text, query);
  const first = found[0] ?? [0, 0];
  let from = Math.max(0, first[0] - around);
  let to = Math.min(text.length, first[1] + (found.length ? around : 2 * around));
  if (from > 0) {
    let cut = from;
    while (cut < first[0] && !isSpace(text[cut - 1])) cut++;
    from = cut;
  }
  if (to < text.length) {
    let cut = to;
    while (cut > first[1] && !isSpace(text[cut])) cut--;
    to = cut;
  }
  const pieces: Piece[] = [];
  const add = (s: string, match: boolean) => {
    const flat = s.replace(/\s+/g, " ");
    if (flat) pieces.push({ text: flat, match });
  };
  if (from > 0) add("…", false);
  let at = from;
  for (const [start, end] of found) {
    if (start < from || end > to) continue;
    add(text.slice(at, start), false);
    add(text.slice(start, end), true);
    at = end;
  }
  add(text.slice(at, to), false);
  if (to < text.length) add("…", false);
  return pieces;
}
