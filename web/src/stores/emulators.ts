import { defineStore } from "pinia";
import { ref } from "vue";
import { commands } from "@/ipc/commands";
import type { CommandResult } from "@/ipc/result";
import type { Emulator, EmulatorSupport, ForgottenEmulator, RomFolder } from "@/ipc/generated/commands";
import { createGeneration, registerPerUserReset } from "./generation";

/** The emulator folders, ROM folders, chosen apps and forgotten emulators of
 *  this machine; one change runs at a time, then the lists are read again. */
export const useEmulatorsStore = defineStore("emulators", () => {
  const catalog = ref<Emulator[]>([]);
  const support = ref<EmulatorSupport[]>([]);
  const romFolders = ref<RomFolder[]>([]);
  const forgotten = ref<ForgottenEmulator[]>([]);
  const errors = ref<{ roots: boolean; roms: boolean; forgotten: boolean }>({
    roots: false,
    roms: false,
    forgotten: false,
  });
  const working = ref(false);
  const generation = createGeneration();

  async function load(): Promise<void> {
    await generation.guard(
      () =>
        Promise.allSettled([
          commands.listEmulatorCatalog(),
          commands.listEmulatorRoots(),
          commands.listRomFolders(),
          commands.listForgottenEmulators(),
        ]),
      ([cat, roots, roms, gone]) => {
        const data = <T>(r: PromiseSettledResult<CommandResult<T>>): T | null =>
          r.status === "fulfilled" && r.value.status === "ok" ? r.value.data : null;
        const [catData, rootsData, romsData, goneData] = [data(cat), data(roots), data(roms), data(gone)];
        if (catData) catalog.value = catData;
        if (rootsData) support.value = rootsData;
        if (romsData) romFolders.value = romsData;
        if (goneData) forgotten.value = goneData;
        errors.value = { roots: !rootsData, roms: !romsData, forgotten: !goneData };
      },
    );
  }

  /** Runs one change when none is running; the lists are read again after. */
  async function run<T>(change: () => Promise<CommandResult<T>>): Promise<CommandResult<T> | null> {
    if (working.value) return null;
    working.value = true;
    try {
      const r = await change();
      await load();
      return r;
    } finally {
      working.value = false;
    }
  }

  const identify = (start: string | null) => commands.identifyEmulatorFolder(start);
  const addRoot = (slug: string, path: string) => run(() => commands.addEmulatorRoot(slug, path));
  const addCustomRoot = (label: string, path: string) => run(() => commands.addCustomEmulatorRoot(label, path));
  const removeRoot = (slug: string, path: string) => run(() => commands.removeEmulatorRoot(slug, path));
  /** Adds the new folder, then removes the old one. */
  const changeRoot = (slug: string, old: string, path: string) =>
    run(async () => {
      const added = await commands.addEmulatorRoot(slug, path);
      return added.status === "error" ? added : commands.removeEmulatorRoot(slug, old);
    });
  const forget = (slug: string) => run(() => commands.forgetEmulator(slug));
  const remove = (slug: string) => run(() => commands.deleteEmulator(slug));
  const restore = (slug: string) => run(() => commands.restoreEmulator(slug));
  const addRomFolder = (slug: string | null, start: string | null) => run(() => commands.addRomFolder(slug, start));
  const removeRomFolder = (slug: string | null, path: string) => run(() => commands.removeRomFolder(slug, path));
  const pickApp = (slug: string, start: string | null) => run(() => commands.pickEmulatorExecutable(slug, start));
  const clearApp = (slug: string) => run(() => commands.clearEmulatorExecutable(slug));

  function reset(): void {
    generation.bump();
    catalog.value = [];
    support.value = [];
    romFolders.value = [];
    forgotten.value = [];
    working.value = false;
  }
  registerPerUserReset("emulators", reset);

  return {
    catalog,
    support,
    romFolders,
    forgotten,
    errors,
    working,
    load,
    identify,
    addRoot,
    addCustomRoot,
    removeRoot,
    changeRoot,
    forget,
    remove,
    restore,
    addRomFolder,
    removeRomFolder,
    pickApp,
    clearApp,
    reset,
  };
});
