import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { FakeIpc } from "@/ipc/fake";
import type { DiscoveredGame, LibraryItem, ScanSummary } from "@/ipc/generated/commands";
import LibraryBanners from "@/pages/library/LibraryBanners.vue";
import { useDiscoveryStore } from "@/stores/discovery";
import { useFlagsStore } from "@/stores/flags";
import { useLibraryItemsStore } from "@/stores/library-items";
import { usePreferencesStore } from "@/stores/preferences";
import { useSessionStore } from "@/stores/session";
import { useToastStore } from "@/stores/toasts";
import { i18n } from "@/i18n";
import { freshLibraryApp, mountLibrary, owned } from "./library-fixtures";

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshLibraryApp();
  ipc.on("local_store_set", null).on("local_store_save", null);
  usePreferencesStore().$patch((s) => {
    s.loaded = true;
    s.prefs.scannedAccounts = ["ada"];
  });
});

const game = (n: number, state: string | null = null): LibraryItem => ({
  key: `external:${n}`,
  source: "steam",
  title: `Game ${n}`,
  cover_url: null,
  hero_url: null,
  screenshot_urls: [],
  installed_here: true,
  install_path: `/games/${n}`,
  hours: null,
  last_played: null,
  rating: null,
  launchable: true,
  pylora: null,
  external: { id: String(n), source: "steam", external_id: String(n), title: `Game ${n}`, cloud_save_excluded: false },
  cloud: state ? ({ subject: `s${n}`, state } as unknown as LibraryItem["cloud"]) : null,
  forgotten_here: false,
});
const found = { id: "d1", title: "Lantern", path: "C:/Games/Lantern" } as unknown as DiscoveredGame;
const shown = (root: { findAll: (s: string) => { attributes: (a: string) => string | undefined }[] }) =>
  root.findAll('[data-testid^="library-banner-"][role]').map((b) => b.attributes("data-testid"));

describe("the library's banners", () => {
  it.each([
    ["offline", { offline: true }, [], [], "library-banner-offline", "No connection · sync paused"],
    ["storage full", {}, ["paused"], [], "library-banner-storage", "Cloud storage is full · sync paused"],
    ["machine limit", {}, ["device_limit"], [], "library-banner-machines", "This machine can't sync yet"],
    ["discovered games", {}, [], [found], "library-banner-discovered", "1 game found on this PC"],
  ])("shows the %s banner only while it holds", async (_name, session, states, discovered, id, text) => {
    useSessionStore().$patch(session);
    useDiscoveryStore().$patch({ games: discovered });
    ipc.on(
      "get_library_items",
      states.map((s, i) => game(i, s)),
    );
    await useLibraryItemsStore().refresh(true, false);
    const wrapper = mount(LibraryBanners, { props: { cloudSaves: true }, global: { plugins: [i18n] } });
    await flushPromises();
    expect(shown(wrapper)).toEqual([id]);
    expect(wrapper.get(`[data-testid="${id}"]`).text()).toContain(text);
  });

  it("without cloud saves, says nothing of storage or machines", async () => {
    ipc.on("get_library_items", [game(0, "paused"), game(1, "device_limit")]);
    await useLibraryItemsStore().refresh(false, false);
    const wrapper = mount(LibraryBanners, { global: { plugins: [i18n] } });
    await flushPromises();
    expect(shown(wrapper)).toEqual([]);
  });

  it.each(["grid", "list"])("stand above the list in the %s view, in their order", async (view) => {
    useFlagsStore().set({ "library-sync": true, "cloud-saves": true });
    usePreferencesStore().$patch((s) => {
      s.prefs.libraryDefaultView = view as typeof s.prefs.libraryDefaultView;
    });
    useDiscoveryStore().$patch({ games: [found] });
    ipc
      .on("get_user_library_list", [owned("o1", "Ember")])
      .on("get_library_items", [game(1, "device_limit"), game(2, "paused"), game(3)])
      .on("refresh_library_items", null);
    const { wrapper } = await mountLibrary("/", true);
    // Offline from here on: the machine-limit and discovered banners step aside.
    expect(shown(wrapper)).toEqual(["library-banner-storage", "library-banner-machines", "library-banner-discovered"]);
    useSessionStore().$patch({ offline: true });
    await flushPromises();
    expect(shown(wrapper)).toEqual(["library-banner-offline", "library-banner-storage"]);
    const banners = wrapper.get('[data-testid="library-banners"]').element;
    const list = wrapper.get('[data-testid="library-items"]').element;
    expect(banners.compareDocumentPosition(list) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(wrapper.get('[data-testid="library-external"]').find('[data-testid^="library-banner-"]').exists()).toBe(
      false,
    );
    wrapper.unmount();
  });
});

describe("the top bar's Scan for games", () => {
  it.each([
    [1, "1 game found"],
    [3, "3 games found"],
  ])("runs a later scan, says Scanning… meanwhile, then what it found: %i", async (n, status) => {
    let finish: (s: ScanSummary) => void = () => {};
    ipc
      .on("get_user_library_list", [owned("o1", "Ember")])
      .on("get_library_items", [game(1)])
      .on("refresh_library_items", null)
      .on("scan_library", () => new Promise((r) => (finish = (s) => r(s))));
    const { wrapper } = await mountLibrary("/");
    const button = wrapper.get('[data-testid="library-scan-for-games"]');
    expect(button.text()).toBe("Scan for games");
    await button.trigger("click");
    await flushPromises();
    expect(button.text()).toBe("Scanning…");
    expect(button.attributes("disabled")).toBeDefined();
    finish({ step: "done", found: n, sources: [], done: true, cut_short: [] });
    await flushPromises();
    expect(ipc.callsOf("scan_library")).toHaveLength(1);
    expect(useToastStore().toasts.at(-1)).toMatchObject({ title: "Library scan", status });
    expect(button.text()).toBe("Scan for games");
    wrapper.unmount();
  });
});
