// Links in the pages' text open outside the app, through the native side, which checks them
// against the schemes it allows; the window itself never navigates away from the app.
import { useState } from "preact/hooks";
import { call, errorText } from "./bridge";
import { failureText } from "./error_words";

// What the native side opens: "https" and "mailto". An "http" link stays plain text, since
// it would only be refused.
const linkPattern = /\b(?:https:\/\/|mailto:)[^\s<>"'`]+/gi;
// Sentence punctuation after a link is not part of it; a closing bracket only when the link
// has no opening one of its own ("(see https://example.com)").
function trimLink(link: string): string {
  let end = link.length;
  for (;;) {
    const last = link[end - 1];
    if (/[.,;:!?'"»”’]/.test(last)) end--;
    else if (last === ")" && !link.slice(0, end - 1).includes("(")) end--;
    else if (last === "]" && !link.slice(0, end - 1).includes("[")) end--;
    else break;
  }
  return link.slice(0, end);
}

export type TextPart = { text: string } | { link: string };

// The text cut into plain runs and links, in their order.
export function linkParts(text: string): TextPart[] {
  const parts: TextPart[] = [];
  let at = 0;
  for (const m of text.matchAll(linkPattern)) {
    const link = trimLink(m[0]);
    if (/^(https:\/\/|mailto:)$/i.test(link)) continue; // a scheme alone
    if (m.index > at) parts.push({ text: text.slice(at, m.index) });
    parts.push({ link });
    at = m.index + link.length;
  }
  if (at < text.length) parts.push({ text: text.slice(at) });
  return parts;
}

export function openLink(url: string): Promise<void> {
  return call("open_url", { url }).then(() => undefined);
}

// Text whose links open in the browser or the mail program.
export function Linked({ text }: { text: string }) {
  const [refused, setRefused] = useState<string | null>(null);
  const parts = linkParts(text);
  if (parts.length === 1 && "text" in parts[0]) return <>{text}</>;
  return (
    <>
      {parts.map((p, i) => "text" in p ? p.text : (
        <a key={i} href={p.link} class="link-out" onClick={(e) => {
          e.preventDefault();
          setRefused(null);
          openLink(p.link).catch((err) => setRefused(failureText(err)));
        }}>{p.link}</a>
      ))}
      {refused && <span class="error inline" role="alert"> {refused}</span>}
    </>
  );
}

// Any other link a page shows (a click, a middle click, or Enter on it) goes the same way, so
// nothing can take the window to another address.
export function keepLinksInside() {
  const outside = (e: MouseEvent) => {
    const a = (e.target as Element | null)?.closest?.("a[href]") as HTMLAnchorElement | null;
    if (!a || a.getAttribute("href")!.startsWith("#")) return;
    if (e.defaultPrevented) return;
    e.preventDefault();
    if (e.type === "click") openLink(a.href).catch((err) => console.warn(`links: ${a.href} was not opened: ${errorText(err)}`));
  };
  document.addEventListener("click", outside);
  document.addEventListener("auxclick", outside);
}
