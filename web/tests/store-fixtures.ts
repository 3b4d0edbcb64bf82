// Store records as the backend sends them, for the store pages' tests: each
// with the fields the pages read, any of them replaced by `over`.
import type { GameDetailsResponse, StoreBrowseGame } from "@/ipc/types";

export const storeCard = (id: string, over: Partial<StoreBrowseGame> = {}): StoreBrowseGame => ({
  id,
  title: `Game ${id}`,
  description: "",
  base_us_price: 1999,
  promo: null,
  currency: "usd",
  main_image: `${id}.png`,
  media_path: [],
  release_date: "2024-01-01T00:00:00Z",
  is_anticipated: false,
  positive_count: 10,
  negative_count: 1,
  publisher: { id: "p", name: "Pub" },
  ...over,
});

export const gameDetails = (over: Partial<GameDetailsResponse> = {}): GameDetailsResponse => ({
  id: "g1",
  title: "Lantern",
  description: "About it.",
  base_us_price: 1999,
  promo: null,
  marketplace_price: null,
  main_image: "g1.png",
  media_path: [],
  markdown_zip_path: "",
  release_date: "2024-05-01",
  is_anticipated: false,
  positive_count: 1,
  negative_count: 0,
  approval_rate: null,
  publisher: { id: "p", name: "Pub" },
  developer: { id: "d", name: "Dev" },
  game_requirements: [],
  achievements: [],
  reviews: [],
  dlcs: [],
  editions: [],
  tags: [],
  ...over,
});
