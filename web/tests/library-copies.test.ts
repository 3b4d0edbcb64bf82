import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { LibraryItem } from "@/ipc/generated/commands";
import { i18n } from "@/i18n";
import ExternalGameActivity from "@/pages/library/external/ExternalGameActivity.vue";
import ExternalGameMachines from "@/pages/library/external/ExternalGameMachines.vue";
import ExternalGameSharing from "@/pages/library/external/ExternalGameSharing.vue";
import { useFlagsStore } from "@/stores/flags";
import { useCloudSavesStore } from "@/stores/cloud-saves";
import { useLibraryCopiesStore } from "@/stores/library-copies";
import { useLibraryItemsStore } from "@/stores/library-items";
import { createAppRouter } from "@/router";
import { freshLibraryApp, mountLibrary } from "./library-fixtures";
import {
  copiesOf,
  groupCopies,
  isEmulatorInternal,
  type CopySettings,
  NO_COPY_SETTINGS,
} from "@/pages/library/external/copy-groups";
import { itemPlaytime } from "@/pages/library/list/card-state";

function copy(key: string, over: Partial<LibraryItem> = {}, identity: string | null = "id-1"): LibraryItem {
  const source = over.source ?? "steam";
  return {
    key,
    source,
    title: key,
    cover_url: null,
    hero_url: null,
    screenshot_urls: [],
    installed_here: false,
    install_path: null,
    hours: null,
    last_played: null,
    rating: null,
    launchable: false,
    pylora: null,
    external: {
      id: key,
      source,
      external_id: key,
      title: key,
      identity_id: identity,
      cloud_save_excluded: false,
    },
    cloud: null,
    forgotten_here: false,
    ...over,
  };
}

const keys = (items: LibraryItem[]) => items.map((i) => i.key);

describe("copies of one game", () => {
  // Which copy stands for the group, and so what Play starts.
  const preferredCases: [string, LibraryItem[], CopySettings, string][] = [
    [
      "launchable first",
      [copy("a", { installed_here: true, hours: 9 }), copy("b", { launchable: true })],
      NO_COPY_SETTINGS,
      "b",
    ],
    ["then installed here", [copy("a", { hours: 9 }), copy("b", { installed_here: true })], NO_COPY_SETTINGS, "b"],
    ["then the most hours", [copy("a", { hours: 1 }), copy("b", { hours: 2 }), copy("c")], NO_COPY_SETTINGS, "b"],
    [
      "then the first title alphabetically",
      [copy("z", { title: "Zed" }), copy("y", { title: "alpha" })],
      NO_COPY_SETTINGS,
      "y",
    ],
    [
      "the user's choice over all of them",
      [copy("a", { launchable: true, installed_here: true }), copy("b")],
      { split: [], preferred: { "id-1": "b" } },
      "b",
    ],
    [
      "a choice no longer among the copies falls back",
      [copy("a"), copy("b", { launchable: true })],
      { split: [], preferred: { "id-1": "gone" } },
      "b",
    ],
  ];
  it.each(preferredCases)("picks the preferred copy: %s", (_, items, settings, expected) => {
    const groups = groupCopies(items, settings);
    expect(groups).toHaveLength(1);
    expect(groups[0]!.shown.key).toBe(expected);
    expect(groups[0]!.copies[0]!.key).toBe(expected);
  });

  it("forms a group only of two or more copies not forgotten and not split", () => {
    const cases: [string, LibraryItem[], CopySettings, string[][]][] = [
      ["two copies", [copy("a"), copy("b")], NO_COPY_SETTINGS, [["a", "b"]]],
      ["a lone copy", [copy("a"), copy("x", {}, "id-2")], NO_COPY_SETTINGS, [["a"], ["x"]]],
      ["no identity", [copy("a", {}, null), copy("b", {}, null)], NO_COPY_SETTINGS, [["a"], ["b"]]],
      ["split by the user", [copy("a"), copy("b")], { split: ["id-1"], preferred: {} }, [["a"], ["b"]]],
      [
        "a forgotten copy stays out",
        [copy("a"), copy("b", { forgotten_here: true }), copy("c")],
        NO_COPY_SETTINGS,
        [["a", "c"], ["b"]],
      ],
      ["forgotten leaves one", [copy("a"), copy("b", { forgotten_here: true })], NO_COPY_SETTINGS, [["a"], ["b"]]],
      [
        "two identities, in the place of their first item",
        [copy("a"), copy("x", {}, "id-2"), copy("b"), copy("y", {}, "id-2")],
        NO_COPY_SETTINGS,
        [
          ["a", "b"],
          ["x", "y"],
        ],
      ],
    ];
    for (const [name, items, settings, expected] of cases)
      expect(
        groupCopies(items, settings).map((g) => keys(g.copies)),
        name,
      ).toEqual(expected);
  });

  it("sums the known hours, null when none is known, and takes the latest play", () => {
    const [g] = groupCopies([
      copy("a", { hours: 1.1, last_played: "2026-03-01 10:00:00" }),
      copy("b", { hours: null, last_played: "2026-05-02T08:00:00Z" }),
      copy("c", { hours: 2.2, last_played: null }),
    ]);
    expect(g!.shown.hours).toBe(3.3);
    expect(g!.shown.last_played).toBe("2026-05-02T08:00:00Z");
    const [none] = groupCopies([copy("a"), copy("b")]);
    expect(none!.shown.hours).toBeNull();
    expect(none!.shown.last_played).toBeNull();
  });

  it("adds up the copies' seconds, so the group shows the minutes of a short play", () => {
    const timed = (key: string, playtime_seconds: number | null) =>
      copy(key, { hours: 0, external: { ...copy(key).external!, playtime_seconds } });
    const [g] = groupCopies([timed("a", 70), timed("b", null), timed("c", 130)]);
    expect(g!.shown.external?.playtime_seconds).toBe(200);
    expect(itemPlaytime(g!.shown)).toEqual({ key: "library.minutes", values: { n: 3 } });
    const [none] = groupCopies([timed("a", null), timed("b", null)]);
    expect(none!.shown.external?.playtime_seconds).toBeNull();
  });

  it("is installed here and launchable when any copy is, and Play starts a copy that can start", () => {
    const settings = { split: [], preferred: { "id-1": "a" } };
    const [g] = groupCopies(
      [copy("a"), copy("b", { installed_here: true }), copy("c", { launchable: true })],
      settings,
    );
    expect(g!.shown.key).toBe("a");
    expect(g!.shown.installed_here).toBe(true);
    expect(g!.shown.launchable).toBe(true);
    expect(g!.play.key).toBe("c");
    const [plain] = groupCopies([copy("a"), copy("b")]);
    expect([plain!.shown.installed_here, plain!.shown.launchable, plain!.play.key]).toEqual([false, false, "a"]);
  });

  it("lists every copy of a game for its page, forgotten and split ones too", () => {
    const items = [copy("a"), copy("x", {}, "id-2"), copy("b", { forgotten_here: true, launchable: true })];
    expect(keys(copiesOf(items, items[0]!, { split: ["id-1"], preferred: {} }))).toEqual(["b", "a"]);
    expect(keys(copiesOf(items, items[1]!))).toEqual(["x"]);
  });

  it("leaves an emulator's own entries out of the list", () => {
    const emu = (key: string | null) =>
      copy("e", { source: "emulator", external: { ...copy("e").external!, emulator_key: key } });
    const cases: [string | null, boolean][] = [
      ["ps2/memcard", true],
      ["wii/saves", true],
      ["retroarch/config", true],
      ["gamecube/memcard/Card A", true],
      ["dolphin/shared/wii", true],
      ["snes/Star Courier", false],
      ["mgba/rom/Lantern Knight", false],
      ["memcard", false],
      [null, false],
    ];
    for (const [key, internal] of cases) expect(isEmulatorInternal(emu(key)), String(key)).toBe(internal);
    expect(isEmulatorInternal(copy("s", { external: { ...copy("s").external!, emulator_key: "ps2/memcard" } }))).toBe(
      false,
    );
  });
});

/** "library-local.json" as the native store keeps it, written through
 *  `local_store_set`; `failWrites` makes every write fail. */
function localStore(ipc: FakeIpc, initial: Record<string, string> = {}) {
  const file: Record<string, string> = { ...initial };
  const state = { failWrites: false, file };
  ipc
    .on("local_store_get", (p) => (p.store === "library-local.json" ? (file[p.key] ?? null) : null))
    .on("local_store_set", (p) => {
      if (state.failWrites) return fakeError("disk full");
      file[p.key] = p.valueJson;
      return null;
    })
    .on("local_store_save", null);
  return state;
}

describe("copies in the library page and on the game's page", () => {
  let ipc: FakeIpc;
  const steam = copy("external:hl-steam", { title: "Half-Life", hours: 2, launchable: true, installed_here: true });
  const gog = copy("external:hl-gog", {
    source: "gog",
    title: "Half-Life",
    hours: 5,
    installed_here: true,
    external: { ...copy("x").external!, id: "hl-gog", source: "gog", title: "Half-Life" },
  });
  beforeEach(() => {
    ipc = freshLibraryApp();
  });

  const rows = (w: { findAll: (s: string) => { attributes: (n: string) => string | undefined }[] }) =>
    w.findAll('[data-testid="library-items"] > li').map((li) => li.attributes("data-testid"));

  it("shows two copies as one game whose Play starts the preferred copy, and both once split", async () => {
    ipc.on("get_library_items", [steam, gog]).on("launch_external_game", null);
    localStore(ipc, { preferredCopies: JSON.stringify({ "id-1": "external:hl-gog" }) });
    const { wrapper } = await mountLibrary("/");
    // The preferred copy stands for both and cannot start: Play starts the one that can.
    expect(rows(wrapper)).toEqual(["library-item-external:hl-gog"]);
    expect(wrapper.get('[data-testid="library-count"]').text()).toContain("1 of 1 titles");
    await wrapper.get('[data-testid="library-action-external:hl-gog"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("launch_external_game").at(-1)?.payload.externalGameId).toBe("external:hl-steam");

    await useLibraryCopiesStore().setSplit("id-1", true);
    await flushPromises();
    expect(rows(wrapper).sort()).toEqual(["library-item-external:hl-gog", "library-item-external:hl-steam"]);
    wrapper.unmount();
  });

  async function machines(item: LibraryItem) {
    const wrapper = mount(ExternalGameMachines, {
      props: { item, deviceId: null },
      global: { plugins: [i18n, createAppRouter(true)] },
    });
    await flushPromises();
    return wrapper;
  }

  it("the switch adds the identity to the split ones and takes it out again, undone when it cannot be written", async () => {
    const store = localStore(ipc);
    useLibraryItemsStore().items = [steam, gog];
    const wrapper = await machines(steam);
    const toggle = () => wrapper.get('[data-testid="external-page-copies-one"] [role="switch"]');
    expect(toggle().attributes("aria-checked")).toBe("true");
    expect(wrapper.text()).toContain("Show as one game in the library");
    // The line under the switch says what its state gives the library.
    const hint = () => wrapper.get('[data-testid="external-page-copies-one-hint"]').text();
    expect(hint()).toBe("The copies share one row. Their saves are never merged.");
    expect(wrapper.text()).toContain("each copy keeps its own saves");

    await toggle().trigger("click");
    await flushPromises();
    expect(JSON.parse(store.file.splitIdentities!)).toEqual(["id-1"]);
    expect(toggle().attributes("aria-checked")).toBe("false");
    expect(hint()).toBe("One row for every copy. Their saves are never merged.");
    // Split, no copy is "started by Play" for the library's one row.
    expect(wrapper.find('[data-testid="external-page-copy-play"]').exists()).toBe(false);

    await toggle().trigger("click");
    await flushPromises();
    expect(JSON.parse(store.file.splitIdentities!)).toEqual([]);

    store.failWrites = true;
    await toggle().trigger("click");
    await flushPromises();
    expect(toggle().attributes("aria-checked")).toBe("true");
    expect(useLibraryCopiesStore().split).toEqual([]);
    wrapper.unmount();
  });

  it("marks the copy Play starts, and sets another as the one Play from the library starts", async () => {
    const store = localStore(ipc);
    useLibraryItemsStore().items = [steam, gog];
    const wrapper = await machines(gog);
    const playing = () =>
      wrapper
        .findAll('[data-testid^="external-page-copy-external:"]')
        .filter((li) => li.attributes("data-play") === "true")
        .map((li) => li.attributes("data-testid"));
    expect(playing()).toEqual(["external-page-copy-external:hl-steam"]);
    // This page's copy is named so; the other one opens.
    expect(wrapper.get('[data-testid="external-page-copy-external:hl-gog"]').text()).toContain("This page");
    expect(wrapper.find('[data-testid="external-page-copy-open-external:hl-steam"]').exists()).toBe(true);
    expect(wrapper.find('[data-testid="external-page-copy-prefer-external:hl-steam"]').exists()).toBe(false);

    const prefer = wrapper.get('[data-testid="external-page-copy-prefer-external:hl-gog"]');
    expect(prefer.text()).toBe("Play from the library starts this copy");
    await prefer.trigger("click");
    await flushPromises();
    expect(JSON.parse(store.file.preferredCopies!)).toEqual({ "id-1": "external:hl-gog" });
    expect(playing()).toEqual(["external-page-copy-external:hl-gog"]);
    wrapper.unmount();
  });

  it("names the machines, when each was last seen and backed up from, and offers the removal", async () => {
    localStore(ipc);
    const item: LibraryItem = {
      ...steam,
      external: {
        ...steam.external!,
        installs: [
          { user_device_id: "u-1", device_id: "0xhere", installed: true, last_seen_at: null },
          { user_device_id: "u-2", device_id: "0xelse", installed: false, last_seen_at: null },
        ],
      },
    };
    useLibraryItemsStore().items = [item];
    const wrapper = mount(ExternalGameMachines, {
      props: { item, deviceId: "0xhere" },
      global: { plugins: [i18n, createAppRouter(true)] },
    });
    await flushPromises();
    const here = wrapper.get('[data-testid="external-page-machine-u-1"]').text();
    expect(here).toContain("This device");
    expect(here).toContain("Installed");
    expect(here).toContain("Last seen: Never");
    expect(here).toContain("Last backup from it: Never");
    expect(here).toContain("Forget on this machine");
    const other = wrapper.get('[data-testid="external-page-machine-u-2"]').text();
    expect(other).toContain("Unknown machine");
    expect(other).toContain("Not installed");
    expect(other).not.toContain("Forget on this machine");
    // Other machines' names come from the cloud saves; this machine is the
    // install with its own device address, never the one the cloud saves
    // mark or one whose backend id happens to read like the address.
    ipc.on("list_cloud_save_devices", {
      devices: [
        { id: "m-2", device_id: "0xelse", label: "Living room", first_seen_at: "", last_seen_at: "" },
        { id: "m-3", device_id: "0xthird", label: "Desk", first_seen_at: "", last_seen_at: "", this_device: true },
      ],
    });
    await useCloudSavesStore().loadMachines();
    const withThird = {
      ...item,
      external: {
        ...item.external!,
        installs: [
          ...item.external!.installs!,
          { user_device_id: "u-3", device_id: "0xthird", installed: true },
          { user_device_id: "0xthird", device_id: null, installed: true },
        ],
      },
    };
    const named = (id: string) => wrapper.get(`[data-testid="external-page-machine-${id}"]`).text();
    const cases: [string | null, Record<string, string>][] = [
      ["0xthird", { "u-1": "Unknown machine", "u-2": "Living room", "u-3": "This device" }],
      [null, { "u-1": "Unknown machine", "u-2": "Living room", "u-3": "Desk" }],
    ];
    for (const [deviceId, names] of cases) {
      await wrapper.setProps({ deviceId, item: withThird });
      for (const [id, name] of Object.entries(names)) expect(named(id), `${deviceId} ${id}`).toContain(name);
      const here = wrapper
        .findAll('[data-testid^="external-page-machine-"]')
        .filter((li) => li.text().includes("This device"));
      expect(here, String(deviceId)).toHaveLength(deviceId === null ? 0 : 1);
    }
    // One copy only: no copies list.
    expect(wrapper.find('[data-testid="external-page-copies"]').exists()).toBe(false);
    expect(wrapper.text()).toContain("Remove from your library");
    await wrapper.get('[data-testid="external-page-remove"]').trigger("click");
    expect(wrapper.emitted("remove")).toHaveLength(1);
    expect(wrapper.get('[data-testid="external-page-remove"]').text()).toBe("Remove everywhere");
    wrapper.unmount();
  });
});

describe("the game page's sharing and recent activity", () => {
  const share = (id: string, status: string, externalId: string, from: string, created_at: string) => ({
    id,
    version: { id: `v-${id}`, seq: 1, size_bytes: 1, sha256: "0", status: "ready", protected: false, created_at },
    subject_title: "Half-Life",
    subject_source: "steam",
    subject_external_id: externalId,
    from: { id: from, pseudo: from },
    to: { id: "ada", pseudo: "ada" },
    status,
    created_at,
  });
  const game = copy("external:hl", { title: "Half-Life" });
  const withCloud: LibraryItem = {
    ...game,
    external: { ...game.external!, source: "steam", external_id: "70" },
    cloud: { subject: "external:hl", state: "synced" } as NonNullable<LibraryItem["cloud"]>,
  };

  it("counts the saves waiting for this game and the shares sent that are open, else nothing waiting", async () => {
    const received = [
      share("r1", "pending", "70", "grace", "2026-01-01T00:00:00Z"),
      share("r2", "pending", "70", "linus", "2026-01-02T00:00:00Z"),
      share("r3", "accepted", "70", "grace", "2026-01-03T00:00:00Z"),
      share("r4", "pending", "220", "grace", "2026-01-03T00:00:00Z"),
    ];
    const sent = [share("s1", "pending", "70", "ada", "2026-01-01T00:00:00Z")];
    freshLibraryApp().on("list_save_shares", (p) => (p.direction === "received" ? received : sent));
    useFlagsStore().set({ "save-sharing": true });
    const wrapper = mount(ExternalGameSharing, {
      props: { item: withCloud },
      global: { plugins: [i18n] },
    });
    await flushPromises();
    expect(wrapper.get('[data-testid="external-page-sharing-waiting"]').text()).toBe("2 saves are waiting");
    expect(wrapper.text()).toContain("from grace");
    expect(wrapper.get('[data-testid="external-page-sharing-sent"]').text()).toBe("1 share you sent is open");
    const other = mount(ExternalGameSharing, {
      props: { item: { ...withCloud, external: { ...withCloud.external!, external_id: "999" } } },
      global: { plugins: [i18n] },
    });
    await flushPromises();
    expect(other.text()).toContain("Nothing waiting");
  });

  it("lists the latest backups with their changed files, newest first, and opens the whole history", async () => {
    freshLibraryApp()
      .on("list_save_shares", [])
      .on("get_cloud_save_detail", {
        subject: "external:hl",
        cloud_save_id: "c",
        versions_kept: 2,
        stored_bytes: 2,
        off_quota: false,
        excluded: false,
        versions: [
          {
            id: "a",
            seq: 1,
            size_bytes: 1,
            sha256: "0",
            status: "ready",
            protected: false,
            created_at: "2026-01-01T00:00:00Z",
            diff_summary: { added: 1, modified: 2, removed: 0, bytes_added: 0, bytes_removed: 0 },
          },
          {
            id: "b",
            seq: 2,
            size_bytes: 1,
            sha256: "0",
            status: "ready",
            protected: false,
            created_at: "2026-02-01T00:00:00Z",
            diff_summary: { added: 0, modified: 1, removed: 0, bytes_added: 0, bytes_removed: 0 },
          },
        ],
      });
    useFlagsStore().set({ "cloud-saves": true });
    const wrapper = mount(ExternalGameActivity, { props: { item: withCloud }, global: { plugins: [i18n] } });
    await flushPromises();
    const lines = wrapper.findAll("li").map((l) => l.text());
    expect(lines).toHaveLength(2);
    expect(lines[0]).toMatch(/· 1 file changed$/);
    expect(lines[1]).toMatch(/· 3 files changed$/);
    await wrapper.get('[data-testid="external-page-history"]').trigger("click");
    expect(wrapper.emitted("history")).toHaveLength(1);

    const empty = mount(ExternalGameActivity, {
      props: { item: { ...withCloud, cloud: null } },
      global: { plugins: [i18n] },
    });
    expect(empty.text()).toContain("Nothing yet — the first backup shows up here.");
  });
});
