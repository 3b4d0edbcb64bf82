// The guide block format as the editor writes it: block kinds with their labels,
// groups and search words, new and converted blocks, section ids, the slash
// menu's query and ranking, publishing readiness, video links and key combos.
import type { Guide, GuideBlock, GuideSection, UpdateGuideInput } from "@/ipc/types";
import { isGuideVideoId, type GuideVideoProvider } from "@/format/guide-video";
import { guideVideoLinkHosts } from "@/format/media";

export type BlockGroup = "Write" | "Highlight" | "Show" | "Track";

export interface BlockKind {
  t: string;
  label: string;
  group: BlockGroup;
  aliases: readonly string[];
}

/** Every kind the menu offers, in menu order; "figure" is read but never offered. */
export const BLOCK_KINDS: readonly BlockKind[] = [
  { t: "p", label: "Paragraph", group: "Write", aliases: ["text", "para", "body"] },
  { t: "h3", label: "Heading", group: "Write", aliases: ["h", "h3", "title", "subhead"] },
  { t: "steps", label: "Numbered steps", group: "Write", aliases: ["ol", "numbered", "order", "how"] },
  { t: "list", label: "Bullet list", group: "Write", aliases: ["ul", "bullet", "points"] },
  { t: "tip", label: "Tip", group: "Highlight", aliases: ["callout", "advice", "trick"] },
  { t: "warn", label: "Warning", group: "Highlight", aliases: ["!", "caution", "danger", "careful"] },
  { t: "info", label: "Good to know", group: "Highlight", aliases: ["note", "context", "aside"] },
  { t: "key", label: "Key points", group: "Highlight", aliases: ["summary", "tldr", "recap"] },
  { t: "spoiler", label: "Spoiler", group: "Highlight", aliases: ["hide", "secret", "reveal", "story"] },
  {
    t: "gallery",
    label: "Screenshots",
    group: "Show",
    aliases: ["img", "image", "photo", "screenshot", "picture", "gallery"],
  },
  { t: "video", label: "Video", group: "Show", aliases: ["yt", "youtube", "twitch", "clip", "embed"] },
  { t: "table", label: "Table", group: "Show", aliases: ["grid", "stats", "compare", "columns"] },
  {
    t: "keys",
    label: "Keybinds",
    group: "Track",
    aliases: ["kbd", "kb", "keybind", "controls", "bindings", "hotkey"],
  },
  { t: "checklist", label: "Checklist", group: "Track", aliases: ["todo", "check", "collectibles", "tick"] },
];
export const BLOCK_GROUPS: readonly BlockGroup[] = ["Write", "Highlight", "Show", "Track"];
export const CALLOUTS = ["tip", "warn", "info", "key", "spoiler"] as const;
export const CALLOUT_TITLES: Record<string, string> = {
  tip: "Tip",
  warn: "Warning",
  info: "Good to know",
  key: "Key points",
  spoiler: "Spoiler",
};

/** Display value → the value the backend stores. */
export const GUIDE_CATEGORIES: Record<string, string> = {
  "Tips & tricks": "TipsTricks",
  "Builds & gear": "BuildsGear",
  Walkthrough: "Walkthrough",
  "Maps & collectibles": "MapsCollectibles",
  Speedrun: "Speedrun",
  "Achievements & trophies": "Achievements",
};
export const GUIDE_DIFFICULTIES = ["Easy", "Medium", "Hard", "Expert"] as const;
export const UNTITLED_GUIDE = "Untitled guide";
export const SUMMARY_MIN = 40;
export const IMAGE_LIMIT = 4 * 1024 * 1024;
export const GALLERY_LIMIT = 12;
export const BINDS_LIMIT = 40;

/** A deep copy of plain data; works on reactive state, which structured cloning refuses. */
export const deepCopy = <T>(value: T): T => JSON.parse(JSON.stringify(value)) as T;

/** The stored value (or a display value) → the category as the page names it. */
export const categoryLabel = (value: string): string =>
  Object.entries(GUIDE_CATEGORIES).find(([k, v]) => v === value || k === value)?.[0] ?? value;

export const categoryValue = (display: string): string =>
  GUIDE_CATEGORIES[display] ?? (Object.values(GUIDE_CATEGORIES).includes(display) ? display : "TipsTricks");

/** A block as the editor holds it: the record plus a local uid never sent. */
export type EditorBlock = GuideBlock & { uid: string };
export type EditorSection = Omit<GuideSection, "blocks"> & { blocks: EditorBlock[] };
export type EditorGuide = Omit<Guide, "sections"> & { sections: EditorSection[] };

let uidCounter = 0;
export const nextUid = (): string => `b${++uidCounter}`;

/** The fields each kind holds besides its tag. */
const FIELDS: Record<string, readonly string[]> = {
  p: ["text"],
  h3: ["text"],
  steps: ["items"],
  list: ["items"],
  tip: ["title", "text", "items"],
  warn: ["title", "text", "items"],
  info: ["title", "text", "items"],
  key: ["title", "text", "items"],
  spoiler: ["title", "text", "items"],
  gallery: ["images", "caption"],
  video: ["provider", "videoId", "caption"],
  table: ["head", "rows"],
  keys: ["title", "binds"],
  checklist: ["title", "items"],
  figure: ["seed", "caption"],
};

/** The fields a new block of `t` starts with. */
export function blockDefaults(t: string): GuideBlock {
  switch (t) {
    case "table":
      return { t, head: ["", ""], rows: [["", ""]] };
    case "steps":
    case "list":
    case "checklist":
      return { t, items: [""] };
    case "gallery":
      return { t, images: [] };
    case "figure":
      return { t, seed: "" };
    case "video":
      return { t, provider: "youtube", videoId: "" };
    case "keys":
      return { t, binds: [{ keys: [""], action: "" }] };
    default:
      return { t, text: "" };
  }
}

export const newBlock = (t: string): EditorBlock => ({ ...blockDefaults(t), uid: nextUid() });

/** The block turned into `t`: shared fields kept, the others the new kind's defaults, the uid kept. */
export function convertBlock(block: EditorBlock, t: string): EditorBlock {
  const old = block as unknown as Record<string, unknown>;
  const out: Record<string, unknown> = { ...blockDefaults(t), uid: block.uid };
  for (const field of FIELDS[t] ?? FIELDS.p!)
    if (old[field] !== undefined && old[field] !== null) out[field] = deepCopy(old[field]);
  return out as unknown as EditorBlock;
}

/** A section id from its title, unique within `used`. */
export function sectionId(title: string, used: Iterable<string>): string {
  let slug = title
    .toLowerCase()
    .normalize("NFD")
    .replace(/\p{M}/gu, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "")
    .slice(0, 64);
  if (!/^[a-z0-9]/.test(slug)) slug = "section";
  const taken = new Set(used);
  if (!taken.has(slug)) return slug;
  for (let n = 2; ; n++) if (!taken.has(`${slug}-${n}`)) return `${slug}-${n}`;
}

/** The slash command being typed before `cursor`: where its "/" is and the query after it. */
export function slashQuery(text: string, cursor: number): { start: number; query: string } | null {
  const before = text.slice(0, cursor);
  const start = before.lastIndexOf("/");
  if (start < 0) return null;
  if (start > 0 && !/\s/.test(before[start - 1]!)) return null;
  const query = before.slice(start + 1);
  if (/\s/.test(query)) return null;
  return { start, query };
}

/** The kinds matching `query`, best first; an empty query lists all in menu order. */
export function rankBlockKinds(query: string): BlockKind[] {
  const q = query.trim().toLowerCase();
  if (q === "") return [...BLOCK_KINDS];
  const rank = (k: BlockKind): number => {
    const label = k.label.toLowerCase();
    if (k.t === q) return 0;
    if (k.aliases.includes(q)) return 1;
    if (label.startsWith(q)) return 2;
    if (k.t.startsWith(q)) return 3;
    if (k.aliases.some((a) => a.startsWith(q))) return 4;
    if (label.includes(q)) return 5;
    return -1;
  };
  return BLOCK_KINDS.map((k, i) => ({ k, i, r: rank(k) }))
    .filter((x) => x.r >= 0)
    .sort((a, b) => a.r - b.r || a.i - b.i)
    .map((x) => x.k);
}

const filled = (s: string | null | undefined) => typeof s === "string" && s.trim() !== "";

/** Whether a block holds anything a reader would see. */
export function hasContent(b: GuideBlock): boolean {
  return (
    filled(b.text) ||
    filled(b.title) ||
    filled(b.videoId) ||
    filled(b.seed) ||
    (b.items ?? []).some(filled) ||
    (b.head ?? []).some(filled) ||
    (b.rows ?? []).some((r) => r.some(filled)) ||
    (b.images ?? []).length > 0 ||
    (b.binds ?? []).some((k) => filled(k.action))
  );
}

export interface ReadinessItem {
  key: "guide" | "title" | "summary" | "section" | "content";
  label: string;
  done: boolean;
}

/** What publishing waits for; an open guide always lists all four items. */
export function readiness(draft: Pick<Guide, "title" | "summary"> & { sections: GuideSection[] }): ReadinessItem[];
export function readiness(draft: null): ReadinessItem[];
export function readiness(
  draft: (Pick<Guide, "title" | "summary"> & { sections: GuideSection[] }) | null,
): ReadinessItem[] {
  if (!draft) return [{ key: "guide", label: "Open a guide first", done: false }];
  const title = draft.title.trim();
  return [
    {
      key: "title",
      label: "A title that says what the guide covers",
      done: title.length >= 3 && title !== UNTITLED_GUIDE,
    },
    {
      key: "summary",
      label: `A summary of at least ${SUMMARY_MIN} characters`,
      done: draft.summary.trim().length >= SUMMARY_MIN,
    },
    { key: "section", label: "At least one section", done: draft.sections.length > 0 },
    {
      key: "content",
      label: "At least one block with real content",
      done: draft.sections.some((s) => s.blocks.some(hasContent)),
    },
  ];
}

/** The sections as sent: the local uids left out. */
export function plainSections(sections: readonly EditorSection[]): GuideSection[] {
  return sections.map((s) => ({
    id: s.id,
    title: s.title,
    blocks: s.blocks.map(({ uid: _uid, ...b }) => deepCopy(b)),
  }));
}

/** What `update_guide` is sent for the draft. */
export function savePayload(draft: EditorGuide): UpdateGuideInput {
  const input: UpdateGuideInput = {
    title: draft.title,
    category: categoryValue(draft.category),
    difficulty: draft.difficulty,
    summary: draft.summary,
    version_label: draft.writingVersion ?? "",
    sections: plainSections(draft.sections),
  };
  if (/^https?:\/\//i.test(draft.cover)) input.cover_image = draft.cover;
  return input;
}

/** The server's record with a uid on every block. */
export function editorCopy(guide: Guide): EditorGuide {
  const copy = deepCopy(guide);
  return {
    ...copy,
    sections: (copy.sections ?? []).map((s) => ({
      ...s,
      blocks: s.blocks.map((b) => ({ ...b, uid: nextUid() })),
    })),
  };
}

export type VideoInput =
  { kind: "clear" } | { kind: "video"; provider: GuideVideoProvider; videoId: string } | { kind: "unknown" };

/** A pasted link or a bare id read as a video: a bare id keeps `current`. */
export function readVideoInput(raw: string, current: string | null | undefined): VideoInput {
  const text = raw.trim();
  if (text === "") return { kind: "clear" };
  const provider = (["youtube", "twitch_video", "twitch_clip"] as const).find((p) => p === current) ?? "youtube";
  if (isGuideVideoId(text)) return { kind: "video", provider, videoId: text };
  let url: URL;
  try {
    url = new URL(/^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : `https://${text}`);
  } catch {
    return { kind: "unknown" };
  }
  const host = url.hostname.toLowerCase().replace(/^(www|m)\./, "");
  const segments = url.pathname.split("/").filter((s) => s !== "");
  const after = (name: string) => {
    const i = segments.indexOf(name);
    return i >= 0 ? segments[i + 1] : undefined;
  };
  const found = (p: GuideVideoProvider, id: string | null | undefined): VideoInput =>
    isGuideVideoId(id) ? { kind: "video", provider: p, videoId: id } : { kind: "unknown" };
  const h = guideVideoLinkHosts;
  if (host === h.sharingShort) return found("youtube", segments[0]);
  if (host === h.sharing || host === h.sharingPrivate)
    return found("youtube", url.searchParams.get("v") ?? after("embed") ?? after("shorts") ?? after("live"));
  if (host === h.liveClips) return found("twitch_clip", segments[0]);
  if (host === h.live) {
    if (segments.includes("clip")) return found("twitch_clip", after("clip"));
    if (segments.includes("videos")) return found("twitch_video", after("videos"));
  }
  return { kind: "unknown" };
}

const KEY_NAMES: Record<string, string> = {
  " ": "Space",
  ArrowUp: "↑",
  ArrowDown: "↓",
  ArrowLeft: "←",
  ArrowRight: "→",
  Escape: "Esc",
  Control: "Ctrl",
  Meta: "Cmd",
};
const MODIFIERS = new Set(["Control", "Alt", "Shift", "Meta", "AltGraph", "OS"]);

/** The key combination a key press records, or null when it records nothing. */
export function keyCombo(
  e: Pick<KeyboardEvent, "key" | "ctrlKey" | "altKey" | "shiftKey" | "metaKey">,
): string[] | null {
  if (MODIFIERS.has(e.key) || e.key === "Tab" || e.key === "Escape") return null;
  const held = [e.ctrlKey && "Ctrl", e.altKey && "Alt", e.shiftKey && "Shift", e.metaKey && "Cmd"].filter(
    (x): x is string => typeof x === "string",
  );
  if (e.key === "Backspace" && held.length === 0) return null;
  const key = KEY_NAMES[e.key] ?? (e.key.length === 1 ? e.key.toUpperCase() : e.key);
  return [...held, key].slice(0, 4);
}

/** The table with every row padded to the widest of head and rows. */
export function padTable(head: string[], rows: string[][]): { head: string[]; rows: string[][] } {
  const width = Math.max(1, head.length, ...rows.map((r) => r.length));
  const pad = (r: string[]) => [...r, ...Array<string>(width - r.length).fill("")];
  return { head: pad(head), rows: (rows.length ? rows : [[]]).map(pad) };
}

/** Reading minutes shown in the inspector: about 200 words a minute, at least one. */
export function readingMinutes(sections: readonly GuideSection[]): number {
  let words = 0;
  const count = (s: string | null | undefined) => (words += (s ?? "").split(/\s+/).filter(Boolean).length);
  for (const s of sections)
    for (const b of s.blocks) {
      count(b.text);
      count(b.title);
      (b.items ?? []).forEach(count);
    }
  return Math.max(1, Math.round(words / 200));
}

/** How far to scroll in one frame while something is dragged at height `y`
 *  of a pane running from `top` to `bottom`: within `zone` pixels of an edge,
 *  towards that edge, by up to `most` pixels in proportion to the depth into
 *  the zone; elsewhere not at all. */
export function dragScrollStep(y: number, top: number, bottom: number, zone = 84, most = 20): number {
  const depth = (d: number) => Math.min(1, Math.max(0, d / zone)) * most;
  if (y < top + zone) return -depth(top + zone - y);
  if (y > bottom - zone) return depth(y - (bottom - zone));
  return 0;
}
