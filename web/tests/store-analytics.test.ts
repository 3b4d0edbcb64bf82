import { mount } from "@vue/test-utils";
import { afterEach, describe, expect, it, vi } from "vitest";
import { defineComponent, h } from "vue";
import { rememberEntry, useStorePageAnalytics } from "@/pages/store/page-analytics";
import { analytics } from "@/platform/analytics";

const page = (surface: string, extra?: () => Record<string, unknown>) =>
  defineComponent({
    setup() {
      useStorePageAnalytics(surface, extra);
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
