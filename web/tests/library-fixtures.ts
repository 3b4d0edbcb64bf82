// Owned games and download jobs as the library pages receive them.
import type { DownloadProgressEvent, OwnedGameShort } from "@/ipc/types";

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
