import { afterEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { i18n } from "@/i18n";
import { createAppRouter } from "@/router";
import SearchBox from "@/shell/SearchBox.vue";
import SideRail from "@/shell/SideRail.vue";
import { useFlagsStore } from "@/stores/flags";
import { useOwnedLibraryStore } from "@/stores/library";
import { useSessionStore } from "@/stores/session";
import { freshApp } from "./support";
import { createForwarder, formatArg } from "@/platform/console";
import { ApiError } from "@/ipc/result";
import { interceptLinkClick } from "@/platform/links";
import { cleanProperties, navigationPath, shouldDropException } from "@/platform/analytics";
import { ageParts, badgeText } from "@/shell/format";
import { foldForSearch, listSlashCommands, matchFirst, moveHighlight, slashRoute } from "@/shell/search";
import { shortcutFor } from "@/shell/shortcuts";
import { selectPlacement } from "@/design/util";
import type { LibraryItem, OwnedGameShort } from "@/ipc/types";

afterEach(() => vi.restoreAllMocks());

describe("console forwarding", () => {
  it("sends 20 messages a second, then one drop warning with the count", () => {
    const sent: [string, string][] = [];
    const timers: (() => void)[] = [];
    let now = 0;
    const forward = createForwarder((level, message) => sent.push([level, message]), {
      now: () => now,
      setTimeout: (fn) => timers.push(fn),
    });
    for (let i = 0; i < 25; i++) forward("error", `boom ${i}`);
    expect(sent).toHaveLength(20);
    now = 1000;
    timers.shift()!();
    expect(sent.at(-1)).toEqual(["warn", "5 console messages dropped (over 20/s)"]);
    forward("warn", "next window");
    expect(sent.at(-1)).toEqual(["warn", "next window"]);
    expect(sent).toHaveLength(22);
  });

  it("ignores a failing log command", async () => {
    const forward = createForwarder(() => Promise.reject(new Error("no native side")));
    expect(() => forward("error", "x")).not.toThrow();
    const throwing = createForwarder(() => {
      throw new Error("sync failure");
    });
    expect(() => throwing("error", "x")).not.toThrow();
  });

  it.each<[unknown, string | RegExp]>([
    ["text", "text"],
    [{ a: 1 }, '{"a":1}'],
    [undefined, "undefined"],
    [new RangeError("bad"), /^RangeError: bad\n\s+at /],
    [new ApiError("API error 404: save_not_found"), "ApiError: API error 404: save_not_found"],
  ])("formats %j", (arg, expected) => {
    if (typeof expected === "string") expect(formatArg(arg)).toBe(expected);
    else expect(formatArg(arg)).toMatch(expected);
  });

  it("formats a value that JSON cannot write", () => {
    const circular: Record<string, unknown> = {};
    circular.self = circular;
    expect(formatArg(circular)).toBe("[object Object]");
  });
});

describe("external links", () => {
  function click(href: string, button = 0) {
    document.body.innerHTML = `<a href="${href}"><span id="inner">x</span></a>`;
    const event = new MouseEvent("click", { button, bubbles: true, cancelable: true });
    Object.defineProperty(event, "target", { value: document.getElementById("inner") });
    const open = vi.fn();
    interceptLinkClick(event, "app://localhost/store", open);
    return { prevented: event.defaultPrevented, opened: open.mock.calls.map((c) => c[0]) };
  }

  it.each<[string, number, boolean, string[]]>([
    ["https://example.com/a?b=1", 0, true, ["https://example.com/a?b=1"]],
    ["http://example.com/", 1, true, ["http://example.com/"]],
    ["/library", 0, false, []],
    ["app://localhost/friends", 0, false, []],
    ["mailto:someone@example.com", 0, true, []],
    ["javascript:alert(1)", 0, true, []],
    ["https://example.com/", 2, false, []],
  ])("%s (button %d)", (href, button, prevented, opened) => {
    expect(click(href, button)).toEqual({ prevented, opened });
  });
});

describe("search", () => {
  const allOn = () => true;

  it.each<[string, string | null]>([
    ["/Downloads", "downloads"],
    ["  /library ", "library"],
    ["/settings", null],
    ["library", null],
  ])("slash command %j opens %j", (text, route) => {
    expect(slashRoute(text)).toBe(route);
  });

  it("lists every command for '/' and hides those whose feature is off", () => {
    expect(listSlashCommands("/", allOn).map((c) => c.command)).toEqual([
      "/library",
      "/friends",
      "/store",
      "/marketplace",
      "/downloads",
      "/wishlist",
      "/cart",
      "/browse",
    ]);
    expect(listSlashCommands("/", (f) => f !== "store").map((c) => c.command)).toEqual([
      "/library",
      "/friends",
      "/marketplace",
      "/downloads",
      "/wishlist",
      "/cart",
    ]);
    expect(listSlashCommands("/W", allOn).map((c) => c.command)).toEqual(["/wishlist"]);
    expect(listSlashCommands("/zz", allOn)).toEqual([]);
  });

  it("matches without accents and case, and keeps the first five", () => {
    expect(foldForSearch("Tides of Éloria")).toBe("tides of eloria");
    const titles = ["Élan", "Eel", "elm", "Helm", "Bell", "Delta", "Zed"];
    expect(matchFirst("e", titles, (t) => t)).toEqual(["Élan", "Eel", "elm", "Helm", "Bell"]);
    expect(matchFirst("ÉLM", titles, (t) => t)).toEqual(["elm", "Helm"]);
  });

  it("wraps the highlight at both ends", () => {
    expect(moveHighlight(null, 3, 1)).toBe(0);
    expect(moveHighlight(null, 3, -1)).toBe(2);
    expect(moveHighlight(2, 3, 1)).toBe(0);
    expect(moveHighlight(0, 3, -1)).toBe(2);
    expect(moveHighlight(null, 0, 1)).toBeNull();
  });
});

describe("search field", () => {
  it.each([
    ["/Downloads", "/downloads"],
    ["brass", "/browse?q=brass"],
  ])(
    "%j opens %j, empties the field and closes its dropdown",
    async (text, path) => {
      freshApp().on("get_user_library_list", []).on("get_cached_user_library_list", []).on("get_library_items", []);
      useSessionStore().$patch({
        initialised: true,
        authenticated: true,
        user: { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null },
      });
      useFlagsStore().set({ store: true, downloads: true });
      const router = createAppRouter(true);
      await router.push("/");
      const wrapper = mount(SearchBox, {
        attachTo: document.body,
        global: { plugins: [getActivePinia()!, i18n, router] },
      });
      const input = wrapper.get<HTMLInputElement>('[data-testid="search-input"]');
      input.element.focus();
      await input.setValue(text);
      await input.trigger("keydown", { key: "Enter" });
      await vi.waitFor(() => expect(router.currentRoute.value.fullPath).toBe(path), { timeout: 15_000 });
      // Past the dropdown's closing delay.
      await new Promise((r) => setTimeout(r, 200));
      await flushPromises();
      expect(input.element.value).toBe("");
      expect(document.activeElement).not.toBe(input.element);
      expect(wrapper.find('[data-testid="search-dropdown"]').exists()).toBe(false);
      wrapper.unmount();
      // The page opened is loaded on first visit, slow on a busy machine.
    },
    20_000,
  );
});

describe("search field hits", () => {
  const ownedGame = (id: string, title: string): OwnedGameShort => ({
    id,
    installed: true,
    game: { id: `g-${id}`, title, main_image: "" },
    is_favorite: false,
  });
  const other = (key: string, source: LibraryItem["source"], title: string): LibraryItem => ({
    key,
    source,
    title,
    cover_url: null,
    hero_url: null,
    screenshot_urls: [],
    installed_here: false,
    install_path: null,
    hours: null,
    last_played: null,
    rating: null,
    launchable: true,
    pylora: null,
    external: { id: key.replace("external:", ""), source, external_id: title, title, cloud_save_excluded: false },
    cloud: null,
    forgotten_here: false,
  });

  async function searchBox() {
    freshApp()
      .on("get_user_library_list", [ownedGame("o1", "Brass Lantern"), ownedGame("o2", "Ember Cartographer")])
      .on("get_cached_user_library_list", [])
      .on("get_library_items", [
        other("external:steam-70", "steam", "Half-Life"),
        other("external:itch-9", "itch", "Orbital Garden"),
        other("external:steam-9", "steam", "Orbital Garden"),
        other("external:rom-2", "emulator", "Lantern Knight"),
      ]);
    useSessionStore().$patch({
      initialised: true,
      authenticated: true,
      user: { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null },
    });
    useFlagsStore().set({ store: true, marketplace: true, emulators: true });
    const router = createAppRouter(true);
    await router.push("/");
    const wrapper = mount(SearchBox, {
      attachTo: document.body,
      global: { plugins: [getActivePinia()!, i18n, router] },
    });
    const input = wrapper.get<HTMLInputElement>('[data-testid="search-input"]');
    input.element.focus();
    await input.trigger("focus");
    await flushPromises();
    const type = async (text: string) => {
      await input.setValue(text);
      await flushPromises();
    };
    const labels = () => wrapper.findAll(".pq-search__entry").map((e) => e.find("span").text());
    const highlighted = () =>
      wrapper.find(".pq-search__entry--on").exists() && wrapper.get(".pq-search__entry--on span").text();
    return { wrapper, router, input, type, labels, highlighted };
  }

  it("lists owned games, other launchers' games and ROMs, a game of two copies once, then the store and the marketplace", async () => {
    const { wrapper, type, labels } = await searchBox();
    await type("lantern");
    expect(labels()).toEqual([
      "Brass Lantern",
      "Lantern Knight",
      "Search the store for “lantern”",
      "Search the marketplace for “lantern”",
    ]);
    await type("orbital");
    expect(labels().filter((l) => l === "Orbital Garden")).toHaveLength(1);
    wrapper.unmount();
  });

  it.each<[string, string, (t: Awaited<ReturnType<typeof searchBox>>) => Promise<void>, string]>([
    ["the only hit, highlighted", "half", async () => undefined, "/?item=external:steam-70"],
    [
      "the only hit, found once the library came in",
      "brass",
      async (t) => {
        useOwnedLibraryStore().games = [];
        await t.type("brass ");
        await t.type("brass");
        expect(t.highlighted()).toBe(false);
        useOwnedLibraryStore().games = [ownedGame("o1", "Brass Lantern")];
        await flushPromises();
      },
      "/?game=g-o1",
    ],
    [
      "the hit the pointer is on",
      "lantern",
      async (t) => void (await t.wrapper.findAll(".pq-search__entry")[1]!.trigger("mousemove")),
      "/?item=external:rom-2",
    ],
    [
      "the hit chosen with the arrows",
      "lantern",
      async (t) => void (await t.input.trigger("keydown", { key: "ArrowDown" })),
      "/?game=g-o1",
    ],
    [
      "the marketplace entry",
      "lantern",
      async (t) => void (await t.wrapper.get('[data-testid="search-entry-s:marketplace"]').trigger("mousemove")),
      "/marketplace?q=lantern",
    ],
    ["the store, with nothing highlighted", "lantern", async () => undefined, "/browse?q=lantern"],
  ])(
    "Enter opens %s",
    async (_what, text, choose, path) => {
      const t = await searchBox();
      await t.type(text);
      await choose(t);
      await t.input.trigger("keydown", { key: "Enter" });
      await vi.waitFor(() => expect(t.router.currentRoute.value.fullPath).toBe(path), { timeout: 15_000 });
      t.wrapper.unmount();
    },
    20_000,
  );
});

describe("shell formats", () => {
  it.each<[number, string, number]>([
    [59_000, "time.justNow", 0],
    [60_000, "time.minutesAgo", 1],
    [3_599_000, "time.minutesAgo", 59],
    [7_200_000, "time.hoursAgo", 2],
    [3 * 86_400_000, "time.daysAgo", 3],
  ])("age of %d ms", (age, key, n) => {
    expect(ageParts(0, age)).toEqual({ key, n });
  });

  it("caps badges at 9+", () => {
    expect([0, 1, 9, 10, 250].map(badgeText)).toEqual([null, "1", "9", "9+", "9+"]);
  });

  it.each<[Partial<KeyboardEvent>, boolean, string | null]>([
    [{ key: "k", ctrlKey: true }, false, "search"],
    [{ key: "k", metaKey: true }, false, null],
    [{ key: "k", metaKey: true }, true, "search"],
    [{ key: "+", ctrlKey: true }, false, "zoom-in"],
    [{ key: "_", ctrlKey: true }, false, "zoom-out"],
    [{ key: "0", ctrlKey: true }, false, "zoom-reset"],
    [{ key: "0" }, false, null],
    [{ key: "Escape" }, false, "escape"],
  ])("shortcut %j (mac %s)", (e, mac, action) => {
    expect(shortcutFor({ ctrlKey: false, metaKey: false, altKey: false, ...e } as KeyboardEvent, mac)).toBe(action);
  });
});

describe("analytics rules", () => {
  it.each<[string, boolean]>([
    ["ResizeObserver loop completed with undelivered notifications", true],
    ["Request failed: x [pylora:offline]", true],
    ["TypeError: failed to fetch", true],
    ["API error 404: not found", true],
    ['API error 400: {"code":"FST_ERR_VALIDATION"}', false],
    ["API error 500: boom", false],
    ["TypeError: x is undefined", false],
    ["", false],
  ])("exception %j dropped: %s", (text, dropped) => {
    expect(shouldDropException(text)).toBe(dropped);
  });

  it("drops empty properties and query strings", () => {
    expect(cleanProperties({ a: 1, b: "", c: null, d: undefined, e: false })).toEqual({ a: 1, e: false });
    expect(navigationPath("/browse?q=my+email#top")).toBe("/browse");
  });
});

describe("select placement", () => {
  const viewport = { width: 1280, height: 800 };
  it("opens below with room, above when the bottom is short", () => {
    const below = selectPlacement({ top: 100, bottom: 134, left: 40, width: 120 }, viewport);
    expect(below).toMatchObject({ above: false, top: 138, width: 160, maxHeight: 360 });
    const above = selectPlacement({ top: 700, bottom: 734, left: 40, width: 500 }, viewport);
    expect(above).toMatchObject({ above: true, width: 420, maxHeight: 360, top: 700 - 4 - 360 });
  });

  it("keeps at least 120 px and stays inside a narrow window", () => {
    const p = selectPlacement({ top: 20, bottom: 54, left: 250, width: 300 }, { width: 300, height: 120 });
    expect(p.maxHeight).toBe(120);
    expect(p.width).toBe(284);
    expect(p.left).toBe(8);
  });
});

describe("side rail", () => {
  it.each<[string, string]>([
    ["/store", "store"],
    ["/store/game/g1", "store"],
    ["/wishlist", "store"],
    ["/browse", "store"],
    ["/forum/game/g1", "forum"],
    ["/downloads", "downloads"],
    ["/", "library"],
  ])("lights the item of the page shown (%s)", async (path, item) => {
    freshApp().on("list_downloads", []);
    useFlagsStore().set({ store: true, forum: true, downloads: true, marketplace: true });
    useSessionStore().$patch({
      initialised: true,
      authenticated: true,
      user: { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null },
    });
    const router = createAppRouter(true);
    await router.push(path);
    const w = mount(SideRail, { global: { plugins: [getActivePinia()!, i18n, router] } });
    await flushPromises();
    expect(w.findAll(".pq-rail__item--active").map((e) => e.attributes("data-testid"))).toEqual([`rail-${item}`]);
    w.unmount();
  });
});
