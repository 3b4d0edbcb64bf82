import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, type VueWrapper } from "@vue/test-utils";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { LibraryItem, LibraryScanProgress } from "@/ipc/generated/commands";
import { firstRunDue, firstRunPercent, firstRunStep } from "@/pages/library/scan/first-run";
import { installDemoLibrary, type DemoLibrary } from "@/platform/demo-library";
import { useDiscoveryStore } from "@/stores/discovery";
import { useFlagsStore } from "@/stores/flags";
import { usePreferencesStore } from "@/stores/preferences";
import { useSessionStore } from "@/stores/session";
import { freshLibraryApp, mountLibrary, owned } from "./library-fixtures";

let ipc: FakeIpc;
let library: DemoLibrary;
let written: () => { scannedAccounts?: string[] } | null;
beforeEach(() => {
  ipc = freshLibraryApp().on("get_user_library_list", [owned("o1", "Ember")]);
  useFlagsStore().set({ "library-sync": true });
  library = installDemoLibrary(ipc, () => []);
  library.tickMs = 0;
  written = scannedPrefs([]);
});

/** Preferences loaded with these accounts scanned; what the page writes back
 *  is read through the function answered. */
function scannedPrefs(accounts: string[]): () => { scannedAccounts?: string[] } | null {
  let stored: { scannedAccounts?: string[] } | null = null;
  ipc
    .on("local_store_set", (p) => {
      stored = JSON.parse(String(p.valueJson));
      return null;
    })
    .on("local_store_save", null);
  usePreferencesStore().$patch((s) => {
    s.loaded = true;
    s.prefs.scannedAccounts = accounts;
  });
  return () => stored;
}

const screen = (w: VueWrapper) => w.find('[data-testid="first-run"]');
const rows = (w: VueWrapper) => w.findAll(".pq-discovered__row");
const titles = (w: VueWrapper) => rows(w).map((r) => r.find(".pq-discovered__title").text());
const addButton = (w: VueWrapper) => w.get('[data-testid="discovered-add"]');

/** The page at "/", once its scan and discovery have settled. */
async function firstRunPage() {
  const { wrapper } = await mountLibrary("/", true);
  await vi.waitFor(() => expect(screen(wrapper).attributes("data-phase")).toMatch(/found|done|failed/));
  await flushPromises();
  return wrapper;
}

describe("when the first run is due", () => {
  it.each<[string, boolean, boolean, string | undefined, string[], boolean]>([
    ["due", true, true, "ada", ["grace"], true],
    ["preferences not loaded yet", false, true, "ada", [], false],
    ["library sync off", true, false, "ada", [], false],
    ["nobody signed in", true, true, undefined, [], false],
    ["this account scanned here before", true, true, "ada", ["ada"], false],
  ])("%s", (_name, loaded, sync, user, scanned, due) => {
    expect(firstRunDue(loaded, sync, user, scanned)).toBe(due);
  });
});

describe("the first run's progress", () => {
  const progress = (reported: number, step = "steam"): LibraryScanProgress => ({
    step,
    found: 0,
    sources: Array.from({ length: reported }, () => ({ source: "steam" as const, count: 0 })),
    done: false,
  });
  it.each<[string, LibraryScanProgress | null, boolean, boolean, number]>([
    ["nothing reported yet", null, false, false, 8],
    ["one source of fourteen", progress(1), false, false, 8],
    ["seven of fourteen", progress(7), false, false, 50],
    ["every source", progress(14), false, false, 92],
    ["discovery running", progress(14), true, false, 96],
    ["done", progress(14), false, true, 100],
  ])("%s", (_name, p, discovering, done, percent) => {
    expect(firstRunPercent(p, discovering, done)).toBe(percent);
  });

  it("says what it reads: discovery, a source, a step, else the manifests", () => {
    expect(firstRunStep(progress(3, "gog"), true)).toEqual({ key: "discovering" });
    expect(firstRunStep(progress(3, "gog"), false)).toEqual({ key: "source", source: "GOG" });
    expect(firstRunStep(progress(14, "syncing"), false)).toEqual({ key: "step", step: "syncing" });
    expect(firstRunStep(null, false)).toEqual({ key: "manifests" });
  });
});

describe("the first-run screen", () => {
  it("stands in for the library and scans by itself, then offers the games found outside the launchers", async () => {
    const wrapper = await firstRunPage();
    expect(wrapper.find('[data-testid="library-items"]').exists()).toBe(false);
    expect(ipc.callsOf("scan_library")).toHaveLength(1);
    expect(ipc.callsOf("discover_games")).toHaveLength(1);
    const text = screen(wrapper).text();
    expect(text).toContain("Found outside your launchers");
    expect(text).toContain("Games found on this PC");
    expect(text).toContain(
      "Windows has seen these run as games, but no launcher lists them. Pick the ones to add to your library. Nothing is added until you choose.",
    );
    expect(titles(wrapper)).toEqual(["Hollow Tide", "Lumen Drift"]);
    wrapper.unmount();
  });

  it("counts the chosen games on its button, adds them, re-reads the library and ends", async () => {
    const wrapper = await firstRunPage();
    const [hollow, lumen] = library.discoverable;
    expect(addButton(wrapper).text()).toBe("Add selected");
    expect(addButton(wrapper).attributes("disabled")).toBeDefined();
    await wrapper.get(`[data-testid="discovered-pick-${lumen!.key}"]`).setValue(true);
    expect(addButton(wrapper).text()).toBe("Add 1 game");
    await wrapper.get(`[data-testid="discovered-pick-${hollow!.key}"]`).setValue(true);
    expect(addButton(wrapper).text()).toBe("Add 2 games");
    await wrapper.get(`[data-testid="discovered-pick-${hollow!.key}"]`).setValue(false);
    expect(addButton(wrapper).text()).toBe("Add 1 game");

    const reads = ipc.callsOf("get_library_items").length;
    await addButton(wrapper).trigger("click");
    await flushPromises();
    expect(ipc.callsOf("accept_discovered_games").map((c) => c.payload)).toEqual([{ keys: [lumen!.key] }]);
    expect(ipc.callsOf("get_library_items").length).toBeGreaterThan(reads);
    expect(written()?.scannedAccounts).toEqual(["ada"]);
    await flushPromises();
    expect(screen(wrapper).exists()).toBe(false);
    expect(wrapper.find('[data-testid="library-items"]').text()).toContain("Lumen Drift");
    wrapper.unmount();
  });

  it("brings the chosen rows back and says why when adding fails", async () => {
    ipc.on("accept_discovered_games", fakeError("Adding the games failed: disk gone"));
    const wrapper = await firstRunPage();
    for (const g of library.discoverable) await wrapper.get(`[data-testid="discovered-pick-${g.key}"]`).setValue(true);
    await addButton(wrapper).trigger("click");
    await flushPromises();
    expect(titles(wrapper)).toEqual(["Hollow Tide", "Lumen Drift"]);
    expect(wrapper.get('[data-testid="discovered-error"]').text()).toContain("disk gone");
    expect(screen(wrapper).attributes("data-phase")).toBe("found");
    expect(written()).toBeNull();
    wrapper.unmount();
  });

  it('takes a row off at once on "Not a game", and puts it back where it was when refusing fails', async () => {
    const wrapper = await firstRunPage();
    const [hollow, lumen] = library.discoverable;
    type Outcome = ReturnType<typeof fakeError> | null;
    let answer: (v: Outcome) => void = () => {};
    ipc.on("reject_discovered_game", () => new Promise<Outcome>((r) => (answer = r)));
    await wrapper.get(`[data-testid="discovered-reject-${hollow!.key}"]`).trigger("click");
    expect(titles(wrapper)).toEqual(["Lumen Drift"]);
    answer(fakeError("Failed to save the game discovery: read-only"));
    await flushPromises();
    expect(titles(wrapper)).toEqual(["Hollow Tide", "Lumen Drift"]);
    expect(wrapper.get('[data-testid="discovered-error"]').text()).toContain("read-only");

    ipc.on("reject_discovered_game", null);
    await wrapper.get(`[data-testid="discovered-reject-${lumen!.key}"]`).trigger("click");
    await flushPromises();
    expect(ipc.callsOf("reject_discovered_game").at(-1)!.payload).toEqual({ key: lumen!.key });
    expect(titles(wrapper)).toEqual(["Hollow Tide"]);
    expect(wrapper.find('[data-testid="discovered-error"]').exists()).toBe(false);
    wrapper.unmount();
  });

  it("with nothing discovered, or discovery failing, opens the library from the count of games found", async () => {
    ipc.on("discover_games", fakeError("Game discovery failed: panicked"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const wrapper = await firstRunPage();
    expect(screen(wrapper).attributes("data-phase")).toBe("done");
    expect(warn).toHaveBeenCalled();
    warn.mockRestore();
    expect(wrapper.get('[data-testid="first-run-progress"]').attributes("value")).toBe("100");
    const open = wrapper.get('[data-testid="first-run-open"]');
    const found = library.installed.filter((i) => !i.emulator).length;
    expect(found).toBeGreaterThan(1);
    expect(open.text()).toBe(`Open library · ${found} games`);
    await open.trigger("click");
    await flushPromises();
    expect(written()?.scannedAccounts).toEqual(["ada"]);
    expect(screen(wrapper).exists()).toBe(false);
    wrapper.unmount();
  });

  it("is skipped for this account only, and not due at all with library sync off", async () => {
    written = scannedPrefs(["grace"]);
    library.tickMs = 20;
    const { wrapper } = await mountLibrary("/");
    expect(screen(wrapper).attributes("data-phase")).toBe("scanning");
    await wrapper.get('[data-testid="library-first-run-skip"]').trigger("click");
    await flushPromises();
    expect(written()?.scannedAccounts).toEqual(["grace", "ada"]);
    expect(screen(wrapper).exists()).toBe(false);
    wrapper.unmount();

    // Scanned once: the library opens on the list.
    const scans = ipc.callsOf("scan_library").length;
    const again = (await mountLibrary("/")).wrapper;
    expect(screen(again).exists()).toBe(false);
    again.unmount();

    useSessionStore().$patch({ user: { id: "bob", email: null, name: null, pseudo: "bob", avatar_url: null } });
    useFlagsStore().set({ "library-sync": false });
    const off = (await mountLibrary("/")).wrapper;
    expect(screen(off).exists()).toBe(false);
    expect(ipc.callsOf("scan_library")).toHaveLength(scans);
    off.unmount();
  });

  it("starts over for another account signed in while it shows", async () => {
    const wrapper = await firstRunPage();
    expect(ipc.callsOf("scan_library")).toHaveLength(1);
    useSessionStore().$patch({ user: { id: "bob", email: null, name: null, pseudo: "bob", avatar_url: null } });
    await vi.waitFor(() => expect(ipc.callsOf("discover_games")).toHaveLength(2));
    await flushPromises();
    expect(ipc.callsOf("scan_library")).toHaveLength(2);
    expect(screen(wrapper).attributes("data-phase")).toBe("found");
    await wrapper.get('[data-testid="discovered-skip"]').trigger("click");
    await flushPromises();
    expect(written()?.scannedAccounts).toEqual(["bob"]);
    wrapper.unmount();
  });

  it("ends once a folder is added by hand, and stays when none was picked", async () => {
    ipc.on("discover_games", []);
    const game: LibraryItem = {
      key: "external:ext-manual-x",
      source: "manual",
      title: "Ember Hollow",
      cover_url: null,
      hero_url: null,
      screenshot_urls: [],
      installed_here: true,
      install_path: "/games/Ember Hollow",
      hours: null,
      last_played: null,
      rating: null,
      launchable: true,
      pylora: null,
      external: null,
      cloud: null,
      forgotten_here: false,
    };
    let picked: LibraryItem | null = null;
    ipc.on("add_manual_game_folder", () => picked);
    const wrapper = await firstRunPage();
    await wrapper.get('[data-testid="library-add-folder"]').trigger("click");
    await flushPromises();
    expect(screen(wrapper).exists()).toBe(true);
    expect(written()).toBeNull();

    picked = game;
    await wrapper.get('[data-testid="library-add-folder"]').trigger("click");
    await flushPromises();
    expect(written()?.scannedAccounts).toEqual(["ada"]);
    expect(screen(wrapper).exists()).toBe(false);
    wrapper.unmount();
  });

  it("leaves skipped discoveries to the library's banner, whose dialog offers the same choices", async () => {
    const wrapper = await firstRunPage();
    await wrapper.get('[data-testid="discovered-skip"]').trigger("click");
    await flushPromises();
    expect(screen(wrapper).exists()).toBe(false);
    const banner = wrapper.get('[data-testid="library-banner-discovered"]');
    expect(banner.text()).toContain("2 games found on this PC");
    expect(banner.text()).toContain(
      "Windows has seen them run as games outside any launcher. Review them before anything is added.",
    );
    await wrapper.get('[data-testid="library-banner-review"]').trigger("click");
    await flushPromises();
    const dialog = document.querySelector('[data-testid="discovered-dialog"]')!;
    expect(dialog.textContent).toContain("Found outside your launchers");
    expect(dialog.textContent).toContain("Nothing is added until you choose.");
    const [hollow, lumen] = library.discoverable;
    const pick = dialog.querySelector<HTMLInputElement>(`[data-testid="discovered-pick-${hollow!.key}"]`)!;
    pick.click();
    await flushPromises();
    const add = dialog.querySelector<HTMLButtonElement>('[data-testid="discovered-add"]')!;
    expect(add.textContent?.trim()).toBe("Add 1 game");
    add.click();
    await flushPromises();
    expect(ipc.callsOf("accept_discovered_games").at(-1)!.payload).toEqual({ keys: [hollow!.key] });
    expect(document.querySelector('[data-testid="discovered-dialog"]')).toBeNull();
    expect(wrapper.get('[data-testid="library-banner-discovered"]').text()).toContain("1 game found on this PC");
    expect(useDiscoveryStore().games.map((g) => g.key)).toEqual([lumen!.key]);

    await wrapper.get('[data-testid="library-banner-not-now"]').trigger("click");
    expect(wrapper.find('[data-testid="library-banner-discovered"]').exists()).toBe(false);
    wrapper.unmount();
  });
});
