import { beforeEach, describe, expect, it } from "vitest";
import type { FakeIpc } from "@/ipc/fake";
import { fakeError } from "@/ipc/fake";
import {
  readSidebar,
  togglePin,
  validateSidebar,
  writeSidebar,
  type SidebarSettings,
} from "@/pages/library/sidebar/library-local";
import { freshApp } from "./support";

const defaults: SidebarSettings = { collapsed: false, group: "collections", sort: "last_played", pinned: null };

describe("sidebar settings record", () => {
  it.each([
    ["nothing stored", null, defaults],
    ["not an object", [1, 2], defaults],
    ["every field wrong", { collapsed: "yes", group: "genre", sort: "rating", pinned: "c1" }, defaults],
    [
      "a valid record",
      { collapsed: true, group: "none", sort: "disk_size", pinned: ["c1", "c2"] },
      { collapsed: true, group: "none", sort: "disk_size", pinned: ["c1", "c2"] },
    ],
    [
      "pinned ids keep strings only, once each",
      { group: "sync", pinned: ["c1", 3, null, "c1", "c2"] },
      { ...defaults, group: "sync", pinned: ["c1", "c2"] },
    ],
  ])("%s", (_name, raw, want) => {
    expect(validateSidebar(raw)).toEqual(want);
  });
});

describe("sidebar settings in library-local.json", () => {
  let ipc: FakeIpc;
  let file: Record<string, string>;
  beforeEach(() => {
    ipc = freshApp();
    file = {};
    ipc
      .on("local_store_get", (p) => (p.store === "library-local.json" ? (file[String(p.key)] ?? null) : null))
      .on("local_store_set", (p) => {
        if (p.store === "library-local.json") file[String(p.key)] = String(p.valueJson);
        return null;
      })
      .on("local_store_save", null);
  });

  it("round-trips the record under the key sidebar and saves the file", async () => {
    await writeSidebar({ collapsed: true, group: "source", sort: "name", pinned: [] });
    expect(JSON.parse(file.sidebar)).toEqual({ collapsed: true, group: "source", sort: "name", pinned: [] });
    expect(ipc.callsOf("local_store_save")[0].payload).toEqual({ store: "library-local.json" });
    expect(await readSidebar()).toEqual({ collapsed: true, group: "source", sort: "name", pinned: [] });
  });

  it("falls back to the defaults on broken JSON or a failed read", async () => {
    file.sidebar = "{not json";
    expect(await readSidebar()).toEqual(defaults);
    ipc.on("local_store_get", () => fakeError("store unavailable"));
    expect(await readSidebar()).toEqual(defaults);
  });

  it("reports a failed write", async () => {
    ipc.on("local_store_set", () => fakeError("disk full"));
    await expect(writeSidebar(defaults)).rejects.toThrow("disk full");
  });
});

describe("pinning collections", () => {
  const all = ["a", "b", "c"];
  it("unpinning out of all-pinned spells out the others; pinning adds back", () => {
    const unpinned = togglePin(defaults, "b", all);
    expect(unpinned).toEqual(["a", "c"]);
    expect(togglePin({ ...defaults, pinned: unpinned }, "b", all)).toEqual(["a", "c", "b"]);
    expect(togglePin({ ...defaults, pinned: [] }, "a", all)).toEqual(["a"]);
  });
});
