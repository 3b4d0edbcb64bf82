import { describe, expect, it } from "vitest";
import type { InGameLayout, InGameStoreCatalog } from "@/ipc/types";
import { DEMO_CATALOGUE, isDemoAnswer } from "@/pages/store/in-game/demo-catalogue";
import { cellSize, pageSize, placeBlocks, type Block } from "@/pages/store/in-game/layout";
import { isLaptop, osLabel, ramGb } from "@/platform/hardware";

const store = (layout: Partial<InGameLayout> | null, over: Partial<InGameStoreCatalog> = {}): InGameStoreCatalog => ({
  ...DEMO_CATALOGUE,
  layout: layout === null ? null : { ...layout },
  ...over,
});
const at = (blocks: Block[]) => Object.fromEntries(blocks.map((b) => [b.id, [b.x, b.y, b.w, b.h]]));

describe("the in-game store grid", () => {
  it("clamps placed blocks, forces the membership height and appends the missing ones", () => {
    const blocks = placeBlocks(
      store({
        items: [
          { id: "currency", x: 7, y: -2, w: 3, h: 5 },
          { id: "itemstore", x: 0.4, y: 1, w: 9, h: 1.4 },
          { id: "membership", x: 1, y: 3, w: 1, h: 1 },
          { id: "nonsense", x: 0, y: 0, w: 1, h: 1 },
        ],
      }),
    );
    expect(at(blocks)).toEqual({
      currency: [2, 0, 1, 2],
      itemstore: [0, 2, 3, 1], // pushed below the currency it overlapped
      membership: [0, 3, 3, 1.5],
      pass: [0, 4.5, 3, 2],
      featured: [0, 6.5, 2, 1],
      subscription: [0, 7.5, 1, 1],
    });
  });

  it("moves two blocks placed on the same cells apart vertically", () => {
    const blocks = placeBlocks(
      store(
        {
          items: [
            { id: "pass", x: 1, y: 0, w: 2, h: 1 },
            { id: "featured", x: 1, y: 0, w: 2, h: 1 },
          ],
        },
        { tiers: [], packs: [], soft_currency: { name: "" }, items: [], categories: [] },
      ),
    );
    // Same cell: sorted by id, "featured" stays and "pass" goes below it.
    expect(at(blocks)).toEqual({ featured: [1, 0, 2, 1], pass: [1, 1, 2, 1] });
    const [a, b] = blocks as [Block, Block];
    expect(a.y + a.h <= b.y || b.y + b.h <= a.y).toBe(true);
  });

  it("flows the older order and spans left to right, wrapping after 3 columns", () => {
    const blocks = placeBlocks(
      store({
        order: ["featured", "currency", "itemstore", "membership"],
        featured: { cols: 2, rows: 1 },
        currency: { cols: 1, rows: 1 },
        itemstore: { cols: 3, rows: 2 },
        membership: { cols: 1, rows: 1 },
      }),
    );
    expect(at(blocks)).toEqual({
      featured: [0, 0, 2, 1],
      currency: [2, 0, 1, 1],
      itemstore: [0, 1, 3, 2],
      membership: [0, 3, 3, 1.5],
      pass: [0, 4.5, 3, 2],
      subscription: [0, 6.5, 1, 1],
    });
  });

  it("takes the default layout without one and shows only blocks with content", () => {
    expect(at(placeBlocks(store(null)))).toEqual({
      pass: [0, 0, 3, 2],
      itemstore: [0, 2, 2, 1],
      currency: [2, 2, 1, 2],
      featured: [0, 3, 2, 1],
      subscription: [2, 4, 1, 1],
      membership: [0, 5, 3, 1.5],
    });
    const bare = store(null, { pass: null, featured: null, tiers: [], items: [], categories: [] });
    expect(placeBlocks(bare).map((b) => b.id)).toEqual(["currency"]);
  });

  it("clamps page sizes and measures cells", () => {
    expect([pageSize(null, 4), pageSize(0, 4), pageSize(99, 4), pageSize(7, 4)]).toEqual([4, 1, 12, 7]);
    expect([cellSize(null), cellSize(100), cellSize(192 + 900)]).toEqual([280, 1, 300]);
  });

  it("shows the demo catalogue only for a missing or empty enabled store", () => {
    const empty = { soft_currency: { name: "" }, categories: [], items: [], packs: [], tiers: [] };
    expect(isDemoAnswer(null)).toBe(true);
    expect(isDemoAnswer({ ...empty, enabled: true })).toBe(true);
    expect(isDemoAnswer(empty)).toBe(true);
    expect(isDemoAnswer({ ...empty, enabled: false })).toBe(false);
    expect(isDemoAnswer({ ...empty, featured: DEMO_CATALOGUE.featured })).toBe(false);
  });
});

describe("this machine's labels", () => {
  it.each([
    ["Windows", "10.0.22631", "Windows 11"],
    ["Windows", "10.0.19045", "Windows 10"],
    ["Windows", "6.3.9600", "Windows 6.3.9600"],
    ["Debian GNU/Linux", "12", "Debian GNU/Linux 12"],
  ])("%s %s reads %s", (name, version, label) => expect(osLabel(name, version)).toBe(label));

  it("counts a laptop by its graphics or its chassis, and rounds memory", () => {
    expect(isLaptop("NVIDIA GeForce RTX 3060 Laptop GPU", false)).toBe(true);
    expect(isLaptop("GeForce GTX 1070 with Max-Q Design", false)).toBe(true);
    expect(isLaptop("RTX 2080 MaxQ", false)).toBe(true);
    expect(isLaptop("Radeon RX 6800", false)).toBe(false);
    expect(isLaptop("Radeon RX 6800", true)).toBe(true);
    expect([ramGb(16384), ramGb(15872), ramGb(1535)]).toEqual([16, 16, 1]);
  });
});
