// What a user reads for a note's stored state: its status, its length, who spoke a line.
import type { Segment } from "../../types";

const statusWords: Record<string, string> = {
  prepared: "Planned",
  recording: "Recording",
  processing: "Writing notes…",
  queued: "Waiting for the cloud",
  failed: "Couldn't write the notes",
  ready: "",
};

// A status this version does not know is shown as it is stored rather than hidden.
export function statusText(status: string): string {
  return statusWords[status] ?? status;
}

// "You" for the microphone; else the speaker's given name; else "Speaker N"; else "Them".
export function speakerLabel(s: Pick<Segment, "stream" | "name" | "speaker">): string {
  if (s.stream === "mic") return "You";
  if (s.name) return s.name;
  if (s.speaker !== null && s.speaker !== undefined) return `Speaker ${s.speaker}`;
  return "Them";
}

// The separated speakers of a note, in order of their numbers, with the name each has now and,
// for one not named yet, the name the speaker pass suggests for it.
export function noteSpeakers(segments: Segment[]): { index: number; name: string | null; suggestion: string | null }[] {
  const found = new Map<number, { name: string | null; suggestion: string | null }>();
  for (const s of segments) {
    if (s.stream === "mic" || s.speaker === null || s.speaker === undefined) continue;
    const index = Number(s.speaker);
    if (!Number.isInteger(index)) continue;
    const seen = found.get(index) ?? { name: null, suggestion: null };
    found.set(index, { name: seen.name || s.name || null, suggestion: seen.suggestion || s.suggestion || null });
  }
  return [...found].sort((a, b) => a[0] - b[0])
    .map(([index, { name, suggestion }]) => ({ index, name, suggestion: name ? null : suggestion }));
}
