import { fakeError, type FakeIpc } from "@/ipc/fake";
import type {
  DiscoveredGame,
  ExternalGame,
  ExternalLaunch,
  LibraryItem,
  LibrarySource,
  OwnedGameShort,
  ScanSourceCount,
} from "@/ipc/generated/commands";

// The library's other launchers in the plain-browser demo: a PC with Steam,
// itch and Epic installs that the first scan finds (with its progress
// events), and the external game's commands over them. Browser tests drive
// it through `window.__pqDemo.library`.

export interface DemoLibrary {
  /** The installs of this PC, listed once the scan has run. */
  installed: { source: LibrarySource; externalId: string; title: string; folder: string; emulator?: string }[];
  scanned: boolean;
  external: ExternalGame[];
  forgotten: { key: string; title: string }[];
  /** What discovery finds on this PC after the first scan; rejected keys are not found again. */
  discoverable: DiscoveredGame[];
  refused: string[];
  /** The next scan ends offline. */
  offline: boolean;
  /** Milliseconds between two progress events. */
  tickMs: number;
}

const SOURCES: LibrarySource[] = [
  "steam",
  "epic",
  "gog",
  "itch",
  "ubisoft",
  "ea",
  "battlenet",
  "xbox",
  "minecraft",
  "curseforge",
  "hytale",
  "amazon",
  "manual",
  "emulator",
];

const externalGame = (
  source: LibrarySource,
  externalId: string,
  title: string,
  emulator: string | null = null,
): ExternalGame => ({
  id: `ext-${source}-${externalId}`,
  source,
  external_id: externalId,
  title,
  // Copies of one game (the same title in two places) share one identity.
  identity_id: `identity-${title.toLowerCase().replace(/[^a-z0-9]/g, "")}`,
  emulator_kind: emulator,
  cloud_save_excluded: false,
  playtime_seconds: 0,
  last_played_at: null,
});

export function installDemoLibrary(
  ipc: FakeIpc,
  owned: () => OwnedGameShort[],
  cloudOf: (key: string) => LibraryItem["cloud"] = () => null,
): DemoLibrary {
  const state: DemoLibrary = {
    installed: [
      { source: "steam", externalId: "70", title: "Half-Life", folder: "C:\\Steam\\steamapps\\common\\Half-Life" },
      { source: "steam", externalId: "220", title: "Half-Life 2", folder: "C:\\Steam\\steamapps\\common\\Half-Life 2" },
      { source: "itch", externalId: "41", title: "Sample Quest", folder: "C:\\itch\\apps\\sample-quest" },
      {
        source: "epic",
        externalId: "4fe75bbc5a674f4f9b356b5c90567da5",
        title: "Sample Game",
        folder: "C:\\Epic Games\\Sample",
      },
      // The same game copied into a folder of its own: a second copy of it.
      { source: "manual", externalId: "sample-game", title: "Sample Game", folder: "C:\\Games\\Sample Game" },
    ],
    scanned: false,
    external: [],
    forgotten: [],
    discoverable: [
      {
        key: "5d1c0a7e9b3f42c8a6e1d0f2b4c7e9a1d3f5b7c9e2a4c6e8f0b2d4f6a8c0e2f4",
        title: "Hollow Tide",
        // Long enough that a row cannot hold it on one line.
        root_path:
          "D:\\Games\\Independent Studios\\Hollow Tide Studios\\Hollow Tide Definitive Edition\\Release Build 2026",
        exe_path:
          "D:\\Games\\Independent Studios\\Hollow Tide Studios\\Hollow Tide Definitive Edition\\Release Build 2026\\HollowTide\\Binaries\\Win64\\HollowTide-Win64-Shipping.exe",
        engine: "unreal",
      },
      {
        key: "8e2f4a6c8e0b2d4f6a8c0e2f4b6d8f0a2c4e6a8c0e2f4b6d8f0a2c4e6a8c0e2f",
        title: "Lumen Drift",
        root_path: "C:\\Games\\Lumen Drift",
        exe_path: "C:\\Games\\Lumen Drift\\LumenDrift.exe",
        engine: null,
      },
    ],
    refused: [],
    offline: false,
    tickMs: 60,
  };
  const isForgotten = (key: string) => state.forgotten.some((f) => f.key === key);
  const folderOf = (g: ExternalGame) =>
    state.installed.find((i) => i.source === g.source && i.externalId === g.external_id)?.folder ?? null;
  const find = (id: string) => state.external.find((g) => g.id === id);

  function items(cloudSaves: boolean): LibraryItem[] {
    const ownedItems: LibraryItem[] = owned().map((g) => ({
      key: `pylora:${g.id}`,
      source: "pylora",
      title: g.game.title,
      cover_url: g.game.main_image || null,
      hero_url: null,
      screenshot_urls: [],
      installed_here: g.installed && !isForgotten(`pylora:${g.id}`),
      install_path: null,
      hours: g.hours ?? null,
      last_played: g.last_played ?? null,
      rating: null,
      launchable: g.installed,
      pylora: g,
      external: null,
      cloud: cloudSaves ? cloudOf(`pylora:${g.id}`) : null,
      forgotten_here: isForgotten(`pylora:${g.id}`),
    }));
    const externalItems: LibraryItem[] = state.external.map((g) => {
      const key = `external:${g.id}`;
      const forgotten = isForgotten(key);
      const folder = folderOf(g);
      return {
        key,
        source: g.source,
        title: g.title,
        cover_url: null,
        hero_url: null,
        screenshot_urls: [],
        installed_here: folder !== null && !forgotten,
        install_path: forgotten ? null : folder,
        hours: g.playtime_seconds ? Math.floor(g.playtime_seconds / 3600) : null,
        last_played: g.last_played_at ?? null,
        rating: null,
        launchable: folder !== null && !forgotten,
        pylora: null,
        external: g,
        cloud:
          cloudSaves && !forgotten
            ? (cloudOf(key) ?? demoCloud(key, g.source === "itch" ? "candidate" : "synced"))
            : null,
        forgotten_here: forgotten,
      };
    });
    return [...ownedItems, ...externalItems];
  }

  const launchOf = (g: ExternalGame): ExternalLaunch => {
    const folder = folderOf(g);
    return {
      install_path: folder,
      install_exists: folder !== null,
      app: folder ? `${folder}\\game.exe` : null,
      app_is_override: false,
      launchable: folder !== null,
      can_pick_app: g.source !== "emulator",
      accepts_args: true,
    };
  };

  const addFolderGames = (games: [string, string][]): LibraryItem[] => {
    const added: string[] = [];
    for (const [id, title] of games) {
      if (state.external.some((g) => g.source === "manual" && g.external_id === id)) continue;
      state.external.push(externalGame("manual", id, title));
      state.installed.push({ source: "manual", externalId: id, title, folder: `C:\\Games\\${title}` });
      added.push(id);
    }
    return items(false).filter((i) => i.source === "manual" && added.includes(i.external?.external_id ?? ""));
  };

  ipc
    .on("scan_library", async (p) => {
      const order = (p.sources ?? SOURCES).filter((s) => s !== "pylora" && (s !== "emulator" || p.emulators));
      const sources: ScanSourceCount[] = [];
      let found = 0;
      const tick = () => new Promise((r) => setTimeout(r, state.tickMs));
      for (const source of order) {
        ipc.emit("library-scan-progress", { step: source, found, sources: [...sources], done: false });
        await tick();
        const here = state.installed.filter((i) => i.source === source);
        found += here.length;
        sources.push({ source, count: here.length });
        for (const i of here)
          if (!state.external.some((g) => g.source === source && g.external_id === i.externalId))
            state.external.push(externalGame(source, i.externalId, i.title, i.emulator ?? null));
      }
      ipc.emit("library-scan-progress", { step: "syncing", found, sources: [...sources], done: false });
      const step = state.offline ? "offline" : "done";
      ipc.emit("library-scan-progress", { step, found, sources: [...sources], done: true });
      state.scanned = true;
      return { step, found, sources, done: true, cut_short: [] };
    })
    .on("get_library_items", (p) => items(p.cloudSaves))
    .on("refresh_library_items", null)
    // The demo's folder picker picks "C:\\Games": one folder game added
    // by hand, two found by its scan; a second time nothing is new.
    .on("add_manual_game_folder", () => addFolderGames([["ember-hollow", "Ember Hollow"]])[0] ?? null)
    .on("scan_folder_for_games", () =>
      addFolderGames([
        ["tidewater", "Tidewater"],
        ["glass-orchard", "Glass Orchard"],
      ]),
    )
    .on("get_external_game_launch", (p) => {
      const g = find(p.externalGameId);
      return g ? launchOf(g) : fakeError("This game is no longer in your library.");
    })
    .on("launch_external_game", (p) => {
      const g = find(p.externalGameId);
      if (!g) return fakeError("This game is no longer in your library.");
      g.playtime_seconds = (g.playtime_seconds ?? 0) + 3600;
      g.last_played_at = new Date().toISOString();
      return null;
    })
    .on("pick_external_game_app", null)
    .on("clear_external_game_app", (p) => {
      const g = find(p.externalGameId);
      return g ? launchOf(g) : fakeError("This game is no longer in your library.");
    })
    .on("reveal_external_game_folder", (p) => {
      const g = find(p.externalGameId);
      return g && folderOf(g) ? null : fakeError("Pylora does not know where this game is installed.");
    })
    .on("rename_external_game", (p) => {
      const g = find(p.itemKey.replace(/^external:/, ""));
      if (!g) return fakeError("This game is not in your library on this device.");
      g.scanned_title ??= g.title;
      g.custom_title = p.title;
      g.title = p.title ?? g.scanned_title;
      return null;
    })
    .on("forget_game_here", (p) => {
      if (!isForgotten(p.key)) state.forgotten.push({ key: p.key, title: p.title });
      return null;
    })
    .on("discover_games", () => state.discoverable.filter((g) => !state.refused.includes(g.key)))
    .on("accept_discovered_games", (p) => {
      const added: string[] = [];
      for (const g of state.discoverable)
        if (p.keys.includes(g.key) && !state.refused.includes(g.key)) {
          const id = `manual-${g.key.slice(0, 8)}`;
          if (!state.external.some((e) => e.external_id === id))
            state.external.push(externalGame("manual", id, g.title));
          added.push(`external:ext-manual-${id}`);
        }
      state.discoverable = state.discoverable.filter((g) => !p.keys.includes(g.key));
      return items(false).filter((i) => added.includes(i.key));
    })
    .on("reject_discovered_game", (p) => {
      if (!state.refused.includes(p.key)) state.refused.push(p.key);
      return null;
    })
    .on("list_forgotten_games", () => state.forgotten.map((f) => ({ ...f })))
    .on("read_game_again", (p) => {
      state.forgotten = state.forgotten.filter((f) => f.key !== p.key);
      return null;
    })
    .on("forget_external_game", (p) => {
      state.external = state.external.filter((g) => g.id !== p.externalGameId);
      state.forgotten = state.forgotten.filter((f) => f.key !== `external:${p.externalGameId}`);
      return null;
    });
  return state;
}

function demoCloud(subject: string, state: "synced" | "candidate"): LibraryItem["cloud"] {
  return {
    state,
    progress: 0,
    message: null,
    subject,
    head: null,
    stored_bytes: 0,
    versions_kept: 0,
    off_quota: false,
    excluded: false,
    save_path: null,
    state_path: null,
    last_backup_at: null,
    detection: state === "candidate" ? "candidate" : "confirmed",
    path_level: null,
    candidate_path: null,
    store_cloud: null,
    portability: "unknown",
    portability_notes: null,
    save_exclude: [],
    player_exclude: [],
    sync_anyway: false,
    multi_save: false,
    multi_save_default: false,
    multi_save_available: false,
    restore_safe: null,
  };
}
