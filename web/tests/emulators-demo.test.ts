import { describe, expect, it } from "vitest";
import { FakeIpc } from "@/ipc/fake";
import type {
  Emulator,
  EmulatorExecutable,
  EmulatorFolderIdentification,
  EmulatorRoot,
  EmulatorSupport,
  ForgottenEmulator,
  LibraryItem,
  RomFolder,
} from "@/ipc/generated/commands";
import { installDemoEmulators } from "@/platform/demo-emulators";
import { installDemoLibrary } from "@/platform/demo-library";

describe("the demo's emulators", () => {
  it("answers the fifteen emulator commands in their forms and forgets and restores an emulator", async () => {
    const demo = new FakeIpc();
    const emulators = installDemoEmulators(demo);
    const catalog = (await demo.invoke("list_emulator_catalog", {})) as Emulator[];
    expect(catalog.map((e) => e.slug)).toContain("retroarch");
    expect(Object.keys(catalog[0]!)).toEqual([
      "slug",
      "label",
      "systems",
      "executables",
      "flatpak_id",
      "config_files",
      "folders",
      "save_extensions",
      "state_extensions",
      "rom_extensions",
      "launch_args",
      "segmentation",
      "builtin",
    ]);
    const support = (await demo.invoke("list_emulator_roots", {})) as EmulatorSupport[];
    expect(support.find((s) => s.slug === "retroarch")?.roots).toEqual([emulators.roots[0]!.path]);
    const found = (await demo.invoke("identify_emulator_folder", { start: null })) as EmulatorFolderIdentification;
    expect(found.matches[0]!.confidence).toBe("high");
    const root = (await demo.invoke("add_emulator_root", { emulatorSlug: "mgba", path: "C:\\mGBA" })) as EmulatorRoot;
    expect(root).toEqual({ slug: "mgba", path: "C:\\mGBA", label: null });
    const custom = (await demo.invoke("add_custom_emulator_root", {
      label: "  Super  Emu 64! ",
      path: "C:\\Emu",
    })) as EmulatorRoot;
    expect(custom.slug).toBe("super-emu-64");
    expect(await demo.invoke("remove_emulator_root", { emulatorSlug: "mgba", path: "C:\\mGBA" })).toBeNull();
    const folder = (await demo.invoke("add_rom_folder", { emulatorSlug: "mgba", start: null })) as RomFolder;
    expect(folder.slug).toBe("mgba");
    const chosen = (await demo.invoke("pick_emulator_executable", {
      emulatorSlug: "mgba",
      start: null,
    })) as EmulatorExecutable;
    expect(chosen.slug).toBe("mgba");
    expect(await demo.invoke("forget_emulator", { emulatorSlug: "mgba" })).toBeNull();
    const forgotten = (await demo.invoke("list_forgotten_emulators", {})) as ForgottenEmulator[];
    expect(forgotten).toEqual([
      { slug: "mgba", label: "mGBA", roots: [], rom_folders: [folder.path], executable: chosen.path },
    ]);
    expect((await demo.invoke("list_emulator_roots", {})) as EmulatorSupport[]).not.toContainEqual(
      expect.objectContaining({ slug: "mgba" }),
    );
    expect(await demo.invoke("restore_emulator", { emulatorSlug: "mgba" })).toBeNull();
    expect(await demo.invoke("list_forgotten_emulators", {})).toEqual([]);
    expect(await demo.invoke("clear_emulator_executable", { emulatorSlug: "mgba" })).toBeNull();
    expect(await demo.invoke("remove_rom_folder", { emulatorSlug: "mgba", path: folder.path })).toBeNull();
    expect(((await demo.invoke("list_rom_folders", {})) as RomFolder[]).map((f) => f.slug)).toEqual([null]);
    expect(await demo.invoke("delete_emulator", { emulatorSlug: "retroarch" })).toBeNull();
    expect(((await demo.invoke("list_forgotten_emulators", {})) as ForgottenEmulator[])[0]!.slug).toBe("retroarch");
  });

  it("lets a scan with emulators on find the ROM games", async () => {
    const demo = new FakeIpc();
    const library = installDemoLibrary(demo, () => []);
    library.tickMs = 0;
    installDemoEmulators(demo, library);
    await demo.invoke("scan_library", { sources: ["emulator"], cloudSaves: false, emulators: true });
    const items = (await demo.invoke("get_library_items", { cloudSaves: false, emulators: true })) as LibraryItem[];
    expect(items.filter((i) => i.source === "emulator").map((i) => i.title)).toEqual([
      "Star Courier",
      "Lantern Knight",
    ]);
  });
});
