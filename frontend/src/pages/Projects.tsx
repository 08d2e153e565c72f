import { useState } from "preact/hooks";
import { useAction, useCommand } from "../hooks";
import type { Project } from "../types";
import { Empty, ErrorNote, Loading, Page } from "../ui";

export function Projects() {
  const [archived, setArchived] = useState(false);
  const projects = useCommand("list_projects", { includeArchived: archived });
  const [name, setName] = useState("");
  const action = useAction();

  async function create(e: Event) {
    e.preventDefault();
    if (!name.trim()) return;
    if ((await action.run("create_project", { name: name.trim() })) !== undefined) { setName(""); projects.reload(); }
  }
  async function act(cmd: "archive_project" | "restore_project" | "delete_project", id: number) {
    if ((await action.run(cmd, { id })) !== undefined) projects.reload();
  }

  return (
    <Page title="Projects" actions={
      <label class="check"><input type="checkbox" checked={archived} onChange={() => setArchived(!archived)} /> Show archived</label>}>
      <form class="inline" onSubmit={create}>
        <input aria-label="New project name" placeholder="New project" value={name} onInput={(e) => setName((e.target as HTMLInputElement).value)} />
        <button type="submit" class="primary">Create</button>
      </form>
      <ErrorNote text={action.error} />
      {projects.loading && !projects.data ? <Loading /> : projects.error ? <ErrorNote text={projects.error} /> : (
        <ul class="list" aria-label="Projects">
          {(projects.data ?? []).length === 0 && <Empty>No projects. Group meetings and documents into a project.</Empty>}
          {(projects.data ?? []).map((p) => {
            const isArchived = p.archived || !!p.archived_at;
            return (
              <li key={p.id} class="project">
                <span class="title">{p.name}</span>
                {p.brief && <span class="muted"> — {p.brief}</span>}
                <span class="row-actions">
                  {isArchived
                    ? <button onClick={() => act("restore_project", p.id)}>Restore</button>
                    : <button onClick={() => act("archive_project", p.id)}>Archive</button>}
                  <button class="danger" onClick={() => confirm(`Delete the project “${p.name}”?`) && act("delete_project", p.id)}>Delete</button>
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </Page>
  );
}
