// What the user reads for a native refusal, and what the page offers beside it. A refusal the
// user can act on comes with a kind (the contract's RefusalKind); the page words it by that kind,
// never by its English text, which stays for the log. Any other refusal is shown as it came.
import { errorText } from "./bridge";
import type { RefusalKind } from "./commands";

// What a page can offer beside the words: "sign-in" goes to the sign-in form.
export type FailureAction = "sign-in" | null;
export interface Failure { text: string; kind: RefusalKind | null; action: FailureAction }

const words: Record<RefusalKind, { text: string; action: FailureAction }> = {
  "signed-out": { text: "Sign in to use Tessaly's cloud features.", action: "sign-in" },
  offline: { text: "No internet connection.", action: null },
  "download-host": { text: "Tessaly can't reach its download server, so the voice models aren't ready.", action: null },
  browser: { text: "Tessaly couldn't open your browser.", action: null },
  "mail-program": { text: "Tessaly couldn't open your mail program.", action: null },
  "model-check": { text: "The voice models Tessaly downloaded didn't pass their check, so they aren't used.", action: null },
  "disk-full": { text: "There isn't enough free disk space for the voice models.", action: null },
};

// The kind of a refusal the user can act on ({ kind, message }), or null for any other.
export function errorKind(error: unknown): RefusalKind | null {
  if (!error || typeof error !== "object") return null;
  const kind = (error as Record<string, unknown>).kind;
  return typeof kind === "string" && Object.hasOwn(words, kind) ? kind as RefusalKind : null;
}

// A place may say what signing in is for there ("Sign in to ask about this meeting.").
export type PlaceWords = Partial<Record<RefusalKind, string>>;

export function failureOf(error: unknown, place: PlaceWords = {}): Failure {
  const kind = errorKind(error);
  if (!kind) return { text: errorText(error), kind: null, action: null };
  return { text: place[kind] ?? words[kind].text, kind, action: words[kind].action };
}

// The words alone, for a place that shows text only.
export const failureText = (error: unknown, place?: PlaceWords): string => failureOf(error, place).text;
