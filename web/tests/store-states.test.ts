import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import { i18n } from "@/i18n";
import { createAppRouter } from "@/router";
import { addDemoStore } from "@/platform/demo-store";
import DlcStorePage from "@/pages/store/DlcStorePage.vue";
import ForYouPage from "@/pages/store/ForYouPage.vue";
import GameDlcsPage from "@/pages/store/GameDlcsPage.vue";
import GameStorePage from "@/pages/store/GameStorePage.vue";
import WishlistPage from "@/pages/store/WishlistPage.vue";
import { initialMedia, mediaList, thumbStart } from "@/pages/store/game-page";
import { useFlagsStore } from "@/stores/flags";
import { useSessionStore } from "@/stores/session";
import { useWalletStore } from "@/stores/wallet";
import { deferred, freshApp } from "./support";

// The demo store answers every store command in its declared form; each case
// below overrides the one command whose state it looks at.
let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp().on("get_user_library_list", []);
  addDemoStore(ipc);
  useSessionStore().$patch({
    initialised: true,
    authenticated: true,
    user: { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null },
  });
  useFlagsStore().set({ store: true, "store-wishlist": true, "store-checkout": true, "store-for-you": true });
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

async function mountAt(component: object, path: string) {
  const router = createAppRouter(true);
  await router.push(path);
  const wrapper = mount(component, { global: { plugins: [getActivePinia()!, i18n, router] } });
  await flushPromises();
  return wrapper;
}

const UNAVAILABLE = "The Pylora store is not available in your country yet";

describe("buying where the store does not sell", () => {
  const pages = [
    {
      page: "game page",
      component: GameStorePage,
      path: "/store/game/g-tides",
      buttons: ["add-to-cart", "addons-add"],
    },
    { page: "game add-ons", component: GameDlcsPage, path: "/store/game/g-tides/dlcs", buttons: ["dlc-add"] },
    { page: "add-on page", component: DlcStorePage, path: "/store/dlc/g-tides-soundtrack", buttons: ["dlc-add"] },
  ];
  it.each(pages.flatMap((p) => [true, false].map((available) => ({ ...p, available }))))(
    "$page: buttons on when the market sells is $available",
    async ({ component, path, buttons, available }) => {
      useWalletStore().market = { available, currency: "usd", region: "us", tax_mode: "exclusive", reason: "" };
      const wrapper = await mountAt(component, path);
      for (const id of buttons) {
        const found = wrapper.findAll(`[data-testid="${id}"]`);
        expect(found.length, id).toBeGreaterThan(0);
        for (const b of found) {
          expect(b.attributes("disabled"), id).toBe(available ? undefined : "");
          expect(b.attributes("title"), id).toBe(available ? undefined : UNAVAILABLE);
        }
      }
      if (!available) {
        for (const b of wrapper.findAll("button").filter((b) => /Add/.test(b.text()))) await b.trigger("click");
        await flushPromises();
        expect(ipc.callsOf("add_to_cart")).toEqual([]);
      }
    },
  );
});

describe("reading a page's data", () => {
  const pages = [
    {
      page: "game page",
      component: GameStorePage,
      path: "/store/game/g-tides",
      command: "get_game_details",
      prefix: "game",
      failed: "Could not load this game.",
      shown: "game-title",
    },
    {
      page: "add-on page",
      component: DlcStorePage,
      path: "/store/dlc/g-tides-soundtrack",
      command: "get_dlc_details",
      prefix: "dlc",
      failed: "Could not load this add-on.",
      shown: "dlc-title",
    },
    {
      page: "game add-ons",
      component: GameDlcsPage,
      path: "/store/game/g-tides/dlcs",
      command: "get_game_dlcs",
      prefix: "dlcs",
      failed: "Could not load the add-ons.",
      shown: "dlc-count",
    },
  ] as const;

  it.each(pages)(
    "$page: loading, then the failure with its retry, then the page",
    async ({ component, path, command, prefix, failed, shown }) => {
      const first = deferred<void>();
      ipc.on(command, async () => {
        await first.promise;
        return fakeError("API error 503 Service Unavailable");
      });
      const wrapper = await mountAt(component, path);
      expect(wrapper.get(`[data-testid="${prefix}-loading"]`).text()).toBe("loading the store…");
      expect(wrapper.find(`[data-testid="${shown}"]`).exists()).toBe(false);

      first.resolve();
      await flushPromises();
      expect(wrapper.find(`[data-testid="${prefix}-loading"]`).exists()).toBe(false);
      const error = wrapper.get(`[data-testid="${prefix}-error"]`);
      expect(error.attributes("role")).toBe("alert");
      expect(error.text()).toContain(failed);

      addDemoStore(ipc);
      await wrapper.get(`[data-testid="${prefix}-retry"]`).trigger("click");
      await flushPromises();
      expect(wrapper.find(`[data-testid="${prefix}-error"]`).exists()).toBe(false);
      expect(wrapper.find(`[data-testid="${shown}"]`).exists()).toBe(true);
    },
  );

  it("keeps the game shown when a later read of it fails", async () => {
    addDemoStore(ipc).myTags["g-tides"] = ["Cozy"];
    const wrapper = await mountAt(GameStorePage, "/store/game/g-tides");
    ipc.on("get_game_details", fakeError("API error 503 Service Unavailable"));
    await wrapper.get('[data-testid="remove-tag"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("remove_tag_from_game")).toHaveLength(1);
    expect(wrapper.find('[data-testid="game-error"]').exists()).toBe(false);
    expect(wrapper.find('[data-testid="game-title"]').exists()).toBe(true);
  });

  it("keeps the wishlist shown when a later read of it fails, and offers the retry only when nothing is shown", async () => {
    addDemoStore(ipc).wishlist.push("g-tides");
    const first = await mountAt(WishlistPage, "/store/wishlist");
    const shown = first.findAll('[data-testid="wishlist-row"]').length;
    expect(shown).toBeGreaterThan(0);
    first.unmount();

    ipc.on("get_wishlist", fakeError("API error 503 Service Unavailable"));
    const again = await mountAt(WishlistPage, "/store/wishlist");
    expect(again.find('[data-testid="wishlist-error"]').exists()).toBe(false);
    expect(again.findAll('[data-testid="wishlist-row"]')).toHaveLength(shown);
  });

  it("For You says it is loading, then shows the error's own text", async () => {
    const answer = deferred<void>();
    ipc.on("get_store_for_you", async () => {
      await answer.promise;
      return fakeError("Recommendations are resting");
    });
    const wrapper = await mountAt(ForYouPage, "/store/for-you");
    expect(wrapper.get('[data-testid="for-you-loading"]').text()).toBe("loading the store…");
    answer.resolve();
    await flushPromises();
    expect(wrapper.find('[data-testid="for-you-loading"]').exists()).toBe(false);
    expect(wrapper.get('[data-testid="for-you-error"]').text()).toBe("Recommendations are resting");
  });
});

describe("the game page's media", () => {
  const list = ["a.jpg", "b.jpg", "clip.mp4", "d.jpg", "e.jpg", "f.jpg", "g.jpg"];
  it.each([
    ["the route's index", "3", "clip.mp4", 3],
    ["the route's first index when repeated", ["1", "4"], null, 1],
    ["the preview video when the index is past the end", "7", "clip.mp4", 2],
    ["the preview video when the index is negative", "-1", "clip.mp4", 2],
    ["the preview video when the index is not a number", "x", "clip.mp4", 2],
    ["the first item without either", undefined, null, 0],
    ["the first item when the video is not in the list", undefined, "other.mp4", 0],
  ])("starts at %s", (_, query, video, expected) => {
    expect(initialMedia(list, query, video)).toBe(expected);
  });

  it("adds the main image at the end only when the media list lacks it", () => {
    expect(mediaList({ media_path: ["a.jpg", "b.jpg"], main_image: "m.jpg" })).toEqual(["a.jpg", "b.jpg", "m.jpg"]);
    expect(mediaList({ media_path: ["m.jpg", "b.jpg"], main_image: "m.jpg" })).toEqual(["m.jpg", "b.jpg"]);
  });

  it.each([
    ["keeps a window that shows the item", 1, 3, 7, 1],
    ["moves forward to show an item past the window", 0, 5, 7, 1],
    ["moves back to an item before the window", 2, 0, 7, 0],
    ["jumps to the end when wrapping back from the first", 0, 6, 7, 2],
    ["shows all of a short list", 0, 3, 4, 0],
  ])("%s", (_, start, index, count, expected) => {
    expect(thumbStart(start, index, count)).toBe(expected);
  });

  it("opens at the route's media item and wraps with the arrows", async () => {
    const wrapper = await mountAt(GameStorePage, "/store/game/g-tides?media=1");
    const shown = () => wrapper.get('[data-testid="media-shown"]').attributes("src") ?? "";
    expect(shown()).toContain("g-tides-1.jpg");
    await wrapper.get('[data-testid="media-next"]').trigger("click");
    expect(shown()).toContain("g-tides-2.jpg");
    await wrapper.get('[data-testid="media-next"]').trigger("click");
    expect(shown()).toMatch(/g-tides\.jpg/);
    await wrapper.get('[data-testid="media-prev"]').trigger("click");
    expect(shown()).toContain("g-tides-2.jpg");
    const current = wrapper.findAll('[data-testid="media-thumb"]').filter((t) => t.attributes("aria-current"));
    expect(current).toHaveLength(1);
  });
});
