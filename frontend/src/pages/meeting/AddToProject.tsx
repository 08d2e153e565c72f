// "Add to project" on a meeting's own page: choose one of the projects the meeting is not in yet;
// the page then says where it went.
import { useState } from "preact/hooks";
import { Dialog } from "../../dialog";
import { useAction, useCommand } from "../../hooks";
import { type Choice, Picker } from "../../picker";
import type { Project } from "../../types";
import { ErrorNote, Loading } from "../../ui";
import { putInProject } from "../project_links";

function ChooseProject({ noteId, onAdded, onClose }: { noteId: number; onAdded: (p: Project) => void; onClose: () => void }) {
  const projects = useCommand("list_projects", { includeArchived: false });
  const current = useCommand("note_projects", { noteId });
  const action = useAction();
  const list = projects.data ?? [];
  const mine = new Set(current.data ?? []);
  const choices: Choice[] = list.filter((p) => !mine.has(p.id)).map((p) => ({ id: p.id, name: p.name, detail: p.brief || undefined }));
  const already = list.filter((p) => mine.has(p.id)).map((p) => p.name);
  async function add(c: Choice) {
    const project = list.find((p) => p.id === c.id);
    if (project && (await putInProject(action.run, noteId, c.id, true))) onAdded(project);
  }
  const error = projects.error ?? current.error;
  return (
    <Dialog title="Add to project" onClose={onClose}>
      {error ? <ErrorNote text={error} /> : !projects.data || !current.data ? <Loading /> : list.length === 0 ? (
        <p class="muted">No projects yet. Create one in <a href="#/projects" onClick={onClose}>Projects</a>.</p>
      ) : (
        <>
          {already.length > 0 && <p class="muted">Already in: {already.join(", ")}</p>}
          <Picker label="Project" placeholder="Type to find a project" choices={choices} disabled={action.busy} onPick={add} focus />
        </>
      )}
      <ErrorNote text={action.error} />
      <div class="actions"><button type="button" onClick={onClose}>Close</button></div>
    </Dialog>
  );
}

export function AddToProject({ noteId, onAdded }: { noteId: number; onAdded: (p: Project | null) => void }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button onClick={() => { onAdded(null); setOpen(true); }}>Add to project</button>
      {open && <ChooseProject noteId={noteId} onClose={() => setOpen(false)} onAdded={(p) => { setOpen(false); onAdded(p); }} />}
    </>
  );
}

// Where the meeting went, with the way there.
export function AddedToProject({ project }: { project: Project | null }) {
  if (!project) return null;
  return <p class="notice" role="status">Added to the project <a href={`#/projects/${project.id}`}>{project.name}</a>.</p>;
}
