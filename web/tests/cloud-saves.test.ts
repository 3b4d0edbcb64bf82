import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { createMemoryHistory, createRouter } from "vue-router";
import { i18n } from "@/i18n";
import SavePage from "@/pages/library/saves/SavePage.vue";
import SaveShareDialog from "@/pages/library/saves/SaveShareDialog.vue";
import SaveVersionsTable from "@/pages/library/saves/SaveVersionsTable.vue";
import { useFlagsStore } from "@/stores/flags";
import { useFriendsStore } from "@/stores/friends";
import { fakeError, type FakeHandler, type FakeIpc } from "@/ipc/fake";
import type { CloudSaveShare, CloudSaveVersion, LibraryCloud, LibraryItem } from "@/ipc/generated/commands";
import { cloudState } from "@/platform/demo-saves";
import { useCloudSavesStore } from "@/stores/cloud-saves";
import { useDialogStore } from "@/stores/dialogs";
import { useLibraryItemsStore } from "@/stores/library-items";
import { usePlanStore } from "@/stores/plan";
import { useRealtimeStore } from "@/stores/realtime";
import { useToastStore } from "@/stores/toasts";
import {
  expiresInDays,
  headIds,
  historyByDay,
  isLeftOut,
  portabilityOf,
  syncAction,
  togglePattern,
  typedPattern,
  unitChips,
  shareIsFor,
} from "@/stores/saves-model";
import { chatConversation, chatMessage, flush, freshApp, friendRecord, NO_CARD } from "./support";

const NOW = new Date(2026, 5, 10, 15, 0).getTime();
const at = (day: number, hour: number) => new Date(2026, 5, day, hour, 0).toISOString();
const version = (id: string, created: string, extra: Partial<CloudSaveVersion> = {}): CloudSaveVersion => ({
  id,
  seq: 1,
  size_bytes: 10,
  sha256: "x",
  status: "ready",
  protected: false,
  created_at: created,
  ...extra,
});

describe("the save model", () => {
  it.each<[LibraryCloud["state"], string | null, boolean, string]>([
    ["candidate", "C:/saves", false, "confirm"],
    ["candidate", null, false, "folder"],
    ["unknown", null, false, "folder"],
    ["observing", null, false, "folder"],
    ["missing", null, true, "folder"],
    ["conflict", null, true, "conflict"],
    ["paused", null, true, "storage"],
    ["device_limit", null, true, "storage"],
    ["cloudonly", null, true, "restore"],
    ["cloudonly", null, false, "backup"],
    ["syncing", null, true, "cancel"],
    ["error", null, true, "backup"],
    ["synced", null, true, "backup"],
  ])("a %s row (candidate %s, head %s) acts with %s", (state, candidate, head, action) => {
    expect(syncAction({ state, candidate_path: candidate, head: head ? version("h", at(1, 1)) : null })).toBe(action);
  });

  it.each<[string, string | null]>([
    ["*.tmp", "*.tmp"],
    ["  cache\\*.log ", "cache/*.log"],
    ["/logs/**", "/logs/**"],
    ["C:\\Windows", null],
    ["../up", null],
    ["a/./b", null],
    ["a//b", null],
    ["   ", null],
  ])("a typed pattern %j is stored as %j", (typed, stored) => {
    expect(typedPattern(typed)).toBe(stored);
  });

  it("lets a folder's pattern replace the ones below it and covers its entries", () => {
    const below = ["/worlds/north/level.dat", "/worlds/south/**", "/logs/**"];
    const out = togglePattern(below, { relative: "worlds", is_dir: true });
    expect(out).toEqual(["/logs/**", "/worlds/**"]);
    expect(isLeftOut(out, { relative: "worlds/north/level.dat", is_dir: false })).toBe(true);
    expect(isLeftOut(out, { relative: "worldsettings.ini", is_dir: false })).toBe(false);
    expect(togglePattern(out, { relative: "worlds", is_dir: true })).toEqual(["/logs/**"]);
  });

  it("groups the history by day, newest first, and keeps heads from expiring", () => {
    const versions = [
      version("old", at(3, 9), { expires_at: at(20, 1) }),
      version("today", at(10, 9), { expires_at: at(10, 23) }),
      version("yest", at(9, 22), { expires_at: at(12, 1), unit_key: "north" }),
      version("today-late", at(10, 14)),
    ];
    const groups = historyByDay(versions, NOW);
    expect(groups.map((g) => [g.label.key, g.versions.map((v) => v.id)])).toEqual([
      ["today", ["today-late", "today"]],
      ["yesterday", ["yest"]],
      ["date", ["old"]],
    ]);
    const heads = headIds({
      head: versions[3],
      units: [{ unit_key: "north", kind: "world", head_version_id: "yest" }],
    });
    expect(expiresInDays(versions[1]!, heads, NOW)).toBe(0);
    expect(expiresInDays(versions[0]!, heads, NOW)).toBe(10);
    expect(expiresInDays(versions[2]!, heads, NOW)).toBeNull();
  });

  it("offers unit chips only for several units, the whole folder and other files last", () => {
    const units = [
      { unit_key: "other", kind: "other" },
      { unit_key: "south", kind: "world", label: "South" },
      { unit_key: "north", kind: "world", label: "North" },
    ];
    const v = (id: string, unit?: string) => version(id, at(1, 1), unit ? { unit_key: unit } : {});
    expect(unitChips({ units, versions: [v("a", "north"), v("b", "north")] })).toEqual([]);
    expect(unitChips({ units, versions: [v("a"), v("b", "other"), v("c", "south"), v("d", "north")] })).toEqual([
      { key: "north", kind: "unit", label: "North" },
      { key: "south", kind: "unit", label: "South" },
      { key: "", kind: "whole", label: null },
      { key: "other", kind: "other", label: null },
    ]);
  });

  it("reads any unknown portability as unknown", () => {
    expect([portabilityOf("verified"), portabilityOf("great"), portabilityOf(null)]).toEqual([
      "verified",
      "unknown",
      "unknown",
    ]);
  });
});

describe("a share's title", () => {
  const owned = { pylora: { id: "og-1", game: { id: "g-ember" } }, external: null } as unknown as LibraryItem;
  const hl = { pylora: null, external: { source: "steam", external_id: "70" } } as unknown as LibraryItem;
  const hl2 = { pylora: null, external: { source: "steam", external_id: "220" } } as unknown as LibraryItem;
  it.each([
    ["an owned game by its store game id", { subject_game_id: "g-ember" }, [true, false, false]],
    [
      "another launcher's game by source and id",
      { subject_source: "steam", subject_external_id: "70" },
      [false, true, false],
    ],
    [
      "source and id win over a game id",
      { subject_game_id: "g-ember", subject_source: "steam", subject_external_id: "220" },
      [false, false, true],
    ],
    [
      "a source alone falls back to the game id",
      { subject_game_id: "g-ember", subject_source: "steam" },
      [true, false, false],
    ],
    ["naming nothing, none", {}, [false, false, false]],
  ])("%s", (_, share, expected) => {
    expect([owned, hl, hl2].map((item) => shareIsFor(share as CloudSaveShare, item))).toEqual(expected);
  });
});

describe("the cloud-saves store", () => {
  let ipc: FakeIpc;
  const subject = "external:ext-1";
  const item = (cloud: Partial<LibraryCloud>): LibraryItem => ({
    key: subject,
    source: "steam",
    title: "Lantern Keep",
    cover_url: null,
    hero_url: null,
    screenshot_urls: [],
    installed_here: true,
    install_path: null,
    hours: null,
    last_played: null,
    rating: null,
    launchable: true,
    pylora: null,
    external: null,
    cloud: cloudState(subject, "synced", cloud),
    forgotten_here: false,
  });
  const detail = { subject, cloud_save_id: "c", versions_kept: 0, stored_bytes: 0, off_quota: false, excluded: false };

  function setup(cloud: Partial<LibraryCloud>) {
    const library = useLibraryItemsStore();
    library.items = [item(cloud)];
    ipc
      .on("get_library_items", () => library.items)
      .on("get_cloud_save_detail", detail)
      .on("get_cloud_save_usage", { plan: "plus", used_bytes: 1, quota_bytes: 10, off_quota_bytes: 0 });
    return { saves: useCloudSavesStore(), dialogs: useDialogStore(), toasts: useToastStore(), library };
  }

  beforeEach(() => {
    ipc = freshApp();
  });

  it("reads again on the real-time events: items and shown details on an update, the shares on a new one", async () => {
    const { saves } = setup({});
    ipc.on("list_save_shares", []);
    await saves.listen();
    await saves.loadDetail(subject);
    const count = (c: string) => ipc.callsOf(c).length;
    const before = [count("get_library_items"), count("get_cloud_save_detail"), count("list_save_shares")];
    useRealtimeStore().dispatch({ type: "cloud_save_updated", data: { subject } });
    await flush();
    expect([count("get_library_items"), count("get_cloud_save_detail"), count("list_save_shares")]).toEqual([
      before[0]! + 1,
      before[1]! + 1,
      before[2],
    ]);
    useRealtimeStore().dispatch({ type: "cloud_save_share_received", data: {} });
    await flush();
    expect(count("list_save_shares")).toBe(before[2]! + 2);
  });

  // Every title's row settles at start; only the ones the cloud holds have a
  // detail to read, and a title the cloud does not know is no failure.
  it("reads the details of settled titles the cloud holds, and takes save_not_found as none", async () => {
    const library = useLibraryItemsStore();
    const fresh = (key: string, state: string, extra: Partial<LibraryCloud> = {}): LibraryItem => ({
      ...item({}),
      key,
      cloud: cloudState(key, state as LibraryCloud["state"], { last_backup_at: null, head: null, ...extra }),
    });
    const saves = useCloudSavesStore();
    library.items = [fresh("pylora:a", "unknown"), fresh("pylora:b", "never"), fresh("pylora:c", "synced")];
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    ipc
      .on("get_library_items", () => library.items)
      .on("get_cloud_save_usage", { plan: "plus", used_bytes: 1, quota_bytes: 10, off_quota_bytes: 0 })
      .on("get_cloud_save_detail", (p) =>
        p.subject === "pylora:c"
          ? fakeError('API error 404: {"code":"save_not_found","message":"no cloud save for this title"}')
          : { ...detail, subject: p.subject },
      );
    await saves.listen();
    vi.useFakeTimers();
    for (const s of ["pylora:a", "pylora:b", "pylora:c"])
      ipc.emit("save-sync-changed", {
        subject: s,
        state: library.items.find((i) => i.key === s)!.cloud!.state,
        progress: 0,
        message: null,
      });
    await vi.advanceTimersByTimeAsync(500);
    vi.useRealTimers();
    await flush();
    expect(ipc.callsOf("get_cloud_save_detail").map((c) => c.payload)).toEqual([{ subject: "pylora:c" }]);
    expect(saves.details["pylora:c"]).toBeUndefined();
    expect(warn.mock.calls.filter((c) => String(c[0]).includes("detail unavailable"))).toEqual([]);
    warn.mockRestore();
  });

  it("asks before restoring into a folder that is not restore-safe; declining sends nothing", async () => {
    const { saves, dialogs } = setup({ restore_safe: false });
    ipc.on("restore_save_version", null);
    const declined = saves.restore(subject, "v1");
    await flush();
    expect(dialogs.confirmState?.request.title).toBe("This folder may hold more than saves");
    dialogs.answerConfirm(false);
    expect(await declined).toBe(false);
    expect(ipc.callsOf("restore_save_version")).toEqual([]);

    const agreed = saves.restore(subject, "v1");
    await flush();
    dialogs.answerConfirm(true);
    expect(await agreed).toBe(true);
    expect(ipc.callsOf("restore_save_version").map((c) => c.payload)).toEqual([
      { subject, versionId: "v1", confirmed: true },
    ]);
  });

  it("says Backed up only for a save the run left in the cloud", async () => {
    const cases: [Partial<LibraryCloud>, [string, string, string | undefined, string]][] = [
      [{ state: "synced" }, ["Lantern Keep", "Backed up", undefined, "success"]],
      [
        { state: "never", message: "nothing_to_back_up", head: null },
        [
          "Lantern Keep",
          "Nothing was backed up",
          "This folder is empty for now. It will be backed up as soon as files appear in it.",
          "error",
        ],
      ],
    ];
    for (const [after, toast] of cases) {
      ipc = freshApp();
      const { saves, toasts } = setup({ state: "never" });
      ipc.on("backup_save", null).on("get_library_items", () => [item(after)]);
      expect(await saves.backup(subject)).toBe(toast[1] === "Backed up");
      expect(toasts.toasts.map((t) => [t.title, t.status, t.detail, t.variant])).toEqual([toast]);
    }
  });

  it("rolls a failed backup back and names the known error code in its toast", async () => {
    const { saves, toasts, library } = setup({ state: "never" });
    ipc.on("backup_save", () => {
      expect(library.items[0]!.cloud!.state).toBe("syncing");
      return fakeError("upload failed: storage_quota_exceeded");
    });
    expect(await saves.backup(subject)).toBe(false);
    expect(library.items[0]!.cloud!.state).toBe("never");
    expect(toasts.toasts.map((t) => [t.title, t.status, t.detail, t.variant])).toEqual([
      [
        "Lantern Keep",
        "Backup failed",
        "Your cloud save storage is full. Free space or upgrade to resume syncing.",
        "error",
      ],
    ]);
  });

  it("brings a shared save back into the list when accepting it fails", async () => {
    const { saves, toasts } = setup({});
    const share = {
      id: "s1",
      version: version("v", at(1, 1)),
      subject_title: "Lantern Keep",
      from: { id: "u", pseudo: "rook" },
      status: "pending",
      created_at: at(1, 1),
    } as CloudSaveShare;
    saves.received = [share];
    ipc.on("accept_save_share", () => {
      expect(saves.received).toEqual([]);
      return fakeError("version_gone");
    });
    expect(await saves.accept(share)).toBe(false);
    expect(saves.received.map((s) => s.id)).toEqual(["s1"]);
    expect(toasts.toasts[0]?.detail).toBe("That version is no longer in the cloud.");
  });

  it("reviews a folder before watching it: no suggestion needs no dialog, the same patterns no command", async () => {
    const { saves } = setup({ candidate_path: "/saves", player_exclude: ["/logs/**"] });
    const entry = { name: "a", relative: "a", is_dir: false, bytes: 1, files: 1 };
    ipc
      .on("scan_save_folder", { entries: [{ ...entry, suggestion: null }], bytes: 1, files: 1, truncated: false })
      .on("confirm_save_path", "/saves")
      .on("set_save_player_exclude", null);
    expect(await saves.answerFolder(subject, "yes")).toBe(true);
    expect(saves.review).toBeNull();

    ipc.on("scan_save_folder", {
      entries: [{ ...entry, name: "cache", relative: "cache", is_dir: true, suggestion: "cache" }],
      bytes: 1,
      files: 1,
      truncated: false,
    });
    const kept = saves.answerFolder(subject, "yes");
    await flush();
    expect(saves.review?.mode).toBe("suggest");
    expect(saves.review?.patterns).toEqual(["/logs/**", "/cache/**"]);
    saves.review!.answer(["/logs/**"]);
    expect(await kept).toBe(true);
    expect(ipc.callsOf("set_save_player_exclude")).toEqual([]);

    const closed = saves.answerFolder(subject, "yes");
    await flush();
    saves.review!.answer(null);
    expect(await closed).toBe(false);
    expect(ipc.callsOf("confirm_save_path")).toHaveLength(2);
  });

  it("asks before turning multi-save off and sends null for the game's default", async () => {
    const { saves, dialogs } = setup({ multi_save: true, multi_save_default: false, multi_save_available: true });
    ipc.on("set_save_multi_save", null);
    const off = saves.setMultiSave(subject, false);
    await flush();
    expect(dialogs.confirmState?.request.confirmLabel).toBe("Delete world histories");
    dialogs.answerConfirm(true);
    expect(await off).toBe(true);
    expect(ipc.callsOf("set_save_multi_save").map((c) => c.payload)).toEqual([{ subject, multiSave: null }]);
  });

  it("runs one conflict resolution per subject at a time", async () => {
    const { saves } = setup({ state: "conflict" });
    let release!: () => void;
    ipc.on("resolve_save_conflict", () => new Promise((r) => (release = () => r({ kept_copy_path: null }))));
    const first = saves.resolve(subject, "local");
    await flush();
    expect(await saves.resolve(subject, "local")).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(ipc.callsOf("resolve_save_conflict")).toHaveLength(1);
  });
});

describe("sending a save to a friend", () => {
  let ipc: FakeIpc;
  beforeEach(() => {
    ipc = freshApp();
    document.body.innerHTML = "";
  });

  const shared = version("v-7", at(1, 1));
  const share = {
    id: "share-9",
    version: shared,
    subject_title: "Lantern Keep",
    to: { id: "f1", pseudo: "bea" },
    status: "pending",
    created_at: at(1, 1),
  } as CloudSaveShare;

  async function sendToBea(message: FakeHandler<"send_message">) {
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: "/", component: { template: "<div/>" } },
        { path: "/friends", name: "friends", component: { template: "<div/>" } },
      ],
    });
    ipc
      .on("share_save_version", share)
      .on("list_save_shares", [])
      .on("create_conversation", chatConversation("c1", "f1"))
      .on("send_message", message)
      .on("get_conversation_messages", []);
    useFriendsStore().records = [friendRecord("f1", "bea")];
    const w = mount(SaveShareDialog, {
      props: { subject: "external:ext-1", version: shared },
      global: { plugins: [getActivePinia()!, i18n, router] },
      attachTo: document.body,
    });
    (document.querySelector("[data-testid=save-share-send-f1]") as HTMLElement).click();
    await flushPromises();
    return { w, router };
  }

  it("posts the share's card in the conversation and opens it", async () => {
    const { w, router } = await sendToBea(() => chatMessage("m1", at(1, 2)));
    expect(ipc.callsOf("share_save_version")[0]!.payload).toEqual({ versionId: "v-7", toUserId: "f1" });
    expect(ipc.callsOf("send_message")[0]!.payload).toEqual({
      conversationId: "c1",
      body: {
        content: "Sent you a save of Lantern Keep",
        message_type: "SAVE_SHARE",
        metadata: { ...NO_CARD, share_id: "share-9" },
      },
    });
    expect(document.querySelector("[data-testid=save-share-sent-to]")?.textContent).toBe("Sent to bea");
    expect(document.querySelector("[data-testid=save-share-unposted]")).toBeNull();
    (document.querySelector("[data-testid=save-share-open-conversation]") as HTMLElement).click();
    await flushPromises();
    expect(router.currentRoute.value.name).toBe("friends");
    expect(useFriendsStore().openChat).toBe("c1");
    expect(w.emitted("close")).toHaveLength(1);
    w.unmount();
  });

  it("without sharing on the plan offers the plans; with it, a friend can be asked from the dialog", async () => {
    const mountShare = () =>
      mount(SaveShareDialog, {
        props: { subject: "external:ext-1", version: shared },
        global: { plugins: [getActivePinia()!, i18n] },
        attachTo: document.body,
      });
    const plan = (sharing: boolean) => ({
      plan: sharing ? "plus" : "free",
      quota_bytes: 1,
      features: { save_sharing: sharing },
      billing: { available: true },
    });
    ipc.on("get_plan", plan(false) as never);
    let w = mountShare();
    await flushPromises();
    expect(document.querySelector("[data-testid=save-share-dialog]")?.textContent).toContain(
      "Send a version to another player",
    );
    (document.querySelector("[data-testid=save-share-see-plans]") as HTMLElement).click();
    await flushPromises();
    expect(useDialogStore().settingsSection).toBe("plan");
    expect(w.emitted("close")).toHaveLength(1);
    w.unmount();

    usePlanStore().apply(plan(true) as never);
    ipc
      .on("send_friend_request", fakeError("unknown pseudo"))
      .on("get_friend_requests", { incoming: [], outgoing: [] });
    w = mountShare();
    await flushPromises();
    const field = () =>
      document.querySelector(
        "input[data-testid=save-share-add-friend], [data-testid=save-share-add-friend] input",
      ) as HTMLInputElement;
    const send = () => (document.querySelector("[data-testid=save-share-add-friend-send]") as HTMLElement).click();
    field().value = "thunderbolt";
    field().dispatchEvent(new Event("input"));
    send();
    await flushPromises();
    expect(document.querySelector("[data-testid=save-share-request-failed]")?.textContent?.trim()).toBe(
      "Could not send that request.",
    );
    ipc.on("send_friend_request", { status: "sent" } as never);
    send();
    await flushPromises();
    expect(ipc.callsOf("send_friend_request").at(-1)!.payload).toEqual({ body: { pseudo: "thunderbolt" } });
    expect(document.querySelector("[data-testid=save-share-request-sent]")?.textContent?.trim()).toBe(
      "request sent — they appear here once they accept",
    );
    w.unmount();
  });

  it("keeps the share when its message cannot be posted, and says so", async () => {
    const { w } = await sendToBea(() => fakeError("chat down"));
    expect(ipc.callsOf("share_save_version")).toHaveLength(1);
    expect(document.querySelector("[data-testid=save-share-sent-to]")?.textContent).toBe("Sent to bea");
    expect(document.querySelector("[data-testid=save-share-unposted]")?.textContent).toBe(
      "The share went through, but it could not be posted in your conversation. They can still accept it from their library.",
    );
    w.unmount();
  });
});

describe("the game page's versions table", () => {
  let ipc: FakeIpc;
  beforeEach(() => {
    ipc = freshApp();
    document.body.innerHTML = "";
  });

  const subject = "pylora:og-1";
  const head = version("v-2", at(2, 9), { seq: 2, device: { id: "d1", label: "Living room PC" } });
  const older = version("v-1", at(1, 9), { seq: 1, protected: true });

  async function table(plan: string) {
    useFlagsStore().set({ "cloud-saves": true, "cloud-saves-premium": true, "save-sharing": false });
    ipc
      .on("get_cloud_save_detail", {
        subject,
        cloud_save_id: "c",
        versions_kept: 2,
        stored_bytes: 20,
        off_quota: false,
        excluded: false,
        head,
        versions: [head, older],
      })
      .on("get_cloud_save_usage", { plan, used_bytes: 1, quota_bytes: 10, off_quota_bytes: 0 });
    const w = mount(SaveVersionsTable, {
      props: { subject },
      global: { plugins: [getActivePinia()!, i18n] },
    });
    expect(w.find("[data-testid=save-versions-loading]").text()).toBe("loading versions…");
    await flushPromises();
    return w;
  }

  it("shows each version's label, size and machine, and acts only where it may", async () => {
    const w = await table("free");
    expect(w.find("[data-testid=save-versions-kept]").text()).toBe("2 kept");
    const rows = w.findAll("tbody tr");
    expect(rows.map((r) => r.findAll("td").map((c) => c.text().replace(/\s+/g, " ")))).toEqual([
      [expect.stringMatching(/current$/), "10 B", "Living room PC", "Delete this version"],
      [expect.stringMatching(/version 1 ?protected · cannot be deleted$/), "10 B", "Unknown machine", "Restore"],
    ]);
    expect(w.find("[data-testid=save-versions-locked]").text()).toContain(
      "Plus keeps 30 days of versions to roll back to",
    );
    // The plan offer opens the upgrade prompt.
    await w.get("[data-testid=save-versions-locked]").trigger("click");
    expect(useDialogStore().upgradeOpen).toBe(true);
    w.unmount();
  });

  it("keeps the locked line for plans that are not paid", async () => {
    const w = await table("plus");
    expect(w.find("[data-testid=save-versions-locked]").exists()).toBe(false);
    w.unmount();
  });
});

describe("the save page's plan offers", () => {
  let ipc: FakeIpc;
  beforeEach(() => {
    ipc = freshApp();
  });
  const subject = "external:ext-1";
  const tiers = [
    { plan: "plus", quota_bytes: 50e9, max_versions: null, retention_days: 30 },
    { plan: "pro", quota_bytes: 200e9, max_versions: null, retention_days: 365 },
  ];

  async function page(state: LibraryCloud["state"], plan: string, versions: CloudSaveVersion[]) {
    useFlagsStore().set({ "cloud-saves": true, "cloud-saves-premium": true, "save-sharing": false });
    useLibraryItemsStore().items = [
      {
        key: subject,
        source: "steam",
        title: "Lantern Keep",
        cover_url: null,
        hero_url: null,
        screenshot_urls: [],
        installed_here: true,
        install_path: null,
        hours: null,
        last_played: null,
        rating: null,
        launchable: true,
        pylora: null,
        external: null,
        cloud: cloudState(subject, state, {}),
        forgotten_here: false,
      },
    ];
    ipc
      .on("check_save_state", null)
      .on("get_library_items", () => useLibraryItemsStore().items)
      .on("get_cloud_save_detail", {
        subject,
        cloud_save_id: "c",
        versions_kept: versions.length,
        stored_bytes: 1,
        off_quota: false,
        excluded: false,
        versions,
      })
      .on("get_cloud_save_usage", { plan, used_bytes: 1, quota_bytes: 10, off_quota_bytes: 0 })
      .on("get_plan", { plan, quota_bytes: 10, features: {}, tiers, billing: { available: true } } as never);
    const w = mount(SavePage, { props: { subject }, global: { plugins: [getActivePinia()!, i18n] } });
    await flushPromises();
    return w;
  }
  const shown = (w: Awaited<ReturnType<typeof page>>, id: string) => {
    const e = w.find(`[data-testid=${id}]`);
    return e.exists() ? e.text().replace(/\s+/g, " ") : null;
  };

  it.each<[LibraryCloud["state"], string, string | null]>([
    ["paused", "free", "Go Plus · 50 GB"],
    ["device_limit", "plus", "Go Pro · 200 GB"],
    ["paused", "pro", null],
    ["synced", "free", null],
  ])("a %s save on the %s plan offers %j", async (state, plan, offer) => {
    const w = await page(state, plan, []);
    expect(shown(w, "save-upgrade")).toBe(offer);
    w.unmount();
  });

  it("names a version's time to the second only where another shares its minute", async () => {
    const base = new Date(2026, 5, 9, 23, 23, 5).getTime();
    const iso = (ms: number) => new Date(ms).toISOString();
    const w = await page("synced", "plus", [
      version("v1", iso(base)),
      version("v2", iso(base + 20_000)),
      version("v3", iso(base - 3 * 60_000)),
    ]);
    const timeOf = (id: string) => w.find(`[data-testid=save-version-${id}] button span`).text();
    expect([timeOf("v1"), timeOf("v2"), timeOf("v3")]).toEqual(["11:23:05 PM", "11:23:25 PM", "11:20 PM"]);
    w.unmount();
  });

  it.each<[string, number, string | null]>([
    ["free", 1, "Plus keeps more to roll back to — versions per save: unlimited · history: 30 days Compare plans"],
    ["free", 0, null],
    ["plus", 1, null],
  ])("the history on the %s plan with %i versions offers %j", async (plan, n, offer) => {
    const w = await page("synced", plan, n ? [version("v1", at(1, 1))] : []);
    expect(shown(w, "save-history-upsell")).toBe(offer);
    w.unmount();
  });
});
