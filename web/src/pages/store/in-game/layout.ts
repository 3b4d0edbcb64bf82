import type { InGameLayout, InGameStoreCatalog } from "@/ipc/types";

// The in-game store's grid: 3 columns of square cells holding six block
// kinds. The catalogue's layout places blocks (clamped to each kind's
// limits, missing ones appended, overlaps pushed down), or, in its older
// form, orders them with spans that flow left to right.

export const COLUMNS = 3;
export const GAP_PX = 48;
/** The cell size before the container was measured. */
export const FIRST_CELL_PX = 280;
const MAX_MOVES = 64;

export const BLOCK_KINDS = ["pass", "itemstore", "featured", "currency", "subscription", "membership"] as const;
export type BlockKind = (typeof BLOCK_KINDS)[number];

export interface Block {
  id: BlockKind;
  x: number;
  y: number;
  w: number;
  h: number;
}

interface Limits {
  w: [number, number];
  h: [number, number];
}
const LIMITS: Record<BlockKind, Limits> = {
  currency: { w: [1, 1], h: [1, 2] },
  itemstore: { w: [2, 3], h: [1, 2] },
  featured: { w: [2, 3], h: [1, 2] },
  pass: { w: [2, 3], h: [1, 2] },
  subscription: { w: [1, 1], h: [1, 1] },
  membership: { w: [3, 3], h: [1.5, 1.5] },
};

export const DEFAULT_LAYOUT: readonly Block[] = [
  { id: "pass", x: 0, y: 0, w: 3, h: 2 },
  { id: "itemstore", x: 0, y: 2, w: 2, h: 1 },
  { id: "currency", x: 2, y: 2, w: 1, h: 2 },
  { id: "featured", x: 0, y: 3, w: 2, h: 1 },
  { id: "subscription", x: 2, y: 4, w: 1, h: 1 },
  { id: "membership", x: 0, y: 5, w: 3, h: 1.5 },
];

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const isKind = (id: string): id is BlockKind => (BLOCK_KINDS as readonly string[]).includes(id);
const finite = (v: number, fallback: number) => (Number.isFinite(v) ? v : fallback);

/** The blocks the catalogue has content for, in identity order. */
export function presentBlocks(c: InGameStoreCatalog): BlockKind[] {
  const has: Record<BlockKind, boolean> = {
    pass: c.pass != null,
    itemstore: c.items.length > 0 || c.categories.length > 0,
    featured: c.featured != null,
    currency: c.soft_currency.name.trim() !== "" || c.packs.length > 0,
    subscription: c.tiers.length > 0,
    membership: c.tiers.length > 0,
  };
  return BLOCK_KINDS.filter((k) => has[k]);
}

/** A block held to its kind's limits and the grid. */
export function clampBlock(id: BlockKind, x: number, y: number, w: number, h: number): Block {
  const lim = LIMITS[id];
  const width = clamp(Math.round(finite(w, lim.w[0])), lim.w[0], lim.w[1]);
  const height = id === "membership" ? 1.5 : clamp(Math.round(finite(h, lim.h[0])), lim.h[0], lim.h[1]);
  return {
    id,
    x: clamp(Math.round(finite(x, 0)), 0, COLUMNS - width),
    y: Math.max(0, finite(y, 0)),
    w: width,
    h: height,
  };
}

const overlaps = (a: Block, b: Block) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
const bottom = (blocks: Block[]) => blocks.reduce((m, b) => Math.max(m, b.y + b.h), 0);

/** Blocks sorted by row, column and id, each moved down below the blocks
 *  placed before it that it overlaps. */
export function resolveOverlaps(blocks: Block[]): Block[] {
  const sorted = [...blocks].sort((a, b) => a.y - b.y || a.x - b.x || a.id.localeCompare(b.id));
  const placed: Block[] = [];
  for (const original of sorted) {
    const block = { ...original };
    for (let moves = 0; moves < MAX_MOVES; moves++) {
      const hit = placed.filter((p) => overlaps(block, p));
      if (hit.length === 0) break;
      block.y = bottom(hit);
    }
    placed.push(block);
  }
  return placed;
}

/** The older form: the order of the blocks with their spans, flowing left
 *  to right and wrapping when a row would pass 3 columns. */
function legacyFlow(layout: InGameLayout, present: BlockKind[]): Block[] {
  const named = (layout.order ?? []).filter(isKind).filter((k) => present.includes(k));
  const order = [...new Set([...named, ...present])];
  const out: Block[] = [];
  let x = 0;
  let y = 0;
  let rowHeight = 0;
  for (const id of order) {
    const span = id === "subscription" ? null : layout[id];
    const fallback = DEFAULT_LAYOUT.find((b) => b.id === id)!;
    const b = clampBlock(id, 0, 0, span?.cols ?? fallback.w, span?.rows ?? fallback.h);
    if (x + b.w > COLUMNS) {
      y += rowHeight;
      x = 0;
      rowHeight = 0;
    }
    out.push({ ...b, x, y });
    x += b.w;
    rowHeight = Math.max(rowHeight, b.h);
  }
  return out;
}

/** Where each present block goes. */
export function placeBlocks(c: InGameStoreCatalog): Block[] {
  const present = presentBlocks(c);
  const layout = c.layout ?? null;
  const placed = layout?.items ?? [];
  if (placed.length === 0) {
    if (layout && ((layout.order?.length ?? 0) > 0 || BLOCK_KINDS.some((k) => k !== "subscription" && layout[k])))
      return legacyFlow(layout, present);
    return resolveOverlaps(DEFAULT_LAYOUT.filter((b) => present.includes(b.id)).map((b) => ({ ...b })));
  }
  const blocks: Block[] = [];
  for (const item of placed) {
    if (!isKind(item.id) || !present.includes(item.id) || blocks.some((b) => b.id === item.id)) continue;
    blocks.push(clampBlock(item.id, item.x, item.y, item.w, item.h));
  }
  for (const id of present) {
    if (blocks.some((b) => b.id === id)) continue;
    const d = DEFAULT_LAYOUT.find((b) => b.id === id)!;
    blocks.push({ ...d, x: 0, y: bottom(blocks) });
  }
  return resolveOverlaps(blocks);
}

/** The side of a square cell for a container of that width. */
export const cellSize = (width: number | null) =>
  width === null ? FIRST_CELL_PX : Math.max(1, (width - GAP_PX * 4) / COLUMNS);

/** A block's box in pixels inside the grid's padding. */
export function blockBox(b: Block, cell: number): { left: number; top: number; width: number; height: number } {
  return {
    left: GAP_PX + b.x * (cell + GAP_PX),
    top: GAP_PX + b.y * (cell + GAP_PX),
    width: b.w * cell + (b.w - 1) * GAP_PX,
    height: b.h * cell + (b.h - 1) * GAP_PX,
  };
}

export const gridHeight = (blocks: Block[], cell: number) =>
  GAP_PX * 2 + bottom(blocks) * (cell + GAP_PX) - (blocks.length > 0 ? GAP_PX : 0);

/** A page size from the layout, 1 to 12, else the fallback. */
export const pageSize = (value: number | null | undefined, fallback: number) =>
  value == null ? fallback : clamp(Math.round(value), 1, 12);
