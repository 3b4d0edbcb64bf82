import { describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { i18n } from "@/i18n";
import EmulatorTitleDetails from "@/pages/library/emulators/EmulatorTitleDetails.vue";
import LibraryEmulators from "@/pages/library/emulators/LibraryEmulators.vue";
import { useLibraryItemsStore } from "@/stores/library-items";
import { freshApp } from "./support";
import type { EmulatorMatch, EmulatorSupport, LibraryItem, ScanSummary } from "@/ipc/types";
import {
  badgeOf,
  emulatorRows,
  identifyOutcome,
  labelFromSlug,
  riskOf,
  sameFolder,
} from "@/pages/library/emulators/emulators";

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

describe("an emulated title's folders and save slots", () => {
  const version = (id: string, slot: string | null, created_at: string) => ({
    id,
    seq: 1,
    size_bytes: 10,
    sha256: "00",
    slot,
    status: "ready",
    protected: false,
    created_at,
  });
  function title(cloud: Partial<NonNullable<LibraryItem["cloud"]>>): LibraryItem {
    return {
      key: "external:sc",
      source: "emulator",
      title: "Star Courier",
      cover_url: null,
      hero_url: null,
      screenshot_urls: [],
      installed_here: true,
      install_path: null,
      hours: null,
      last_played: null,
      rating: null,
      launchable: true,
      pylora: null,
      external: { id: "sc", source: "emulator", external_id: "sc", title: "Star Courier", cloud_save_excluded: false },
      cloud: {
        subject: "external:sc",
        state: "synced",
        save_path: null,
        state_path: null,
        restore_safe: true,
        ...cloud,
      } as NonNullable<LibraryItem["cloud"]>,
      forgotten_here: false,
    };
  }

  async function details(item: LibraryItem, versions: ReturnType<typeof version>[]) {
    const ipc = freshApp()
      .on("get_cloud_save_detail", {
        subject: "external:sc",
        cloud_save_id: "c",
        versions_kept: versions.length,
        stored_bytes: 10,
        off_quota: false,
        excluded: false,
        versions,
      })
      .on("restore_save_version", null)
      .on("get_library_items", [item])
      .on("pick_save_state_path", null);
    useLibraryItemsStore().items = [item];
    const wrapper = mount(EmulatorTitleDetails, { props: { title: item }, global: { plugins: [i18n] } });
    await flushPromises();
    return { wrapper, ipc };
  }

  it("lists the newest version of each slot, newest first, each loaded or restored on its own", async () => {
    const { wrapper, ipc } = await details(title({ save_path: "C:\\saves", state_path: "C:\\states" }), [
      version("b1", "battery", "2026-01-01T10:00:00Z"),
      version("s1-old", "state-1", "2026-01-02T10:00:00Z"),
      version("s1", "state-1", "2026-01-05T10:00:00Z"),
      version("s2", "state-2", "2026-01-03T10:00:00Z"),
      version("d", null, "2026-01-04T10:00:00Z"),
    ]);
    const slots = wrapper.findAll('[data-testid="emulator-details-slots"] li');
    expect(slots.map((s) => s.find("strong").text())).toEqual(["State 1", "Save data", "State 2", "Battery save"]);
    expect(slots.map((s) => s.find("button").text())).toEqual(["Load", "Restore", "Load", "Restore"]);
    expect(slots[0]!.text()).toContain("in cloud");
    await slots[0]!.find("button").trigger("click");
    await flushPromises();
    expect(ipc.callsOf("restore_save_version").at(-1)?.payload).toMatchObject({
      subject: "external:sc",
      versionId: "s1",
    });
    expect(wrapper.get('[data-testid="emulator-details-battery"]').text()).toContain("C:\\saves");
    expect(wrapper.get('[data-testid="emulator-details-states"]').text()).toContain("C:\\states");
    await wrapper.get('[data-testid="emulator-details-states-choose"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("pick_save_state_path")).toHaveLength(1);
  });

  it("says what its folders are when they are missing, shared or only proposed", async () => {
    const cases: [Partial<NonNullable<LibraryItem["cloud"]>>, string, string, boolean][] = [
      [{}, "no folder set", "choose the battery save folder first", true],
      [{ save_path: "C:\\saves", state_path: null }, "C:\\saves", "no folder set", false],
      [{ save_path: "C:\\saves", state_path: "c:/saves/" }, "C:\\saves", "same folder as the battery saves", false],
      [
        { state: "candidate", candidate_path: "C:\\maybe" },
        "proposed — check it before you confirm",
        "choose the battery save folder first",
        true,
      ],
    ];
    for (const [cloud, battery, states, statesLocked] of cases) {
      const { wrapper } = await details(title(cloud), []);
      expect(wrapper.get('[data-testid="emulator-details-battery"]').text()).toContain(battery);
      expect(wrapper.get('[data-testid="emulator-details-states"]').text()).toContain(states);
      expect(wrapper.get('[data-testid="emulator-details-states-choose"]').attributes("disabled") !== undefined).toBe(
        statesLocked,
      );
      expect(wrapper.text()).toContain("no slot backed up yet");
      wrapper.unmount();
    }
  });
});

describe("the emulators tab after a scan", () => {
  // A ROM folder added on the tab is scanned at once; a folder too large for
  // the walk's 20,000 entries is named on the tab itself, so the ROMs missing
  // from the titles are explained where the folder was added.
  it("names the folder the scan stopped short in, and only while the last scan says so", async () => {
    const scans = [["/roms/snes"], [] as string[]];
    const ipc = freshApp()
      .on("list_emulator_catalog", [])
      .on("list_emulator_roots", [support("snes9x", { executable: "/usr/bin/snes9x" })])
      .on("list_rom_folders", [])
      .on("list_forgotten_emulators", [])
      .on("get_library_items", [])
      .on("add_rom_folder", { slug: "snes9x", path: "/roms/snes" })
      .on("scan_library", (): ScanSummary => ({
        step: "done",
        found: 19_999,
        sources: [{ source: "emulator", count: 19_999 }],
        done: true,
        cut_short: scans.shift() ?? [],
      }));
    const wrapper = mount(LibraryEmulators, { global: { plugins: [i18n] } });
    await flushPromises();
    const banners = () => wrapper.findAll('[data-testid="emulators-scan-cut-short"]');
    expect(banners()).toHaveLength(0);

    await wrapper.get('[data-testid="emulator-add-rom-snes9x"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("scan_library")).toHaveLength(1);
    expect(banners().map((b) => b.text())).toEqual([
      "The scan stopped after 20,000 files and folders in /roms/snes: the games further in are not listed.",
    ]);

    await wrapper.get('[data-testid="emulator-add-rom-snes9x"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("scan_library")).toHaveLength(2);
    expect(banners()).toHaveLength(0);
    wrapper.unmount();
  });
});
