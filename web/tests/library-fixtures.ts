// Owned games and download jobs as the library pages receive them, and the
// library page mounted at a route.
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { i18n } from "@/i18n";
import type { DownloadProgressEvent, OwnedGameShort } from "@/ipc/types";
import type { FakeIpc } from "@/ipc/fake";
import LibraryPage from "@/pages/library/LibraryPage.vue";
import { createAppRouter } from "@/router";
import { useFlagsStore } from "@/stores/flags";
import { useSessionStore } from "@/stores/session";
import { freshApp } from "./support";

export const owned = (id: string, title: string, over: Partial<OwnedGameShort> = {}): OwnedGameShort => ({
  id,
  installed: false,
  game: { id: `g-${id}`, title, main_image: "" },
  is_favorite: false,
  ...over,
});

export const job = (over: Partial<DownloadProgressEvent> = {}): DownloadProgressEvent => ({
  id: "d1",
  game_id: "g-o1",
  owned_game_id: "o1",
  title: "Ember",
  cover: "",
  status: "downloading",
  progress: 40,
  downloaded_bytes: 400,
  total_bytes: 1000,
  current_speed_bps: 0,
  peak_speed_bps: 0,
  error: null,
  is_update: false,
  ...over,
});

/** The library page at `path`, once its first reads have settled; `attach`
 *  puts it in the document (for focus, dialogs and menus). */
export async function mountLibrary(path = "/", attach = false) {
  const router = createAppRouter(true);
  await router.push(path);
  const wrapper = mount(LibraryPage, {
    global: { plugins: [getActivePinia()!, i18n, router] },
    ...(attach ? { attachTo: document.body } : {}),
  });
  await flushPromises();
  return { wrapper, router };
}

/** A fresh application signed in as "ada", downloads on, no download job. */
export function freshLibraryApp(): FakeIpc {
  const ipc = freshApp().on("list_downloads", []);
  useSessionStore().$patch({
    initialised: true,
    authenticated: true,
    user: { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null },
  });
  useFlagsStore().set({ downloads: true });
  return ipc;
}
