import { fakeError, type FakeIpc } from "@/ipc/fake";
import type {
  Emulator,
  EmulatorExecutable,
  EmulatorRoot,
  EmulatorSupport,
  ForgottenEmulator,
  RomFolder,
} from "@/ipc/generated/commands";
import type { DemoLibrary } from "./demo-library";

// The emulators of the plain-browser demo: a RetroArch folder and a ROM
// folder on this PC; a library scan with emulators on finds their ROM games.

export interface DemoEmulators {
  roots: EmulatorRoot[];
  romFolders: RomFolder[];
  executables: EmulatorExecutable[];
  forgotten: ForgottenEmulator[];
}

const FOLDER = "C:\\Users\\demo\\AppData\\Roaming\\RetroArch";
const ROMS = "C:\\Users\\demo\\ROMs";

const emulator = (slug: string, label: string, systems: string[], roms: string[]): Emulator => ({
  slug,
  label,
  systems,
  executables: [`${slug}.exe`],
  flatpak_id: null,
  config_files: [],
  folders: [
    { kind: "save", relative: "saves" },
    { kind: "state", relative: "states" },
  ],
  save_extensions: [],
  state_extensions: [],
  rom_extensions: roms,
  launch_args: ["{rom}"],
  segmentation: "by_stem",
  builtin: true,
});

const CATALOG: Emulator[] = [
  emulator("retroarch", "RetroArch", ["Multi-system"], ["sfc", "gba", "nes"]),
  emulator("mgba", "mGBA", ["Game Boy Advance"], ["gba"]),
  emulator("snes9x", "Snes9x", ["SNES"], ["sfc", "smc"]),
];

export function installDemoEmulators(ipc: FakeIpc, library?: DemoLibrary): DemoEmulators {
  const state: DemoEmulators = {
    roots: [{ slug: "retroarch", path: FOLDER, label: null }],
    romFolders: [{ slug: null, path: ROMS }],
    executables: [],
    forgotten: [],
  };
  library?.installed.push(
    { source: "emulator", externalId: "rom-1", title: "Star Courier", folder: ROMS, emulator: "retroarch" },
    { source: "emulator", externalId: "rom-2", title: "Lantern Knight", folder: ROMS, emulator: "retroarch" },
  );
  const forgottenSlugs = () => new Set(state.forgotten.map((f) => f.slug));
  const support = (): EmulatorSupport[] =>
    CATALOG.filter((e) => !forgottenSlugs().has(e.slug)).map((e) => ({
      slug: e.slug,
      label: e.label,
      builtin: e.builtin,
      systems: e.systems,
      roots: state.roots.filter((r) => r.slug === e.slug).map((r) => r.path),
      rom_folders: state.romFolders.filter((f) => f.slug === e.slug).map((f) => f.path),
      executable:
        state.executables.find((x) => x.slug === e.slug)?.path ??
        (e.slug === "retroarch" ? `${FOLDER}\\retroarch.exe` : null),
      can_launch: e.launch_args.length > 0,
    }));
  const forget = (slug: string) => {
    if (state.forgotten.some((f) => f.slug === slug)) return null;
    state.forgotten.push({
      slug,
      label: CATALOG.find((e) => e.slug === slug)?.label ?? slug,
      roots: state.roots.filter((r) => r.slug === slug),
      rom_folders: state.romFolders.filter((f) => f.slug === slug).map((f) => f.path),
      executable: state.executables.find((x) => x.slug === slug)?.path ?? null,
    });
    state.roots = state.roots.filter((r) => r.slug !== slug);
    state.romFolders = state.romFolders.filter((f) => f.slug !== slug);
    state.executables = state.executables.filter((x) => x.slug !== slug);
    return null;
  };
  const restore = (slug: string) => {
    const entry = state.forgotten.find((f) => f.slug === slug);
    if (!entry) return null;
    for (const r of entry.roots ?? [])
      if (!state.roots.some((x) => x.slug === r.slug && x.path === r.path)) state.roots.push(r);
    for (const path of entry.rom_folders ?? [])
      if (!state.romFolders.some((f) => f.slug === slug && f.path === path)) state.romFolders.push({ slug, path });
    if (entry.executable && !state.executables.some((x) => x.slug === slug))
      state.executables.push({ slug, path: entry.executable });
    state.forgotten = state.forgotten.filter((f) => f.slug !== slug);
    return null;
  };
  const known = (slug: string) => CATALOG.some((e) => e.slug === slug);
  ipc
    .on("list_emulator_catalog", () => CATALOG)
    .on("list_emulator_roots", () => support())
    .on("identify_emulator_folder", () => ({
      path: FOLDER,
      matches: [
        { slug: "retroarch", label: "RetroArch", confidence: "high", evidence: ["Found retroarch.exe"], root: FOLDER },
      ],
    }))
    .on("add_emulator_root", (p) => {
      if (!known(p.emulatorSlug)) return fakeError(`Pylora does not know an emulator called ${p.emulatorSlug}.`);
      const root: EmulatorRoot = { slug: p.emulatorSlug, path: p.path, label: null };
      if (!state.roots.some((r) => r.slug === root.slug && r.path === root.path)) state.roots.push(root);
      restore(p.emulatorSlug);
      return root;
    })
    .on("add_custom_emulator_root", (p) => {
      const slug = p.label
        .toLowerCase()
        .replace(/[^a-z0-9]+/g, "-")
        .replace(/^-+|-+$/g, "")
        .slice(0, 64);
      if (!slug) return fakeError("Give this emulator a name.");
      const root: EmulatorRoot = { slug, path: p.path, label: p.label.trim() };
      state.roots.push(root);
      return root;
    })
    .on("remove_emulator_root", (p) => {
      state.roots = state.roots.filter((r) => !(r.slug === p.emulatorSlug && r.path === p.path));
      return null;
    })
    .on("forget_emulator", (p) => forget(p.emulatorSlug))
    .on("delete_emulator", (p) => forget(p.emulatorSlug))
    .on("list_forgotten_emulators", () => state.forgotten)
    .on("restore_emulator", (p) => restore(p.emulatorSlug))
    .on("list_rom_folders", () => state.romFolders)
    .on("add_rom_folder", (p) => {
      const folder: RomFolder = { slug: p.emulatorSlug ?? null, path: `${ROMS}\\More` };
      if (!state.romFolders.some((f) => f.slug === folder.slug && f.path === folder.path))
        state.romFolders.push(folder);
      if (p.emulatorSlug) restore(p.emulatorSlug);
      return folder;
    })
    .on("remove_rom_folder", (p) => {
      state.romFolders = state.romFolders.filter((f) => !(f.slug === (p.emulatorSlug ?? null) && f.path === p.path));
      return null;
    })
    .on("pick_emulator_executable", (p) => {
      const chosen: EmulatorExecutable = { slug: p.emulatorSlug, path: `C:\\Emulators\\${p.emulatorSlug}.exe` };
      state.executables = [...state.executables.filter((x) => x.slug !== p.emulatorSlug), chosen];
      restore(p.emulatorSlug);
      return chosen;
    })
    .on("clear_emulator_executable", (p) => {
      state.executables = state.executables.filter((x) => x.slug !== p.emulatorSlug);
      return null;
    });
  return state;
}
