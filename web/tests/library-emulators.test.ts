import { describe, expect, it } from "vitest";
import type { EmulatorMatch, EmulatorSupport, LibraryItem } from "@/ipc/types";
import { badgeOf, emulatorRows, identifyOutcome, labelFromSlug, riskOf, sameFolder } from "@/pages/library/emulators";

const support = (slug: string, over: Partial<EmulatorSupport> = {}): EmulatorSupport => ({
  slug,
  label: labelFromSlug(slug),
  builtin: true,
  systems: [],
  roots: [],
  rom_folders: [],
  executable: null,
  can_launch: true,
  ...over,
});
const rom = (key: string, kind: string, over: Partial<LibraryItem> = {}): LibraryItem =>
  ({
    key,
    source: "emulator",
    title: key,
    installed_here: true,
    install_path: "C:\\ROMs",
    forgotten_here: false,
    external: { id: key, emulator_kind: kind },
    cloud: null,
    ...over,
  }) as unknown as LibraryItem;
const cloud = (state: string) => ({ state, save_path: null }) as unknown as LibraryItem["cloud"];

describe("the emulators tab", () => {
  it("lists emulators with something on this machine, then other kinds with titles, named by slug, each where it was found", () => {
    const rows = emulatorRows(
      [support("retroarch", { roots: ["C:\\RA"] }), support("mgba"), support("snes9x", { executable: "s.exe" })],
      [],
      [rom("a", "retroarch"), rom("b", "dolphin-emu"), rom("c", "mgba", { forgotten_here: true })],
      [],
    );
    expect(rows.map((r) => [r.slug, r.label, r.titles.length, r.path])).toEqual([
      ["retroarch", "Retroarch", 1, "C:\\RA"],
      ["snes9x", "Snes9x", 0, "s.exe"],
      ["dolphin-emu", "Dolphin Emu", 1, "C:\\ROMs"],
    ]);
  });

  // The card's line says where the emulator is: where its saves are, else its
  // folder or program; a ROM title's folder only for an emulator known from
  // its titles alone, never the ROM folder beside the emulator's own.
  it.each<[string, Partial<EmulatorSupport>, Partial<LibraryItem>, string | null]>([
    [
      "a title's save path first",
      { roots: ["C:\\RA"] },
      { cloud: { state: "synced", save_path: "C:\\RA\\saves" } as LibraryItem["cloud"] },
      "C:\\RA\\saves",
    ],
    ["the emulator's folder before the ROM folder", { roots: ["C:\\RA", "D:\\RA"] }, {}, "C:\\RA"],
    ["its program before the ROM folder", { executable: "C:\\mGBA\\mGBA.exe" }, {}, "C:\\mGBA\\mGBA.exe"],
    ["the ROM folder when nothing else is known", {}, {}, "C:\\ROMs"],
    ["nothing known", {}, { install_path: null }, null],
  ])("path: %s", (_name, over, title, expected) => {
    const rows = emulatorRows([support("mgba", over)], [], [rom("t", "mgba", title)], []);
    expect(rows[0]?.path).toBe(expected);
  });

  it.each<[string, string[], ReturnType<typeof riskOf>]>([
    ["no cloud state", [], { key: "nothing" }],
    [
      "error, missing and never count",
      ["error", "missing", "never", "synced", "conflict"],
      { key: "notProtected", count: 3 },
    ],
    ["all synced", ["synced", "synced"], { key: "allBackedUp" }],
    ["no save found yet", ["observing", "unknown", "candidate"], { key: "nothing" }],
    ["synced beside one with no save yet", ["synced", "observing"], { key: "allBackedUp" }],
  ])("risk: %s", (_name, states, expected) => {
    expect(riskOf(states.map((s, i) => rom(`t${i}`, "x", { cloud: cloud(s) })))).toEqual(expected);
  });

  const match = (slug: string, confidence: string): EmulatorMatch => ({
    slug,
    label: slug,
    confidence,
    evidence: [],
    root: "C:\\E",
  });
  it.each<[string, EmulatorMatch[], boolean]>([
    ["one sure match is added at once", [match("pcsx2", "high"), match("ppsspp", "low")], true],
    ["two sure matches ask", [match("pcsx2", "high"), match("dolphin", "high")], false],
    ["only possible matches ask", [match("pcsx2", "low")], false],
    ["no match asks", [], false],
  ])("%s", (_name, matches, adds) => {
    expect("add" in identifyOutcome(matches)).toBe(adds);
  });

  it("badges, folders and slugs", () => {
    expect(badgeOf("mGBA")).toBe("MG");
    expect(badgeOf("3DS-emu")).toBe("3D");
    expect(sameFolder("C:\\Emu\\RA\\", "c:/emu/ra")).toBe(true);
    expect(sameFolder("C:\\Emu\\RA", "C:\\Emu\\RA2")).toBe(false);
  });
});
