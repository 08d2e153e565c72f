// A meeting's projects are set as a whole: read the ones it has, then add or take one, so a
// meeting in several projects keeps the others.
import type { useAction } from "../hooks";

type Run = ReturnType<typeof useAction>["run"];

export async function putInProject(run: Run, noteId: number, projectId: number, on: boolean): Promise<boolean> {
  const current = await run("note_projects", { noteId });
  if (current === undefined) return false;
  const projectIds = on ? [...new Set([...current, projectId])] : current.filter((p) => p !== projectId);
  return (await run("set_note_projects", { noteId, projectIds })) !== undefined;
}
