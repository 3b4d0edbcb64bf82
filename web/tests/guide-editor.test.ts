import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeIpc } from "@/ipc/fake";
import { fakeError } from "@/ipc/fake";
import type { Guide } from "@/ipc/types";
import {
  categoryLabel,
  categoryValue,
  convertBlock,
  dragScrollStep,
  keyCombo,
  newBlock,
  padTable,
  rankBlockKinds,
  readVideoInput,
  readiness,
  savePayload,
  sectionId,
  slashQuery,
} from "@/format/guide-blocks";
import { guideVideoLinkHosts as hosts } from "@/format/media";
import { AUTOSAVE_DELAY_MS, IMAGE_TOO_LARGE, saveLabel, useGuideEditorStore } from "@/stores/guide-editor";
import { resetPerUserStores } from "@/stores/generation";
import { deferred, freshApp } from "./support";

const guide = (over: Partial<Guide> = {}): Guide => ({
  id: "gd-1",
  title: "Untitled guide",
  author: "ada",
  avatar: null,
  summary: "",
  category: "Tips & tricks",
  difficulty: "Medium",
  cover: "gd-1",
  rating: 0,
  votes: 0,
  views: 0,
  readTime: 1,
  updated: "today",
  status: "draft",
  sections: [{ id: "intro", title: "Intro", blocks: [{ t: "p", text: "Hello" }] }],
  ...over,
});

describe("guide editor autosave", () => {
  let ipc: FakeIpc;
  beforeEach(() => {
    vi.useFakeTimers();
    ipc = freshApp();
    ipc.on("get_guide_for_edit", guide());
  });
  afterEach(() => vi.useRealTimers());

  const opened = async () => {
    const editor = useGuideEditorStore();
    await editor.open("gd-1");
    return editor;
  };
  const type = (editor: ReturnType<typeof useGuideEditorStore>, text: string) => (editor.draft!.title = text);

  it("saves once, 1.5 s after the last of a run of edits, and never while typing goes on", async () => {
    ipc.on("update_guide", (p) => guide({ title: p.input.title ?? "" }));
    const editor = await opened();
    expect(editor.dirty).toBe(false);
    for (const text of ["G", "Gu", "Gui", "Guid", "Guide"]) {
      type(editor, text);
      await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS - 100);
    }
    expect(ipc.callsOf("update_guide")).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(100);
    expect(ipc.callsOf("update_guide").map((c) => (c.payload.input as { title: string }).title)).toEqual(["Guide"]);
    expect(editor.saveState).toBe("saved");
    expect(editor.dirty).toBe(false);
    await vi.advanceTimersByTimeAsync(10 * AUTOSAVE_DELAY_MS);
    expect(ipc.callsOf("update_guide")).toHaveLength(1);
  });

  it("a user change drops the draft and its waiting save, so the next account never writes it", async () => {
    ipc.on("update_guide", guide());
    const editor = await opened();
    type(editor, "Half written");
    resetPerUserStores();
    await vi.advanceTimersByTimeAsync(10 * AUTOSAVE_DELAY_MS);
    expect(editor.draft).toBeNull();
    expect(ipc.callsOf("update_guide")).toHaveLength(0);
  });

  it("runs exactly one more save after an edit made during a save", async () => {
    const first = deferred<Guide>();
    let n = 0;
    ipc.on("update_guide", () => (++n === 1 ? first.promise : guide()));
    const editor = await opened();
    type(editor, "First");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(editor.saveState).toBe("saving");
    type(editor, "Second");
    type(editor, "Second!");
    await vi.advanceTimersByTimeAsync(5 * AUTOSAVE_DELAY_MS);
    expect(n).toBe(1);
    first.resolve(guide());
    await vi.advanceTimersByTimeAsync(0);
    await vi.advanceTimersByTimeAsync(5 * AUTOSAVE_DELAY_MS);
    const titles = ipc.callsOf("update_guide").map((c) => (c.payload.input as { title: string }).title);
    expect(titles).toEqual(["First", "Second!"]);
    expect(editor.dirty).toBe(false);
  });

  it("keeps the draft dirty after a failed save, and flush stops at the failure", async () => {
    ipc.on("update_guide", fakeError("Network down"));
    const editor = await opened();
    type(editor, "Broken");
    await vi.advanceTimersByTimeAsync(AUTOSAVE_DELAY_MS);
    expect(editor.saveState).toBe("error");
    expect(editor.saveError).toBe("Network down");
    expect(editor.dirty).toBe(true);
    expect(await editor.flush()).toBe(false);
    expect(ipc.callsOf("update_guide")).toHaveLength(2);
    ipc.on("update_guide", guide());
    expect(await editor.flush()).toBe(true);
    expect(editor.dirty).toBe(false);
  });

  it("publishes only after a successful flush and copies the server's state quietly", async () => {
    ipc.on("update_guide", fakeError("Network down"));
    ipc.on("publish_guide", guide({ status: "published", views: 3 }));
    const editor = await opened();
    type(editor, "A real title");
    await expect(editor.publish()).rejects.toThrow("Network down");
    expect(ipc.callsOf("publish_guide")).toHaveLength(0);
    ipc.on("update_guide", guide());
    await editor.publish();
    expect(editor.draft!.status).toBe("published");
    expect(editor.draft!.views).toBe(3);
    expect(editor.dirty).toBe(false);
    await vi.advanceTimersByTimeAsync(5 * AUTOSAVE_DELAY_MS);
    expect(ipc.callsOf("update_guide")).toHaveLength(2);
  });

  it("converts, duplicates and saves blocks edited through the store", async () => {
    ipc.on("update_guide", guide());
    const editor = await opened();
    editor.insertBlock(0, 1, "list");
    editor.updateBlock(0, 1, { items: ["a", "b"] });
    editor.convertBlock(0, 1, "tip");
    editor.duplicateBlock(0, 1);
    expect(await editor.flush()).toBe(true);
    const sent = ipc.callsOf("update_guide").at(-1)!.payload.input as { sections: { blocks: unknown[] }[] };
    expect(sent.sections[0]!.blocks).toEqual([
      { t: "p", text: "Hello" },
      { t: "tip", text: "", items: ["a", "b"] },
      { t: "tip", text: "", items: ["a", "b"] },
    ]);
  });

  it("sends no local uid and the cover only when it is a web address", async () => {
    const editor = await opened();
    const plain = savePayload(editor.draft!);
    expect(plain.sections![0]!.blocks[0]).toEqual({ t: "p", text: "Hello" });
    expect(plain.category).toBe("TipsTricks");
    expect(plain.version_label).toBe("");
    expect("cover_image" in plain).toBe(false);
    editor.draft!.cover = "https://cdn.example/c.png";
    expect(savePayload(editor.draft!).cover_image).toBe("https://cdn.example/c.png");
  });

  it("refuses an image over 4 MiB before anything is sent", async () => {
    ipc.on("upload_guide_image", { key: "k", url: "https://cdn.example/i.png" });
    const editor = useGuideEditorStore();
    await expect(editor.uploadImage(new Blob(["x"]))).rejects.toThrow("No guide is open");
    await editor.open("gd-1");
    await expect(editor.uploadImage(new Blob([new Uint8Array(4 * 1024 * 1024 + 1)]))).rejects.toThrow(IMAGE_TOO_LARGE);
    expect(ipc.callsOf("upload_guide_image")).toHaveLength(0);
    const url = await editor.uploadImage(new Blob([new Uint8Array([1, 2, 3])], { type: "image/png" }));
    expect(url).toBe("https://cdn.example/i.png");
    expect(ipc.callsOf("upload_guide_image")[0]!.payload).toEqual({
      guideId: "gd-1",
      contentType: "image/png",
      data: "AQID",
    });
  });

  it.each([
    ["saving", false, null, "Saving…"],
    ["error", true, null, "Couldn't save"],
    ["saved", false, new Date(2026, 0, 1, 9, 5), "Saved 09:05"],
    ["saved", false, null, "Saved"],
    ["idle", true, null, "Unsaved changes"],
    ["saved", true, new Date(), "Unsaved changes"],
    ["idle", false, null, ""],
  ] as const)("the header for %s, dirty %s reads %j", (state, dirty, at, text) => {
    expect(saveLabel(state, dirty, at)).toBe(text);
  });
});

describe("guide categories", () => {
  it("names a stored category as the pages show it, and stores what the editor picks", () => {
    expect(["TipsTricks", "Tips & tricks", "Walkthrough", "Achievements", "Something new"].map(categoryLabel)).toEqual([
      "Tips & tricks",
      "Tips & tricks",
      "Walkthrough",
      "Achievements & trophies",
      "Something new",
    ]);
    expect(categoryValue("Builds & gear")).toBe("BuildsGear");
    expect(categoryValue(categoryLabel("MapsCollectibles"))).toBe("MapsCollectibles");
  });
});

describe("guide sections", () => {
  it("gives two new sections the ids new-section and new-section-2", async () => {
    const ipc = freshApp();
    ipc.on("get_guide_for_edit", guide({ sections: [] }));
    const editor = useGuideEditorStore();
    await editor.open("gd-1");
    editor.addSection();
    editor.addSection();
    expect(editor.draft!.sections.map((s) => s.id)).toEqual(["new-section", "new-section-2"]);
    expect(editor.activeSectionId).toBe("new-section-2");
    editor.removeSection(1);
    expect(editor.activeSectionId).toBe("new-section");
  });

  it.each([
    ["Boss fights", [], "boss-fights"],
    ["  Élite  Café!! ", [], "elite-cafe"],
    ["!!! ???", [], "section"],
    ["Loot", ["loot", "loot-2"], "loot-3"],
    ["Loot", ["loot-2"], "loot"],
    ["x".repeat(80), [], "x".repeat(64)],
  ])("the title %j with %j taken gives %j", (title, used, id) => {
    expect(sectionId(title, used)).toBe(id);
  });
});

describe("the slash menu", () => {
  it.each([
    ["the type itself ranks first", "list", ["list"]],
    ["an alias", "ul", ["list"]],
    [
      "label, then type, then alias prefixes, then label contents",
      "s",
      ["spoiler", "gallery", "steps", "h3", "key", "table", "list"],
    ],
    ["an alias prefix before a label that contains the query", "point", ["list", "key"]],
    ["an alias made of a symbol", "!", ["warn"]],
  ])("%s (%j)", (_what, query, first) => {
    expect(
      rankBlockKinds(query)
        .map((k) => k.t)
        .slice(0, first.length),
    ).toEqual(first);
  });

  it("lists every kind for an empty query and none for a stranger", () => {
    expect(rankBlockKinds("")).toHaveLength(14);
    expect(rankBlockKinds("zzz")).toEqual([]);
  });

  it.each([
    ["/tab", 4, { start: 0, query: "tab" }],
    ["see /vi", 7, { start: 4, query: "vi" }],
    ["a/b", 3, null],
    ["/ta b", 5, null],
    ["no slash", 8, null],
  ])("%j with the cursor at %i", (text, cursor, expected) => {
    expect(slashQuery(text, cursor)).toEqual(expected);
  });
});

describe("publishing readiness", () => {
  const draft = (title: string, summary: string, blocks = [{ t: "p", text: "x" }]) => ({
    title,
    summary,
    sections: blocks === null ? [] : [{ id: "a", title: "A", blocks }],
  });
  const open = (d: ReturnType<typeof draft>) =>
    readiness(d)
      .filter((r) => !r.done)
      .map((r) => r.key);
  const summary40 = "y".repeat(40);

  it.each([
    ["everything filled", draft("Boss guide", summary40), []],
    ["a two-character title", draft("Ab", summary40), ["title"]],
    ["the untitled title", draft(" Untitled guide ", summary40), ["title"]],
    ["39 characters of summary", draft("Boss guide", ` ${"y".repeat(39)} `), ["summary"]],
    ["blocks without content", draft("Boss guide", summary40, [{ t: "p", text: " " }]), ["content"]],
    ["a table cell counts", draft("Boss guide", summary40, [{ t: "table", rows: [["", "5"]] } as never]), []],
  ])("%s", (_what, d, left) => {
    expect(open(d)).toEqual(left);
  });

  it("asks for a guide first when none is open", () => {
    expect(readiness(null).map((r) => r.label)).toEqual(["Open a guide first"]);
  });
});

describe("block editing rules", () => {
  it("keeps shared fields and the uid when converting", () => {
    const tip = { ...newBlock("tip"), title: "T", text: "body", items: ["a"] };
    const list = convertBlock(tip, "list");
    expect(list).toEqual({ t: "list", uid: tip.uid, items: ["a"] });
    expect(convertBlock(list, "table")).toEqual({ t: "table", uid: tip.uid, head: ["", ""], rows: [["", ""]] });
  });

  it.each([
    ["abc_DEF-12", "twitch_clip", { kind: "video", provider: "twitch_clip", videoId: "abc_DEF-12" }],
    [`${hosts.sharingShort}/xyz`, null, { kind: "video", provider: "youtube", videoId: "xyz" }],
    [`https://${hosts.sharing}/watch?v=Qq1`, null, { kind: "video", provider: "youtube", videoId: "Qq1" }],
    [`https://${hosts.sharingPrivate}/embed/e1`, null, { kind: "video", provider: "youtube", videoId: "e1" }],
    [`https://${hosts.sharing}/shorts/s1`, null, { kind: "video", provider: "youtube", videoId: "s1" }],
    [`https://${hosts.liveClips}/Funny-Clip`, null, { kind: "video", provider: "twitch_clip", videoId: "Funny-Clip" }],
    [`https://${hosts.live}/chan/clip/C9`, null, { kind: "video", provider: "twitch_clip", videoId: "C9" }],
    [`https://${hosts.live}/videos/123`, null, { kind: "video", provider: "twitch_video", videoId: "123" }],
    [`https://${hosts.sharing}/watch?v=bad%20id`, null, { kind: "unknown" }],
    ["https://elsewhere.example/watch?v=abc", null, { kind: "unknown" }],
    ["   ", "youtube", { kind: "clear" }],
  ])("the video field %j reads as %j", (input, current, expected) => {
    expect(readVideoInput(input, current)).toEqual(expected);
  });

  it.each([
    [{ key: "K", ctrlKey: true, shiftKey: true }, ["Ctrl", "Shift", "K"]],
    [{ key: "Shift", shiftKey: true }, null],
    [{ key: " " }, ["Space"]],
    [{ key: "ArrowUp", altKey: true }, ["Alt", "↑"]],
    [{ key: "Backspace" }, null],
    [{ key: "Tab" }, null],
    [{ key: "f", metaKey: true, ctrlKey: true, altKey: true, shiftKey: true }, ["Ctrl", "Alt", "Shift", "Cmd"]],
  ])("the key press %o records %j", (press, combo) => {
    expect(keyCombo({ ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...press })).toEqual(combo);
  });

  it("pads every table row to the widest", () => {
    expect(padTable(["a"], [["1", "2", "3"], []])).toEqual({
      head: ["a", "", ""],
      rows: [
        ["1", "2", "3"],
        ["", "", ""],
      ],
    });
    expect(padTable([], [])).toEqual({ head: [""], rows: [[""]] });
  });
});

describe("scrolling while a block is dragged", () => {
  // A pane from 100 to 600: the zones are 100-184 and 516-600.
  it.each([
    ["in the middle", 350, 0],
    ["at the zone's inner edge above", 184, 0],
    ["halfway into the zone above", 142, -10],
    ["at the top edge", 100, -20],
    ["above the pane", 40, -20],
    ["halfway into the zone below", 558, 10],
    ["at the bottom edge", 600, 20],
  ])("%s", (_what, y, step) => {
    expect(dragScrollStep(y, 100, 600)).toBeCloseTo(step);
  });
});

describe("the editor page of a guide without sections", () => {
  it("asks to leave the preview only in the preview", async () => {
    const { flushPromises, mount } = await import("@vue/test-utils");
    const { getActivePinia } = await import("pinia");
    const { i18n } = await import("@/i18n");
    const { createMemoryHistory, createRouter } = await import("vue-router");
    const GuideEditorPage = (await import("@/pages/guides/GuideEditorPage.vue")).default;
    const ipc = freshApp();
    ipc.on("get_guide_for_edit", guide({ sections: [] }));
    const router = createRouter({
      history: createMemoryHistory(),
      routes: [
        { path: "/guides/editor", component: GuideEditorPage },
        { path: "/guides", name: "guides", component: { render: () => null } },
      ],
    });
    await router.push("/guides/editor?gameId=g1&guideId=gd-1");
    // Mounted outside a router view, the leave guard warns that it has no route record.
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const wrapper = mount(GuideEditorPage, { global: { plugins: [getActivePinia()!, i18n, router] } });
    await flushPromises();
    expect(wrapper.get('[data-testid="editor-empty"]').text()).toBe("Nothing written yet. Add a section to start.");
    expect(wrapper.text()).not.toContain("Leave the preview");
    await wrapper.get('[data-testid="editor-preview"]').trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-testid="editor-preview-pane"]').text()).toContain(
      "Nothing written yet. Leave the preview and add a section to start.",
    );
    wrapper.unmount();
  });
});
