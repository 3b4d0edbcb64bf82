import { defineStore } from "pinia";
import { computed, ref, watch } from "vue";
import { commands } from "@/ipc/commands";
import { unwrap } from "@/ipc/result";
import { registerPerUserReset } from "./generation";
import type { Guide } from "@/ipc/types";
import {
  IMAGE_LIMIT,
  UNTITLED_GUIDE,
  categoryValue,
  convertBlock as converted,
  deepCopy,
  editorCopy,
  newBlock,
  nextUid,
  readiness as readinessOf,
  savePayload,
  sectionId,
  type EditorBlock,
  type EditorGuide,
} from "@/format/guide-blocks";
import { useGuidesStore } from "./guides";
import { errorText } from "@/errors/humanize";

export const AUTOSAVE_DELAY_MS = 1500;
const FLUSH_ROUNDS = 5;
export const IMAGE_TOO_LARGE = "Image is larger than 4 MB. Pick a smaller file.";

export type SaveState = "idle" | "saving" | "saved" | "error";

/** The save line of the editor's header. */
export function saveLabel(state: SaveState, dirty: boolean, savedAt: Date | null): string {
  if (state === "saving") return "Saving…";
  if (state === "error") return "Couldn't save";
  if (state === "saved" && !dirty) {
    if (!savedAt) return "Saved";
    const hh = String(savedAt.getHours()).padStart(2, "0");
    const mm = String(savedAt.getMinutes()).padStart(2, "0");
    return `Saved ${hh}:${mm}`;
  }
  if (dirty) return "Unsaved changes";
  return "";
}

/** The failure of a new guide whose draft the backend did not answer. */
export const DRAFT_MISSING = "The draft didn't come back from the server.";

const message = (e: unknown) => errorText(e);

/** Base64 of a file's bytes, in chunks small enough for the argument list. */
async function base64Of(file: Blob): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}

/** The guide being written: the draft with local block uids, its autosave
 *  (one save 1.5 s after the last edit, one more when an edit lands during a
 *  save), the outline and block operations, uploads and publishing. */
export const useGuideEditorStore = defineStore("guide-editor", () => {
  const draft = ref<EditorGuide | null>(null);
  const saveState = ref<SaveState>("idle");
  const saveError = ref<string | null>(null);
  const savedAt = ref<Date | null>(null);
  const dirty = ref(false);
  const revision = ref(0);
  const activeSectionId = ref<string | null>(null);
  const selection = ref<{ section: number; block: number } | null>(null);
  /** The block whose field takes the keyboard once it is on the canvas: a
   *  block just inserted, or one just turned into another kind. */
  const focusUid = ref<string | null>(null);
  /** What is being dragged: a section of the outline, or a block with its place. */
  const dragState = ref<{ kind: "section"; index: number } | { kind: "block"; section: number; block: number } | null>(
    null,
  );

  let quiet = 0;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let running: Promise<boolean> | null = null;
  let followUp = false;

  /** Writes server values into the draft without counting as an edit. */
  function quietly(change: () => void): void {
    quiet++;
    try {
      change();
    } finally {
      quiet--;
    }
  }

  const cancelTimer = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const schedule = () => {
    cancelTimer();
    timer = setTimeout(() => {
      timer = null;
      void save();
    }, AUTOSAVE_DELAY_MS);
  };

  watch(
    draft,
    () => {
      if (quiet > 0 || !draft.value) return;
      revision.value++;
      dirty.value = true;
      if (running) followUp = true;
      else schedule();
    },
    { deep: true, flush: "sync" },
  );

  async function runSave(): Promise<boolean> {
    const guide = draft.value;
    if (!guide) return true;
    saveState.value = "saving";
    const started = revision.value;
    try {
      unwrap(await commands.updateGuide(guide.id, savePayload(guide)));
      saveError.value = null;
      saveState.value = "saved";
      savedAt.value = new Date();
      dirty.value = revision.value !== started;
      return true;
    } catch (e) {
      saveError.value = message(e);
      saveState.value = "error";
      return false;
    }
  }

  /** One save now; while one runs, its outcome. */
  function save(): Promise<boolean> {
    if (running) return running;
    cancelTimer();
    running = runSave().then((ok) => {
      running = null;
      if (followUp && draft.value) {
        followUp = false;
        if (ok) void save();
        else schedule();
      }
      return ok;
    });
    return running;
  }

  /** Saves until nothing is left (at most five rounds); false after a failed save. */
  async function flush(): Promise<boolean> {
    cancelTimer();
    for (let round = 0; round < FLUSH_ROUNDS; round++) {
      if (!draft.value || (!dirty.value && !running)) break;
      if (!(await save())) return false;
    }
    return saveState.value !== "error";
  }

  function load(guide: Guide): void {
    cancelTimer();
    followUp = false;
    quietly(() => (draft.value = editorCopy(guide)));
    dirty.value = false;
    saveState.value = "idle";
    saveError.value = null;
    savedAt.value = null;
    activeSectionId.value = draft.value?.sections[0]?.id ?? null;
    selection.value = null;
  }

  async function open(guideId: string): Promise<void> {
    try {
      load(unwrap(await commands.getGuideForEdit(guideId)));
    } catch (e) {
      clear();
      throw e;
    }
  }

  async function create(gameId: string, options: { title?: string; summary?: string } = {}): Promise<string> {
    const made = unwrap(
      await commands.createGuide({
        game_id: gameId,
        title: options.title ?? UNTITLED_GUIDE,
        category: categoryValue("Tips & tricks"),
        difficulty: "Medium",
        summary: options.summary ?? "",
        version_label: "",
      }),
    );
    if (!made?.id) throw new Error(DRAFT_MISSING);
    load(made);
    void useGuidesStore()
      .loadGame(gameId)
      .catch(() => undefined);
    return made.id;
  }

  function clear(): void {
    cancelTimer();
    followUp = false;
    quietly(() => (draft.value = null));
    dirty.value = false;
    saveState.value = "idle";
    activeSectionId.value = null;
    selection.value = null;
    focusUid.value = null;
    dragState.value = null;
  }

  // A draft is its author's: the next account never sees it, and its
  // autosave never writes it under that account.
  registerPerUserReset("guide-editor", clear);

  /** Leaves the editor: what is left is saved first. */
  async function close(): Promise<void> {
    await flush().catch(() => false);
    clear();
  }

  // ---- sections ----

  const usedIds = () => (draft.value?.sections ?? []).map((s) => s.id);

  function addSection(after?: number): void {
    const d = draft.value;
    if (!d) return;
    const at = after === undefined ? d.sections.length : Math.min(after + 1, d.sections.length);
    const title = "New section";
    const section = { id: sectionId(title, usedIds()), title, blocks: [] };
    d.sections.splice(at, 0, section);
    activeSectionId.value = section.id;
  }
  function renameSection(index: number, title: string): void {
    const s = draft.value?.sections[index];
    if (s) s.title = title.trim() === "" ? "Untitled section" : title.trim();
  }
  function removeSection(index: number): void {
    const d = draft.value;
    if (!d || !d.sections[index]) return;
    const wasActive = d.sections[index]!.id === activeSectionId.value;
    d.sections.splice(index, 1);
    if (wasActive) activeSectionId.value = (d.sections[index] ?? d.sections[index - 1])?.id ?? null;
    const sel = selection.value;
    if (sel) {
      if (sel.section === index) selection.value = null;
      else if (sel.section > index) selection.value = { ...sel, section: sel.section - 1 };
    }
  }
  function moveSection(from: number, to: number): void {
    const list = draft.value?.sections;
    if (!list || !list[from] || to < 0 || to >= list.length || from === to) return;
    const [s] = list.splice(from, 1);
    list.splice(to, 0, s!);
  }

  // ---- blocks ----

  const blocksOf = (section: number) => draft.value?.sections[section]?.blocks;

  function insertBlock(section: number, index: number, t: string): void {
    const blocks = blocksOf(section);
    if (!blocks) return;
    const at = Math.max(0, Math.min(index, blocks.length));
    const block = newBlock(t);
    blocks.splice(at, 0, block);
    selection.value = { section, block: at };
    focusUid.value = block.uid;
  }
  function updateBlock(section: number, index: number, fields: Record<string, unknown>): void {
    const block = blocksOf(section)?.[index] as Record<string, unknown> | undefined;
    if (!block) return;
    for (const [k, v] of Object.entries(fields)) {
      if (k === "uid") continue;
      if (v === undefined) delete block[k];
      else block[k] = v;
    }
  }
  function removeBlock(section: number, index: number): void {
    const blocks = blocksOf(section);
    if (!blocks?.[index]) return;
    blocks.splice(index, 1);
    selection.value = index > 0 ? { section, block: index - 1 } : blocks.length ? { section, block: 0 } : null;
  }
  function duplicateBlock(section: number, index: number): void {
    const blocks = blocksOf(section);
    const block = blocks?.[index];
    if (!blocks || !block) return;
    blocks.splice(index + 1, 0, { ...deepCopy(block), uid: nextUid() });
    selection.value = { section, block: index + 1 };
  }
  function convertBlock(section: number, index: number, t: string): void {
    const blocks = blocksOf(section);
    const block = blocks?.[index];
    if (!blocks || !block) return;
    blocks.splice(index, 1, converted(block, t));
    focusUid.value = block.uid;
  }
  function moveBlock(from: { section: number; block: number }, to: { section: number; block: number }): void {
    const source = blocksOf(from.section);
    const target = blocksOf(to.section);
    if (!source?.[from.block] || !target) return;
    const [block] = source.splice(from.block, 1) as [EditorBlock];
    let at = to.block;
    if (from.section === to.section && from.block < to.block) at--;
    at = Math.max(0, Math.min(at, target.length));
    target.splice(at, 0, block);
    selection.value = { section: to.section, block: at };
  }

  // ---- images ----

  /** Uploads an image for the open guide; answers the address to use. */
  async function uploadImage(file: Blob): Promise<string> {
    const guide = draft.value;
    if (!guide) throw new Error("No guide is open");
    if (file.size > IMAGE_LIMIT) throw new Error(IMAGE_TOO_LARGE);
    const data = await base64Of(file);
    return unwrap(await commands.uploadGuideImage(guide.id, file.type || "application/octet-stream", data)).url;
  }

  // ---- publishing ----

  const readiness = computed(() => (draft.value ? readinessOf(draft.value) : readinessOf(null)));
  const canPublish = computed(() => readiness.value.every((r) => r.done));

  function mergeServer(g: Guide): void {
    quietly(() => {
      const d = draft.value;
      if (!d) return;
      Object.assign(d, {
        status: g.status,
        isMine: g.isMine,
        featured: g.featured,
        cover: g.cover,
        updated: g.updated,
        readTime: g.readTime,
        rating: g.rating,
        votes: g.votes,
        views: g.views,
      });
    });
  }
  const refreshLists = (gameId: string | undefined) => {
    const guides = useGuidesStore();
    if (gameId && guides.gameId === gameId) void guides.loadGame(gameId).catch(() => undefined);
  };

  async function publish(gameId?: string): Promise<void> {
    const d = draft.value;
    if (!d) return;
    if (!(await flush())) throw new Error(saveError.value ?? "Couldn't save");
    mergeServer(unwrap(await commands.publishGuide(d.id)));
    refreshLists(gameId);
  }
  async function unpublish(gameId?: string): Promise<void> {
    const d = draft.value;
    if (!d) return;
    await flush();
    mergeServer(unwrap(await commands.unpublishGuide(d.id)));
    refreshLists(gameId);
  }
  async function remove(gameId?: string): Promise<void> {
    const d = draft.value;
    if (!d) return;
    await flush();
    unwrap(await commands.deleteGuide(d.id));
    const guides = useGuidesStore();
    guides.guides = guides.guides.filter((g) => g.id !== d.id);
    refreshLists(gameId);
    clear();
  }

  return {
    draft,
    saveState,
    saveError,
    savedAt,
    dirty,
    revision,
    activeSectionId,
    selection,
    focusUid,
    dragState,
    readiness,
    canPublish,
    save,
    flush,
    open,
    create,
    close,
    clear,
    addSection,
    renameSection,
    removeSection,
    moveSection,
    insertBlock,
    updateBlock,
    removeBlock,
    duplicateBlock,
    convertBlock,
    moveBlock,
    uploadImage,
    publish,
    unpublish,
    remove,
  };
});
