// Projects: the list (create, archive, restore, delete) and one project's own page, with its
// name, brief, meetings and documents. The store answers a project's links as ids; the page
// names them from the meetings list and the knowledge base's documents.
import { useState } from "preact/hooks";
import { useConfirm } from "../dialog";
import { useAction, useCommand, useEvent } from "../hooks";
import type { NoteSummary, Project } from "../types";
import { KnowledgeSearch } from "./Knowledge";
import { putInProject } from "./project_links";
import { type Choice, Picker } from "../picker";
import { Empty, ErrorNote, Loading, Page, formatDate } from "../ui";


export function Projects() {
  const [archived, setArchived] = useState(false);
  const projects = useCommand("list_projects", { includeArchived: archived });
  const [name, setName] = useState("");
  const action = useAction();
  const [ask, dialog] = useConfirm();

  async function create(e: Event) {
    e.preventDefault();
    if (!name.trim()) return;
    if ((await action.run("create_project", { name: name.trim() })) !== undefined) { setName(""); projects.reload(); }
  }
  async function act(cmd: "archive_project" | "restore_project" | "delete_project", id: number) {
    if ((await action.run(cmd, { id })) !== undefined) projects.reload();
  }
  async function remove(p: Project) {
    const yes = await ask({ title: `Delete the project “${p.name}”?`,
      body: "Its meetings and documents stay; they are no longer grouped in it.", confirm: "Delete project", danger: true });
    if (yes) act("delete_project", p.id);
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
            const isArchived = !!p.archived_at;
            return (
              <li key={p.id} class="project">
                <a class="title" href={`#/projects/${p.id}`}>{p.name}</a>
                {p.brief && <span class="muted"> — {p.brief}</span>}
                {isArchived && <span class="badge">Archived</span>}
                <span class="row-actions">
                  {isArchived
                    ? <button onClick={() => act("restore_project", p.id)}>Restore</button>
                    : <button onClick={() => act("archive_project", p.id)}>Archive</button>}
                  <button class="danger" onClick={() => remove(p)}>Delete</button>
                </span>
              </li>
            );
          })}
        </ul>
      )}
      {dialog}
    </Page>
  );
}

export function ProjectPage({ id }: { id: number }) {
  const projects = useCommand("list_projects", { includeArchived: true });
  const linked = useCommand("project_notes", { projectId: id });
  const docs = useCommand("project_documents", { projectId: id });
  const notes = useCommand("list_notes");
  // Documents are named from the knowledge base; without it the ids stand alone.
  const kb = useCommand("kb_list");
  const action = useAction();
  const [renaming, setRenaming] = useState<string | null>(null);
  const [brief, setBrief] = useState<string | null>(null);
  const [added, setAdded] = useState<string | null>(null);
  const [addingDoc, setAddingDoc] = useState("");
  useEvent("note_updated", notes.reload);
  const [ask, dialog] = useConfirm();

  const project = projects.data?.find((p) => p.id === id);
  if (projects.loading && !projects.data) return <Page title="Project"><Loading /></Page>;
  if (projects.error) return <Page title="Project"><ErrorNote text={projects.error} /></Page>;
  if (!project) return <Page title="Project"><Empty>This project no longer exists. <a href="#/projects">All projects</a></Empty></Page>;

  const linkedIds = new Set(linked.data ?? []);
  const byId = new Map((notes.data ?? []).map((n) => [n.id, n]));
  const docName = (docId: number) => (Array.isArray(kb.data) ? kb.data.find((d) => d.id === docId)?.name : undefined) ?? `Document ${docId}`;

  async function rename(e: Event) {
    e.preventDefault();
    if ((await action.run("rename_project", { id, name: renaming ?? "" })) !== undefined) { setRenaming(null); projects.reload(); }
  }
  async function saveBrief(e: Event) {
    e.preventDefault();
    if ((await action.run("set_project_brief", { id, brief: brief ?? "" })) !== undefined) { setBrief(null); projects.reload(); }
  }
  async function link(noteId: number, on: boolean) {
    setAdded(null);
    if (!(await putInProject(action.run, noteId, id, on))) return;
    if (on) setAdded(byId.get(noteId)?.title || "Untitled meeting");
    linked.reload();
  }
  async function addDocument(e: Event) {
    e.preventDefault();
    if (!addingDoc) return;
    if ((await action.run("add_project_document", { projectId: id, docId: Number(addingDoc) })) !== undefined) { setAddingDoc(""); docs.reload(); }
  }
  async function removeDocument(docId: number) {
    const yes = await ask({ title: `Take “${docName(docId)}” out of this project?`, confirm: "Take out", danger: true,
      body: "The document stays in the knowledge base and can be added again." });
    if (yes && (await action.run("remove_project_document", { projectId: id, docId })) !== undefined) docs.reload();
  }
  async function takeOut(noteId: number, title: string) {
    const yes = await ask({ title: `Take “${title}” out of this project?`, confirm: "Take out", danger: true,
      body: "The meeting stays in your meetings and can be added again." });
    if (yes) await link(noteId, false);
  }

  // Newest first, as the meetings list has them; a planned meeting by when it was made.
  const newest = [...(notes.data ?? [])].sort((a, b) => b.started_at - a.started_at);
  const inProject = newest.filter((n) => linkedIds.has(n.id));
  // Ids the store links that the meetings list does not hold (yet) stay at the end.
  const unknown = [...linkedIds].filter((noteId) => !byId.has(noteId));
  const others: Choice[] = newest.filter((n) => !linkedIds.has(n.id))
    .map((n) => ({ id: n.id, name: n.title || "Untitled meeting", detail: formatDate(n.started_at) }));
  // Documents of Knowledge that are imported and not in the project yet.
  const docIds = new Set(docs.data ?? []);
  const imported = (Array.isArray(kb.data) ? kb.data : []).filter((d) => d.status === "ready");
  const addable = imported.filter((d) => !docIds.has(d.id));
  return (
    <Page title={project.name} actions={<>
      <a href="#/projects">All projects</a>
      <button onClick={() => setRenaming(project.name)}>Rename</button>
    </>}>
      <ErrorNote text={action.error} />
      {renaming !== null && (
        <form class="inline" onSubmit={rename} aria-label="Rename project">
          <input aria-label="Project name" value={renaming} ref={(el) => el?.focus()}
            onInput={(e) => setRenaming((e.target as HTMLInputElement).value)}
            onKeyDown={(e) => e.key === "Escape" && setRenaming(null)} />
          <button type="submit" class="primary">Save</button>
          <button type="button" onClick={() => setRenaming(null)}>Cancel</button>
        </form>
      )}
      <section aria-label="Brief">
        <h2>Brief</h2>
        {brief === null ? (
          <p>{project.brief || <span class="muted">No brief. A brief tells the notes what this project is about.</span>}{" "}
            <button onClick={() => setBrief(project.brief ?? "")}>Edit brief</button></p>
        ) : (
          <form onSubmit={saveBrief}>
            <textarea aria-label="Project brief" rows={3} value={brief} onInput={(e) => setBrief((e.target as HTMLTextAreaElement).value)} />
            <div class="actions">
              <button type="submit" class="primary">Save brief</button>
              <button type="button" onClick={() => setBrief(null)}>Cancel</button>
            </div>
          </form>
        )}
      </section>
      <section aria-label="Search this project">
        <h2>Search</h2>
        <KnowledgeSearch projectId={id} label="Search this project" placeholder="Search this project's documents and meetings" />
      </section>
      <section aria-label="Project meetings">
        <h2>Meetings</h2>
        {linked.error ? <ErrorNote text={linked.error} /> : (
          <ul class="list">
            {linkedIds.size === 0 && <Empty>No meetings in this project yet.</Empty>}
            {[...inProject.map((n) => n.id), ...unknown].map((noteId) => {
              const n = byId.get(noteId);
              return (
                <li key={noteId}>
                  <a href={`#/meeting/${noteId}`}>{n?.title || "Untitled meeting"}</a>
                  {n && <span class="muted">{formatDate(n.started_at)}</span>}
                  <span class="row-actions"><button onClick={() => takeOut(noteId, n?.title || "Untitled meeting")} aria-label={`Take out: ${n?.title ?? noteId}`}>Take out</button></span>
                </li>
              );
            })}
          </ul>
        )}
        {added && <p class="notice" role="status">Added “{added}” to this project.</p>}
        {notes.data && (
          <div class="add-meeting">
            <h3>Add a meeting</h3>
            <Picker label="Meeting to add" placeholder="Type to find a meeting by its title" choices={others}
              disabled={action.busy} onPick={(c) => link(c.id, true)} />
          </div>
        )}
      </section>
      <section aria-label="Project documents">
        <h2>Documents</h2>
        {docs.error ? <ErrorNote text={docs.error} /> : (
          <ul class="list">
            {(docs.data ?? []).length === 0 && <Empty>No documents in this project.</Empty>}
            {(docs.data ?? []).map((docId) => (
              <li key={docId}><span class="title">{docName(docId)}</span>
                <span class="row-actions"><button onClick={() => removeDocument(docId)} aria-label={`Remove ${docName(docId)}`}>Remove</button></span></li>
            ))}
          </ul>
        )}
        {addable.length > 0 ? (
          <form class="inline" onSubmit={addDocument}>
            <select aria-label="Document to add" value={addingDoc} onChange={(e) => setAddingDoc((e.target as HTMLSelectElement).value)}>
              <option value="">Choose a document…</option>
              {addable.map((d) => <option key={d.id} value={String(d.id)}>{d.name}</option>)}
            </select>
            <button type="submit" disabled={!addingDoc}>Add document</button>
          </form>
        ) : !kb.loading && imported.length === 0 && <p class="muted">Documents imported in <a href="#/knowledge">Knowledge</a> can be added here.</p>}
      </section>
      {dialog}
    </Page>
  );
}
