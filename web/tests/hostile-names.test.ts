// Names and texts other people chose, made hostile on their way in: every
// such string the demo backend answers carries a right-to-left override and
// a zero-width space. A page that shows one raw lets it reorder or hide what
// the user reads; shown through visibleText the characters read as escapes.
import { readdirSync, readFileSync } from "node:fs";
import { join, relative, resolve } from "node:path";
import { flushPromises, mount } from "@vue/test-utils";
import { createPinia, setActivePinia } from "pinia";
import { VueQueryPlugin } from "@tanstack/vue-query";
import { afterEach, describe, expect, it } from "vitest";
import { resetSubscriptionsForTests } from "@/ipc/events";
import { setTransport, type Transport } from "@/ipc/transport";
import { i18n } from "@/i18n";
import { createDemoIpc, DEMO_USER } from "@/platform/demo";
import { queryClient } from "@/query/client";
import { createAppRouter } from "@/router";
import type { CloudSaveVersion } from "@/ipc/types";
import OwnedGameFriends from "@/pages/library/game/OwnedGameFriends.vue";
import NewGroupDialog from "@/pages/friends/NewGroupDialog.vue";
import SearchBox from "@/shell/SearchBox.vue";
import SharePicker from "@/shell/SharePicker.vue";
import SaveShareDialog from "@/pages/library/saves/SaveShareDialog.vue";
import SupportTicketThread from "@/pages/support/SupportTicketThread.vue";
import NewsDialog from "@/shell/NewsDialog.vue";
import { useDialogStore } from "@/stores/dialogs";
import { useFlagsStore } from "@/stores/flags";
import { useFriendsStore } from "@/stores/friends";
import { useSessionStore } from "@/stores/session";
import { provideFriendsPage } from "@/pages/friends/state";
import { defineComponent, h } from "vue";

const HOSTILE = "\u202e\u200b";
const RAW = /[\u202e\u200b]/;
// People's names, wherever they come; what people wrote in the community
// (posts, guides, comments, support messages), and the titles, chips and
// labels of the community's own answers.
const NAMES = /^(pseudo|display_name|author|author_pseudo|author_name|quote_author|username)$/;
const WRITTEN = /^(excerpt|content|comment|category_label)$/;
const COMMUNITY = /forum|guide|news|comment|support|pulse|community|share/;
const COMMUNITY_TEXT = /^(title|name|label|body|summary|game_title|message|subject|subject_title)$/;

function poisoned(value: unknown, command: string, key = ""): unknown {
  if (typeof value === "string") {
    const hostile = NAMES.test(key) || WRITTEN.test(key) || (COMMUNITY.test(command) && COMMUNITY_TEXT.test(key));
    return hostile && value ? `${value}${HOSTILE}x` : value;
  }
  if (Array.isArray(value)) return value.map((v) => poisoned(v, command, key));
  if (value && typeof value === "object")
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, poisoned(v, command, k)]));
  return value;
}

// What the demo answers beside its own: a circle of friends and a creator's
// shelf on the store home.
const EXTRA: Record<string, (answer: Record<string, unknown>) => unknown> = {
  get_store_home_me: (me) => ({
    ...me,
    circle: ["playing", "recommended", "wishlisted"].map((kind, i) => ({
      kind,
      friend: { id: `f-${i}`, pseudo: "eve" },
      game: { ...(me.wishlist_watch as { game: object }[])[0]!.game },
    })),
  }),
  get_store_home_editorial: (editorial) => ({
    ...editorial,
    creator_shelves: [
      { id: "s1", creator: { id: "c", display_name: "Mira" }, code: "MIRA", discount: { percent_off: 15 }, games: [] },
    ],
  }),
};

function hostileApp() {
  const { ipc, state } = createDemoIpc();
  state.user = DEMO_USER;
  const transport: Transport = {
    invoke: async (command, payload) => {
      const answer = await ipc.invoke(command, payload);
      return poisoned(EXTRA[command]?.(answer as Record<string, unknown>) ?? answer, command);
    },
    listen: (event, handler) => ipc.listen(event, (p) => handler(poisoned(p, event))),
  };
  setTransport(transport);
  resetSubscriptionsForTests();
  setActivePinia(createPinia());
  i18n.global.locale.value = "en";
  useSessionStore().$patch({ initialised: true, authenticated: true, user: DEMO_USER });
  return ipc;
}

/** Each text and shown attribute of the page that holds a raw override or
 *  zero-width space, with where it is. */
function rawTexts(root: Element): string[] {
  const found: string[] = [];
  const where = (el: Element | null) => {
    while (el && !el.getAttribute("data-testid") && el !== root) el = el.parentElement;
    return el?.getAttribute("data-testid") ?? el?.className ?? "";
  };
  const walker = root.ownerDocument.createTreeWalker(root, 4 | 1);
  for (let n: Node | null = walker.currentNode; n; n = walker.nextNode()) {
    if (n.nodeType === 3 && RAW.test(n.nodeValue ?? ""))
      found.push(`${where(n.parentElement)}: ${n.nodeValue!.trim()}`);
    if (n.nodeType === 1) {
      for (const a of ["title", "aria-label", "alt", "placeholder", "data-initials"]) {
        const v = (n as Element).getAttribute(a);
        if (v && RAW.test(v)) found.push(`${where(n as Element)} [${a}]: ${v}`);
      }
    }
  }
  return found;
}

const mounted: { unmount(): void }[] = [];
afterEach(() => {
  for (const w of mounted.splice(0)) w.unmount();
  document.body.innerHTML = "";
});

async function settle() {
  for (let i = 0; i < 5; i++) {
    await flushPromises();
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function show(component: object, props: Record<string, unknown>) {
  const router = createAppRouter(true);
  await router.push("/");
  const wrapper = mount(component, {
    props,
    global: { plugins: [i18n, router, [VueQueryPlugin, { queryClient }]] },
    attachTo: document.body,
  });
  mounted.push(wrapper);
  await settle();
  return wrapper;
}

async function visit(path: string) {
  const router = createAppRouter(true);
  await router.push(path);
  const page = router.currentRoute.value.matched.at(-1)!.components!.default as () => Promise<{ default: object }>;
  const component = typeof page === "function" ? (await page()).default : page;
  const wrapper = mount(component, {
    global: { plugins: [i18n, router, [VueQueryPlugin, { queryClient }]] },
    attachTo: document.body,
  });
  mounted.push(wrapper);
  await settle();
  return wrapper;
}

const FLAGS = {
  store: true,
  "store-reviews": true,
  forum: true,
  guides: true,
  friends: true,
  support: true,
  news: true,
  "store-wishlist": true,
  "save-sharing": true,
};

describe("names and texts other people wrote", () => {
  it.each([
    ["the store home", "/store"],
    ["the forum", "/forum"],
    ["a game's forum", "/forum/game/g-ember"],
    ["a game's guides", "/guides?gameId=g-ember"],
    ["a game's news", "/store/game/g-ember/news"],
    ["a game's store page", "/store/game/g-ember"],
    ["support", "/support"],
  ])("are shown escaped on %s", async (_what, path) => {
    hostileApp();
    useFlagsStore().set(FLAGS);
    const wrapper = await visit(path);
    expect(wrapper.text()).toContain("\\u{202E}");
    expect(rawTexts(wrapper.element)).toEqual([]);
  });

  it.each([
    ["a news post's comments", () => NewsDialog, {}, () => useDialogStore().openNews("g-ember-n0")],
    ["a support thread", () => SupportTicketThread, { ticketId: "t-101" }],
    ["a game's friends", () => OwnedGameFriends, { gameId: "g-ember", title: "Ember" }],
  ] as [string, () => object, Record<string, unknown>, (() => unknown)?][])(
    "are shown escaped in %s",
    async (_what, component, props, before) => {
      hostileApp();
      useFlagsStore().set(FLAGS);
      await useFriendsStore().loadFriends();
      await before?.();
      await show(component(), props);
      expect(document.body.textContent).toContain("\\u{202E}");
      expect(rawTexts(document.body)).toEqual([]);
    },
  );

  it("are shown escaped in the save-share dialog", async () => {
    hostileApp();
    useFlagsStore().set(FLAGS);
    await useFriendsStore().loadFriends();
    const version = { id: "v-1", created_at: "2026-01-01T00:00:00Z" } as CloudSaveVersion;
    await show(SaveShareDialog, { subject: "external:ext-steam-70", version });
    expect(document.body.textContent).toContain("\\u{202E}");
    expect(rawTexts(document.body)).toEqual([]);
    document.querySelector<HTMLElement>('[data-testid^="save-share-send-"]')!.click();
    await flushPromises();
    expect(rawTexts(document.body)).toEqual([]);
  });
});

// Every template, read as text: each place that shows a field holding a name
// another person chose or a text they wrote (the fields the demo above makes
// hostile) shows it through visibleText, or is a use listed here with why it
// shows nothing raw. A new page that shows such a field raw fails here even
// before a test mounts it.
const SRC = resolve(__dirname, "../src");
const FIELD =
  /(?<![\w$])((?:[\w$]+(?:\?\.|\.|!\.))+)(pseudo|display_name|author|author_pseudo|author_name|quote_author|username|excerpt|content|comment|category_label)\b(?!\s*\()/g;
const NOT_SHOWN: [RegExp, string][] = [
  [/session\.user/, "the signed-in user's own name"],
  [/profile\.pseudo|pseudo\.value = /, "the user's own profile, in their own form"],
  [/a\.name \|\| a\.pseudo/, "the user's own remembered accounts"],
  [/\.toLowerCase\(\)/, "matched against what the user typed, not shown"],
  [/matchFirst\(/, "matched against what the user typed, not shown"],
  [/out\.push\(\{ id: [fo]\.id, pseudo: [fo]\.pseudo/, "copied into the row, which shows it through visibleText"],
  [/send\(f\.id, f\.pseudo\)/, "the toast that says it was sent shows it through visibleText"],
  [/author\(m\.author_kind, m\.author_pseudo\)/, "author() shows it through visibleText"],
  [/<ForumText :text="c\.content"/, "ForumText shows every part through visibleText"],
  [/<PqAvatar [^>]*:name="r\.user\.pseudo"/, "the avatar draws initials, never an invisible character"],
];

function vueFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? vueFiles(join(folder, e.name)) : e.name.endsWith(".vue") ? [join(folder, e.name)] : [],
  );
}

/** Each raw use of such a field, as "file:line: text". */
function rawUses(): { uses: string[]; unusedReasons: string[] } {
  const used = new Set<RegExp>();
  const uses: string[] = [];
  for (const file of vueFiles(SRC)) {
    // Styles name classes, not fields; message keys are no fields either.
    const text = readFileSync(file, "utf8")
      .replace(/<style[\s\S]*?<\/style>/g, (m) => m.replace(/[^\n]/g, " "))
      .replace(/\$?t\(\s*(["'`])[^"'`]*\1/g, (m) => m.replace(/[^\n]/g, " "));
    text.split("\n").forEach((line, i) => {
      if (/^\s*(\/\/|\*|<!--)/.test(line)) return;
      for (const m of line.matchAll(FIELD)) {
        const before = line.slice(0, m.index);
        // A condition or a key decides, shows nothing.
        if (/(?:v-if|v-else-if|v-show|:key)="[^"]*$/.test(before)) continue;
        // Inside visibleText( ... ) on the same line.
        const opened = before.lastIndexOf("visibleText(");
        if (opened >= 0 && !before.slice(opened).includes(")")) continue;
        const reason = NOT_SHOWN.find(([pattern]) => pattern.test(line));
        if (reason) {
          used.add(reason[0]);
          continue;
        }
        uses.push(`${relative(SRC, file)}:${i + 1}: ${line.trim()}`);
      }
    });
  }
  return { uses, unusedReasons: NOT_SHOWN.filter(([p]) => !used.has(p)).map(([p]) => String(p)) };
}

describe("the templates", () => {
  it("show every name and text other people wrote through visibleText", () => {
    const { uses, unusedReasons } = rawUses();
    expect(uses).toEqual([]);
    // A listed use that no longer exists is taken off the list.
    expect(unusedReasons).toEqual([]);
  });
});

describe("names other people chose, in the shell and the friends' dialogs", () => {
  it.each([
    ["the search box's friend entries", () => SearchBox, {}, "mira"],
    ["the New group dialog's friend list", () => inFriendsPage(NewGroupDialog), {}, null],
    ["the share picker", () => SharePicker, { kind: "game", gameId: "g-ember", title: "Ember" }, null],
  ] as [string, () => object, Record<string, unknown>, string | null][])(
    "are shown escaped in %s",
    async (_what, component, props, typed) => {
      hostileApp();
      useFlagsStore().set(FLAGS);
      await useFriendsStore().loadFriends();
      const wrapper = await show(component(), props);
      if (typed) {
        const input = wrapper.find("input");
        await input.trigger("focus");
        await input.setValue(typed);
        await settle();
      }
      expect(document.body.textContent).toContain("\\u{202E}");
      expect(rawTexts(document.body)).toEqual([]);
    },
  );
});

/** The component as the friends page holds it, with the page's state. */
function inFriendsPage(component: object): object {
  return defineComponent({
    setup() {
      provideFriendsPage();
      return () => h(component);
    },
  });
}
