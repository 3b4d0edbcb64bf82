// Link tokens inside forum texts: "[[" type ":" id "|" label "]]", with
// "|" game id before "]]" for mods and guides. A text splits into plain parts
// and link parts; a text without tokens is one plain part.

export type ForumLinkType = "thread" | "creation" | "mod" | "guide";

export interface ForumLink {
  type: ForumLinkType;
  id: string;
  label: string;
  gameId: string | null;
}
export type ForumTextPart = { kind: "text"; text: string } | ({ kind: "link" } & ForumLink);

/** A label that cannot break its token: "|" becomes "·", "]" goes, spaces collapse. */
export function cleanLinkLabel(label: string): string {
  return label.replace(/\|/g, "·").replace(/\]/g, "").replace(/\s+/g, " ").trim();
}

export function linkToken(link: ForumLink): string {
  const game = (link.type === "mod" || link.type === "guide") && link.gameId ? `|${link.gameId}` : "";
  return `[[${link.type}:${link.id}|${cleanLinkLabel(link.label)}${game}]]`;
}

const TOKEN = /\[\[(thread|creation|mod|guide):([^|\]\s]+)\|([^|\]]*)(?:\|([^|\]]+))?\]\]/g;

export function splitForumText(text: string): ForumTextPart[] {
  const parts: ForumTextPart[] = [];
  let at = 0;
  for (const m of text.matchAll(TOKEN)) {
    if (m.index > at) parts.push({ kind: "text", text: text.slice(at, m.index) });
    parts.push({
      kind: "link",
      type: m[1] as ForumLinkType,
      id: m[2]!,
      label: m[3]!,
      gameId: m[4] ?? null,
    });
    at = m.index + m[0].length;
  }
  if (at < text.length || parts.length === 0) parts.push({ kind: "text", text: text.slice(at) });
  return parts;
}

/** The text with `token` put in place of the selection, and where the cursor goes. */
export function insertToken(text: string, start: number, end: number, token: string): { text: string; cursor: number } {
  return { text: text.slice(0, start) + token + text.slice(end), cursor: start + token.length };
}

/** The creation's counts after pressing `pressed`: the current one again clears it. */
export function withReaction<C extends { like_count: number; fire_count: number; star_count: number }>(
  creation: C,
  current: string | null,
  pressed: "like" | "fire" | "star",
): { creation: C; reaction: string | null } {
  const key = (r: string) => `${r}_count` as "like_count" | "fire_count" | "star_count";
  const out = { ...creation };
  if (current === "like" || current === "fire" || current === "star")
    out[key(current)] = Math.max(0, out[key(current)] - 1);
  const reaction = current === pressed ? null : pressed;
  if (reaction) out[key(reaction)] += 1;
  return { creation: out, reaction };
}

/** The roadmap's done share, 0 when empty. */
export function roadmapDone(r: { done: unknown[]; in_progress: unknown[]; planned: unknown[] }): number {
  const all = r.done.length + r.in_progress.length + r.planned.length;
  return all === 0 ? 0 : Math.round((r.done.length / all) * 100);
}
