// A meeting's stored status in the words a user reads ("processing" is "Writing notes…").
const words: Record<string, string> = {
  recording: "Recording",
  prepared: "Planned",
  processing: "Writing notes…",
  queued: "Waiting for the cloud",
  failed: "Couldn't write the notes",
  ready: "Ready",
};

export function statusWords(status: string): string {
  return words[status] ?? status;
}
