import { mount } from "@vue/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h } from "vue";
import {
  noteCompatibility,
  rememberEntry,
  reportCardClick,
  takeCompatibility,
  useStorePageAnalytics,
  useVideoProgress,
} from "@/pages/store/page-analytics";
import CardVideoPreview from "@/pages/store/CardVideoPreview.vue";
import WishlistToggle from "@/pages/store/WishlistToggle.vue";
import { i18n } from "@/i18n";
import { useFlagsStore } from "@/stores/flags";
import { freshApp } from "./support";
import { analytics } from "@/platform/analytics";

const page = (surface: string, extra?: () => Record<string, unknown>, leftExtra?: () => Record<string, unknown>) =>
  defineComponent({
    setup() {
      useStorePageAnalytics(surface, extra, leftExtra);
      return () => h("div", { style: "height: 10px" });
    },
  });

afterEach(() => vi.useRealTimers());

describe("the store surfaces' analytics", () => {
  it("a page reports its view on opening and its time, scroll and sections when left", () => {
    vi.useFakeTimers();
    vi.setSystemTime(1_000_000);
    const capture = vi.spyOn(analytics, "capture").mockImplementation(() => undefined);
    const wrapper = mount(
      page("game_page", () => ({ game_id: "g1" })),
      { attachTo: document.body },
    );
    expect(capture).toHaveBeenLastCalledWith(
      "store_page_viewed",
      expect.objectContaining({ surface: "game_page", game_id: "g1" }),
    );
    const scroller = document.createElement("div");
    Object.defineProperties(scroller, {
      scrollHeight: { value: 1000 },
      clientHeight: { value: 200 },
      scrollTop: { value: 400 },
    });
    document.body.appendChild(scroller);
    scroller.dispatchEvent(new Event("scroll"));
    vi.setSystemTime(1_004_500);
    wrapper.unmount();
    expect(capture).toHaveBeenLastCalledWith("store_page_left", {
      surface: "game_page",
      time_on_page_ms: 4500,
      scroll_percent: 50,
      sections_viewed: [],
      game_id: "g1",
    });
    scroller.remove();
    capture.mockRestore();
  });

  it("the card clicked just before is the page's entry point, once and only while fresh", () => {
    vi.useFakeTimers();
    vi.setSystemTime(2_000_000);
    const capture = vi.spyOn(analytics, "capture").mockImplementation(() => undefined);
    const viewed = () =>
      capture.mock.calls.filter(([e]) => e === "store_page_viewed").at(-1)![1] as Record<string, unknown>;

    rememberEntry("store_home", "featured", 3);
    mount(page("game_page")).unmount();
    expect(viewed()).toMatchObject({ entry_surface: "store_home", entry_section: "featured", entry_position: 3 });
    mount(page("game_page")).unmount();
    expect(viewed().entry_surface).toBeUndefined();

    rememberEntry("store_browse", "browse_grid", 0);
    vi.setSystemTime(2_000_000 + 15_001);
    mount(page("game_page")).unmount();
    expect(viewed().entry_surface).toBeUndefined();
    capture.mockRestore();
  });
});

describe("the store's click events", () => {
  const game = { id: "g1", title: "Ember", publisher: "Kolvat", developer: "Quenfel Works" };

  it("a wishlist toggle reports the game and whether it was added", async () => {
    freshApp().on("add_to_wishlist", null).on("get_wishlist", []).on("is_wishlisted", true);
    useFlagsStore().set({ "store-wishlist": true });
    const capture = vi.spyOn(analytics, "capture").mockImplementation(() => undefined);
    const wrapper = mount(WishlistToggle, { props: { id: "g1", game }, global: { plugins: [i18n] } });
    await wrapper.get('[data-testid="card-wishlist"]').trigger("click");
    expect(capture).toHaveBeenCalledWith("store_wishlist_toggled", {
      game_id: "g1",
      title: "Ember",
      publisher: "Kolvat",
      developer: "Quenfel Works",
      added: true,
    });
    capture.mockRestore();
  });

  it("a card's preview reports its first playback once, with its trigger", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    freshApp();
    const capture = vi.spyOn(analytics, "capture").mockImplementation(() => undefined);
    const wrapper = mount(CardVideoPreview, {
      props: { cover: "c.png", alt: "Ember", video: "v.mp4", game },
      global: { plugins: [i18n] },
    });
    for (let i = 0; i < 2; i++) {
      await wrapper.trigger("pointerenter");
      vi.advanceTimersByTime(350);
      await wrapper.trigger("pointerleave");
    }
    const played = capture.mock.calls.filter(([e]) => e === "store_card_preview_played");
    expect(played).toEqual([
      ["store_card_preview_played", expect.objectContaining({ game_id: "g1", trigger: "hover" })],
    ]);
    capture.mockRestore();
  });
});

describe("a card click, the compatibility result and a video's progress", () => {
  it("a card click is reported with its surface, section and position, and becomes the next page's entry", () => {
    const capture = vi.spyOn(analytics, "capture").mockImplementation(() => undefined);
    reportCardClick("store_home", "circle", 2, { id: "g7", title: "Ember" });
    expect(capture).toHaveBeenCalledWith(
      "store_game_card_clicked",
      expect.objectContaining({ game_id: "g7", title: "Ember", surface: "store_home", section: "circle", position: 2 }),
    );
    mount(page("game_page")).unmount();
    const viewed = capture.mock.calls.find(([e]) => e === "store_page_viewed")![1];
    expect(viewed).toMatchObject({ entry_surface: "store_home", entry_section: "circle", entry_position: 2 });
    capture.mockRestore();
  });

  it.each<[string | null, string]>([
    ["ready", "above_recommended"],
    ["playable", "meets_minimum"],
    ["below", "below_minimum"],
    ["partial", "unknown"],
    [null, "unknown"],
  ])("the first verdict %j is named %j in the page-left record, once", (verdict, named) => {
    const capture = vi.spyOn(analytics, "capture").mockImplementation(() => undefined);
    noteCompatibility("g9", verdict);
    noteCompatibility("g9", "ready");
    const w = mount(
      page("game_page", undefined, () => ({ compatibility: takeCompatibility("g9") })),
      { attachTo: document.body },
    );
    w.unmount();
    expect(capture.mock.calls.find(([e]) => e === "store_page_left")![1]).toMatchObject({ compatibility: named });
    expect(takeCompatibility("g9")).toBeUndefined();
    capture.mockRestore();
  });

  it("a video's progress is reported once per quarter reached, again for another video", () => {
    const capture = vi.spyOn(analytics, "capture").mockImplementation(() => undefined);
    let src = "a.mp4";
    const onTime = useVideoProgress(
      () => ({ id: "g1", title: "Ember" }),
      () => src,
    );
    const at = (currentTime: number, duration = 100) =>
      onTime({ target: { currentTime, duration } } as unknown as Event);
    for (const t of [5, 26, 30, 51, 99, 100]) at(t);
    src = "b.mp4";
    at(30);
    const percents = capture.mock.calls
      .filter(([e]) => e === "store_video_progress")
      .map(([, p]) => [(p as { media: string }).media, (p as { percent: number }).percent]);
    expect(percents).toEqual([
      ["a.mp4", 25],
      ["a.mp4", 50],
      ["a.mp4", 75],
      ["a.mp4", 100],
      ["b.mp4", 25],
    ]);
    capture.mockRestore();
  });
});
