// The type of a news post: the one the backend gave, read loosely, or one
// inferred from the title and the excerpt.
export type NewsType = "update" | "release" | "event" | "community";

const INFERRED: [NewsType, string[]][] = [
  [
    "update",
    ["patch", "update", "hotfix", "fix", "maj", "mise[- ]?à[- ]?jour", "balance", "équilibrage", "nerf", "buff"],
  ],
  [
    "release",
    ["release", "launch", "out now", "disponible", "sortie", "drop", "new pack", "nouveau pack", "now available"],
  ],
  [
    "event",
    [
      "event",
      "événement",
      "evenement",
      "tournament",
      "tournoi",
      "season",
      "saison",
      "operation",
      "opération",
      "blackout",
    ],
  ],
  ["community", ["community", "communauté", "communaute", "fan", "creator", "streamer", "amateur", "circuit"]],
];

const wordRe = (w: string) => new RegExp(`(?<![\\p{L}\\p{N}_])${w}(?![\\p{L}\\p{N}_])`, "iu");
const PATTERNS: [NewsType, RegExp[]][] = INFERRED.map(([t, words]) => [t, words.map(wordRe)]);

export function classifyNewsType(given: string | null | undefined, title: string, excerpt: string): NewsType {
  const t = (given ?? "").trim().toLowerCase();
  if (t.startsWith("upd") || t === "patch" || t === "hotfix") return "update";
  if (t.startsWith("rel") || t === "launch" || t === "drop") return "release";
  if (t.startsWith("ev")) return "event";
  if (t.startsWith("com") || t === "fan") return "community";
  const text = `${title} ${excerpt}`;
  for (const [type, patterns] of PATTERNS) if (patterns.some((p) => p.test(text))) return type;
  return "community";
}
