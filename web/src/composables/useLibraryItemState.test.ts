import { createPinia, setActivePinia } from "pinia";
import { beforeEach, describe, expect, it } from "vitest";
import type { DownloadProgressEvent, LibraryCloud, LibraryItem, OwnedGameShort } from "@/ipc/types";
import { useDownloadsStore } from "@/stores/downloads";
import { useLibraryItemsStore } from "@/stores/library-items";
import { HIDDEN_OWNED_STATES, useLibraryItemState } from "./useLibraryItemState";

const game = (id: string, over: Partial<OwnedGameShort> = {}): OwnedGameShort => ({
  id,
  installed: false,
  game: { id: `g-${id}`, title: id, main_image: "" },
  is_favorite: false,
  ...over,
});
const cloud = (state: string): LibraryCloud =>
  ({ state, subject: "pylora:x", stored_bytes: 0, versions_kept: 0, message: null, head: null }) as LibraryCloud;
const listed = (g: OwnedGameShort, over: Partial<LibraryItem> = {}): LibraryItem => ({
  key: `pylora:${g.id}`,
  source: "pylora",
  title: g.game.title,
  cover_url: null,
  hero_url: null,
  screenshot_urls: [],
  installed_here: g.installed,
  install_path: null,
  hours: null,
  last_played: null,
  rating: null,
  launchable: true,
  pylora: g,
  external: null,
  cloud: null,
  forgotten_here: false,
  ...over,
});
const download = (gameId: string, status: string): DownloadProgressEvent =>
  ({ id: `d-${gameId}`, game_id: gameId, status }) as DownloadProgressEvent;

describe("an owned game's state in the library", () => {
  beforeEach(() => setActivePinia(createPinia()));

  it("reads what the items list says of the owned game under its own key", () => {
    const [a, b, c] = [game("o1"), game("o2"), game("o3")];
    useLibraryItemsStore().items = [
      listed(a, { forgotten_here: true }),
      listed(b, { cloud: cloud("conflict") }),
      // Another launcher's entry under a look-alike key is no owned game's.
      { ...listed(c, { forgotten_here: true }), pylora: null },
    ];
    const state = useLibraryItemState();
    expect(state.ownedItem(a)?.key).toBe("pylora:o1");
    expect([a, b, c].map(state.ownedForgotten)).toEqual([true, false, false]);
    expect(state.ownedCloud(b)?.state).toBe("conflict");
    expect(state.ownedItem(c)).toBeNull();
  });

  it("leaves out the cloud states an owned game's row does not show", () => {
    const games = [...HIDDEN_OWNED_STATES, "synced"].map((s, i) =>
      game(`o${i}`, { game: { id: s, title: s, main_image: "" } }),
    );
    useLibraryItemsStore().items = games.map((g) => listed(g, { cloud: cloud(g.game.id) }));
    const state = useLibraryItemState();
    expect(games.map((g) => state.ownedCloud(g)?.state ?? null)).toEqual([null, null, null, null, "synced"]);
  });

  it("counts a game on this PC when installed, not while its download runs or after an old finished job", () => {
    const downloads = useDownloadsStore();
    const [here, running, old] = [game("o1", { installed: true }), game("o2"), game("o3")];
    downloads.jobs = [download("g-o2", "downloading"), download("g-o3", "completed")];
    const state = useLibraryItemState();
    // A finished job the library has not seen finish is from before its
    // last read: the game was uninstalled since.
    expect([here, running, old].map(state.installState)).toEqual([true, false, false]);
  });
});
