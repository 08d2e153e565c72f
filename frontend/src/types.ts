// The shapes the commands answer, as far as the pages read them.
export interface ActionItem { text: string; owner?: string; due?: string; at_ms?: number }
export interface NoteSummary {
  id: number;
  title: string;
  type: string | null;
  started_at: string | number;
  duration_s: number;
  status: string;
  summary: string[];
  action_items: ActionItem[];
  speakers: string[];
  planned_at: string | null;
}
export interface Segment {
  id: number;
  stream: string;
  start_ms: number;
  end_ms: number;
  text: string;
  speaker: number | null;
  name: string | null;
  suggestion?: string | null;
}
export interface Section { heading: string; bullets: { text: string; sub: string[] }[] }
export interface NoteOutput {
  title?: string;
  type?: string;
  summary: string[];
  decisions: string[];
  action_items: ActionItem[];
  open_questions: string[];
  highlights: { at_ms: number; text: string }[];
  overview?: string;
  sections?: Section[];
}
export interface Participant { name: string; origin: string; spoke: boolean; me: boolean }
export interface Bookmark { at_ms: number; label?: string | null }
export interface Note extends NoteSummary {
  cleanup_mode?: string | null;
  cleanup_blocked?: string | null;
  segments: Segment[];
  notes: NoteOutput | null;
  thoughts: string | null;
  participants: Participant[];
  bookmarks?: Bookmark[];
}
export interface Todo {
  id: number;
  note_id: number | null;
  note_title: string | null;
  text: string;
  owner: string;
  due_date: string | null;
  due_text: string | null;
  status: string;
  position: number;
  origin: string;
  people: string[];
}
export interface Project { id: number; name: string; brief?: string | null; archived?: boolean; archived_at?: string | null }
export interface TodoSuggestion {
  id: number;
  todo_id: number;
  kind: "done" | "due" | "focus";
  reason: string;
  source_note_id: number | null;
  source_note_title: string | null;
  source_note_started_at: number | null;
  at_ms: number | null;
  created_at: number;
  due_date: string | null;
}
// A metric as the native side sends it ("ab_metric", "take_launch_metrics"): the kind's name and
// its fields, with the recognition back-end and the hardware class among them.
export interface AnalyticsEvent { name: string; props: Record<string, unknown> }
