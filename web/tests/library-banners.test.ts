import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { FakeIpc } from "@/ipc/fake";
import type {
  CloudSaveDetail,
  CloudSaveShare,
  DiscoveredGame,
  LibraryItem,
  Plan,
  ScanSummary,
} from "@/ipc/generated/commands";
import LibraryBanners from "@/pages/library/list/LibraryBanners.vue";
import { useCloudSavesStore } from "@/stores/cloud-saves";
import { useDialogStore } from "@/stores/dialogs";
import { useDiscoveryStore } from "@/stores/discovery";
import { useFlagsStore } from "@/stores/flags";
import { useLibraryItemsStore } from "@/stores/library-items";
import { usePlanStore } from "@/stores/plan";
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
    [
      "cloud-only",
      {},
      ["cloudonly", "cloudonly"],
      [],
      "library-banner-cloud-only",
      "2 games not set up on this machine",
    ],
    [
      "folder to confirm",
      {},
      ["candidate"],
      [],
      "library-banner-confirm",
      ["1 folder to confirm", "Pylora found a save folder and needs your answer before it starts backing it up."],
    ],
    [
      "folders to confirm",
      {},
      ["candidate", "candidate"],
      [],
      "library-banner-confirm",
      "Pylora found save folders and needs your answer before it starts backing them up.",
    ],
    [
      "failed and missing",
      {},
      ["error", "missing", "missing"],
      [],
      "library-banner-unprotected",
      [
        "3 games not protected",
        "1 failed to sync, 2 can't be found on disk. Saves made since are only on this machine.",
      ],
    ],
    [
      "failed only",
      {},
      ["error", "error"],
      [],
      "library-banner-unprotected",
      ["2 games not protected", "2 failed to sync. Saves made since are only on this machine."],
    ],
    [
      "missing only",
      {},
      ["missing"],
      [],
      "library-banner-unprotected",
      ["1 game not protected", "1 save folder can't be found on disk. Point Pylora at the folder to resume."],
    ],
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
    for (const part of [text].flat()) expect(wrapper.get(`[data-testid="${id}"]`).text()).toContain(part);
  });

  it("counts neither forgotten games nor an owned game's hidden states, and a full storage hides the unprotected", async () => {
    const forgotten = { ...game(1, "error"), forgotten_here: true };
    const ownedCandidate = { ...game(2, "candidate"), pylora: owned("o2", "Ember") as never };
    ipc.on("get_library_items", [forgotten, ownedCandidate, game(3, "missing"), game(4, "paused")]);
    await useLibraryItemsStore().refresh(true, false);
    const wrapper = mount(LibraryBanners, { props: { cloudSaves: true }, global: { plugins: [i18n] } });
    await flushPromises();
    expect(shown(wrapper)).toEqual(["library-banner-storage"]);
  });

  it("without cloud saves, says nothing of the saves", async () => {
    ipc.on("get_library_items", [game(0, "paused"), game(1, "device_limit"), game(2, "cloudonly"), game(3, "error")]);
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
      .on("get_library_items", [
        game(1, "error"),
        game(2, "candidate"),
        game(3, "cloudonly"),
        game(4, "device_limit"),
        game(5, "paused"),
        game(6),
      ])
      .on("refresh_library_items", null);
    const { wrapper } = await mountLibrary("/", true);
    // The storage is full, so the unprotected games wait; offline from here
    // on, only what holds offline stays.
    expect(shown(wrapper)).toEqual([
      "library-banner-storage",
      "library-banner-machines",
      "library-banner-cloud-only",
      "library-banner-discovered",
      "library-banner-confirm",
    ]);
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

describe("a banner's Show only these", () => {
  it.each([
    ["library-banner-unprotected-show", ["external:1", "external:2"]],
    ["library-banner-confirm-show", ["external:3"]],
    ["library-banner-cloud-only-show", ["external:4"]],
  ])("%s narrows the list to those games", async (button, keys) => {
    useFlagsStore().set({ "library-sync": true, "cloud-saves": true });
    ipc
      .on("get_user_library_list", [owned("o1", "Ember")])
      .on("get_library_items", [
        game(1, "error"),
        game(2, "missing"),
        game(3, "candidate"),
        game(4, "cloudonly"),
        game(5),
      ])
      .on("refresh_library_items", null);
    const { wrapper } = await mountLibrary("/");
    await wrapper.get(`[data-testid="${button}"]`).trigger("click");
    await flushPromises();
    const listed = wrapper.findAll('[data-testid="library-items"] > li').map((li) => li.attributes("data-testid"));
    expect([...listed].sort()).toEqual(keys.map((k) => `library-item-${k}`));
    wrapper.unmount();
  });

  it("the cloud-only banner's Scan this PC runs a later scan", async () => {
    ipc
      .on("get_library_items", [game(1, "cloudonly")])
      .on("scan_library", { step: "done", found: 2, sources: [], done: true, cut_short: [] });
    await useLibraryItemsStore().refresh(true, false);
    const wrapper = mount(LibraryBanners, { props: { cloudSaves: true }, global: { plugins: [i18n] } });
    await flushPromises();
    await wrapper.get('[data-testid="library-banner-scan"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("scan_library")).toHaveLength(1);
    expect(useToastStore().toasts.at(-1)).toMatchObject({ title: "Library scan", status: "2 games found" });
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

describe("the banner of a save a friend sent", () => {
  const share = (id: string, from: string, title: string) =>
    ({
      id,
      version: { id: `v-${id}` },
      subject_title: title,
      subject_source: "steam",
      subject_external_id: "1",
      from: { id: `u-${from}`, pseudo: from },
      status: "pending",
      created_at: "2026-12-01T10:00:00Z",
    }) as unknown as CloudSaveShare;

  it.each([
    [
      "keeps the history",
      [share("s1", "lin", "Game 1")],
      null,
      "lin sent you a save for Game 1. Your own version stays in the game's history, so nothing you played is lost.",
    ],
    [
      "replaces on a plan of one version, and counts the others",
      [share("s1", "lin", "Game 1"), share("s2", "mo", "Game 2"), share("s3", "mo", "Game 3")],
      1,
      "lin sent you a save for Game 1. Your plan keeps one version per game, so the shared save replaces the one you have now. 2 more waiting.",
    ],
  ])("%s", async (_name, shares, kept, text) => {
    useFlagsStore().set({ "save-sharing": true });
    ipc
      .on("get_library_items", [game(1, "synced")])
      .on("list_save_shares", (p) => (p.direction === "received" ? shares : []));
    await useLibraryItemsStore().refresh(true, false);
    if (kept) useCloudSavesStore().details = { s1: { versions_kept: kept } as never };
    const wrapper = mount(LibraryBanners, { props: { cloudSaves: true }, global: { plugins: [i18n] } });
    await flushPromises();
    expect(shown(wrapper)).toEqual(["library-banner-share"]);
    const banner = wrapper.get('[data-testid="library-banner-share"]');
    expect(banner.find("strong").text()).toBe("A save is waiting for you");
    expect(banner.find("span").text()).toBe(text);
  });

  it("accepts or declines the first one", async () => {
    useFlagsStore().set({ "save-sharing": true });
    let left = [share("s1", "lin", "Game 1"), share("s2", "mo", "Game 2")];
    ipc
      .on("get_library_items", [])
      .on("list_save_shares", (p) => (p.direction === "received" ? left : []))
      .on("accept_save_share", (p) => {
        left = left.filter((s) => s.id !== p.shareId);
        return { subject: "s1" } as CloudSaveDetail;
      })
      .on("decline_save_share", (p) => ({ ...left.find((s) => s.id === p.shareId)!, status: "declined" }))
      .on("get_cloud_save_usage", { plan: "free", used_bytes: 0, quota_bytes: 1, off_quota_bytes: 0 });
    const wrapper = mount(LibraryBanners, { props: { cloudSaves: true }, global: { plugins: [i18n] } });
    await flushPromises();
    await wrapper.get('[data-testid="library-banner-share-accept"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("accept_save_share").map((c) => c.payload)).toEqual([{ shareId: "s1" }]);
    expect(wrapper.get('[data-testid="library-banner-share"]').text()).toContain("mo sent you a save for Game 2.");
    await wrapper.get('[data-testid="library-banner-share-decline"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("decline_save_share").map((c) => c.payload)).toEqual([{ shareId: "s2" }]);
    expect(wrapper.find('[data-testid="library-banner-share"]').exists()).toBe(false);
  });
});

describe("the plan's banners", () => {
  const GB = 1e9;
  const planOf = (name: string, billing: Partial<Plan["billing"]> = {}, max_devices: number | null = null): Plan =>
    ({
      plan: name,
      quota_bytes: 10 * GB,
      max_devices,
      features: {},
      tiers: [
        { plan: "free", quota_bytes: GB, max_devices: 1 },
        { plan: "plus", quota_bytes: 10 * GB, max_devices: 5 },
        { plan: "pro", quota_bytes: 100 * GB, max_devices: null },
      ],
      billing: { available: true, market_available: true, offers: [{ tier: "plus" }], ...billing },
    }) as unknown as Plan;
  async function mountWith(
    states: string[],
    opts: { plan?: Plan; usage?: [string, number, number]; premium?: boolean },
  ) {
    useFlagsStore().set({ "cloud-saves-premium": opts.premium ?? true });
    ipc.on(
      "get_library_items",
      states.map((s, i) => game(i, s)),
    );
    await useLibraryItemsStore().refresh(true, false);
    if (opts.plan) usePlanStore().plan = opts.plan;
    if (opts.usage) {
      const [plan, used, quota] = opts.usage;
      useCloudSavesStore().usage = { plan, used_bytes: used, quota_bytes: quota, off_quota_bytes: 0 };
    }
    const wrapper = mount(LibraryBanners, { props: { cloudSaves: true }, global: { plugins: [i18n] } });
    await flushPromises();
    return wrapper;
  }

  it.each([
    [
      "failed",
      "We couldn't renew your plan",
      "Your last payment did not go through. Update your payment method or retry it to keep your history.",
    ],
    [
      "requires_action",
      "Your bank asked to confirm the payment",
      "The renewal is waiting on a confirmation from your bank. Retry the payment to finish it.",
    ],
  ])("a renewal in state %s stands between offline and a shared save", async (state, title, body) => {
    useSessionStore().$patch({ offline: true });
    useFlagsStore().set({ "save-sharing": true });
    ipc.on("list_save_shares", (p) =>
      p.direction === "received"
        ? [
            {
              id: "s1",
              from: { pseudo: "lin" },
              subject_title: "Game 1",
              status: "pending",
            } as unknown as CloudSaveShare,
          ]
        : [],
    );
    const wrapper = await mountWith([], { plan: planOf("plus", { payment_state: state }) });
    expect(shown(wrapper)).toEqual(["library-banner-offline", "library-banner-payment", "library-banner-share"]);
    const banner = wrapper.get('[data-testid="library-banner-payment"]');
    expect(banner.find("strong").text()).toBe(title);
    expect(banner.find("span").text()).toBe(body);
    expect(banner.get('[data-testid="plan-update-method"]').text()).toBe("Update payment method");
    expect(banner.get('[data-testid="plan-retry-payment"]').text()).toBe("Retry payment");
  });

  it.each([
    ["a paid-up plan", null, true],
    ["paid plans off", "failed", false],
  ])("no payment banner with %s", async (_name, state, premium) => {
    const wrapper = await mountWith([], { plan: planOf("plus", { payment_state: state }), premium });
    expect(shown(wrapper)).toEqual([]);
  });

  it("Retry payment retries from the banner", async () => {
    ipc.on("retry_plan_payment", { mode: "succeeded", plan: planOf("plus") });
    const wrapper = await mountWith([], { plan: planOf("plus", { payment_state: "failed" }) });
    await wrapper.get('[data-testid="plan-retry-payment"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("retry_plan_payment")).toHaveLength(1);
    expect(wrapper.find('[data-testid="library-banner-payment"]').exists()).toBe(false);
  });

  it.each([
    ["under 80 %", [], 79, null],
    ["from 80 %", [], 80, ["Cloud storage is nearly full", "8.0 GB of 10 GB used. Sync keeps running for now."]],
    ["at 100 %", [], 100, ["Cloud storage is full · sync paused", "free space or upgrade to resume."]],
    ["a save paused for storage", ["paused"], 10, ["Cloud storage is full · sync paused"]],
  ])("storage %s", async (_name, states, pct, texts) => {
    const wrapper = await mountWith(states, { usage: ["free", (pct / 100) * 10 * GB, 10 * GB] });
    if (!texts) {
      expect(shown(wrapper)).toEqual([]);
      return;
    }
    expect(shown(wrapper)).toEqual(["library-banner-storage"]);
    const banner = wrapper.get('[data-testid="library-banner-storage"]');
    for (const part of texts) expect(banner.text()).toContain(part);
    expect(banner.get('[data-testid="library-banner-free-space"]').text()).toBe("Free up space");
  });

  it("a full storage from the usage also holds back the unprotected games", async () => {
    const wrapper = await mountWith(["error"], { usage: ["free", 10 * GB, 10 * GB] });
    expect(shown(wrapper)).toEqual(["library-banner-storage"]);
  });

  it.each([
    ["free", true, null, "Go Plus", false, null],
    ["plus", true, null, "Go Pro", false, null],
    ["pro", true, null, null, false, null],
    ["free", false, null, null, false, null],
    ["free", true, { available: false }, "Go Plus", true, "Plan checkout is not available right now"],
    ["free", true, { market_available: false }, "Go Plus", true, "Paid plans are not available in your country yet"],
  ])("on %s (premium %s, billing %o) the upgrade button says %s", async (name, premium, billing, label, off, why) => {
    const wrapper = await mountWith(["paused", "device_limit"], {
      plan: planOf(name, billing ?? {}),
      usage: [name, 0, 10 * GB],
      premium,
    });
    for (const id of ["library-banner-storage", "library-banner-machines"]) {
      const button = wrapper.get(`[data-testid="${id}"]`).find(`[data-testid="${id}-upgrade"]`);
      expect(button.exists()).toBe(label !== null);
      if (!label) continue;
      expect(button.text()).toBe(label);
      expect(button.attributes("disabled") !== undefined).toBe(off);
      if (why) expect(wrapper.get(`[data-testid="${id}"]`).text()).toContain(why);
      else {
        await button.trigger("click");
        expect(useDialogStore().settingsSection).toBe("plan");
      }
    }
  });

  it.each([
    ["free", 2, "Free keeps 2 machines. Forget one, or go plus."],
    ["free", 1, "Free keeps 1 machine. Forget one, or go plus."],
    ["plus", 5, "Plus keeps 5 machines. Forget one, or go pro."],
    ["pro", null, "Another machine holds this slot. Manage your machines to free one."],
  ])("the machine limit on %s keeping %s machines", async (name, machines, text) => {
    const wrapper = await mountWith(["device_limit"], { plan: planOf(name, {}, machines), usage: [name, 0, 10 * GB] });
    const banner = wrapper.get('[data-testid="library-banner-machines"]');
    expect(banner.find("span").text()).toBe(text);
    expect(banner.get('[data-testid="library-banner-manage-machines"]').text()).toBe("Manage machines");
  });

  it("names the machines of the usage's plan from the plan's tiers", async () => {
    const wrapper = await mountWith(["device_limit"], { plan: planOf("free", {}, 1), usage: ["plus", 0, 10 * GB] });
    expect(wrapper.get('[data-testid="library-banner-machines"] span').text()).toBe(
      "Plus keeps 5 machines. Forget one, or go pro.",
    );
  });
});
