import { fakeError, type FakeIpc } from "@/ipc/fake";
import type {
  CartEntry,
  GameDetailsResponse,
  MyReviewResponse,
  StoreBrowseGame,
  StoreHomeEntry,
  StoreReview,
  WishlistEntry,
} from "@/ipc/generated/commands";

// The store of the browser demo: a small catalogue with home shelves,
// search, browse, game pages, reviews, tags, the wishlist and the cart, each
// answered in its declared result form. Browser tests steer failures through
// `failing` (a command name answers its error text while it is listed).

export interface DemoStoreState {
  wishlist: string[];
  cart: string[];
  /** Used copies in the cart: the listing and the game it sells. */
  used: { listingId: string; assetId: string; title: string; price: number }[];
  /** Top-up packs put into the cart from an in-game store. */
  packs: CartEntry[];
  myTags: Record<string, string[]>;
  reactions: Record<string, string[]>;
  failing: Record<string, string>;
}

/** "A" or "An" before a word, by its first letter. */
const article = (word: string): "A" | "An" => (/^[aeiou]/i.test(word) ? "An" : "A");

const TAGS = ["Action", "Adventure", "Co-op", "Indie", "Puzzle", "RPG", "Strategy"];
const TITLES = [
  "Ember Cartographer",
  "Tides of Éloria",
  "Brass Lantern",
  "Quiet Orbit",
  "Saltmarsh Keepers",
  "Paper Comets",
  "Hollow Signal",
  "Copper Meadow",
  "Nine Winters",
  "Glass Harbor",
  "Moth & Mortar",
  "Lantern Relay",
  "Vellum Knights",
  "Frostline Rally",
  "Cinder Choir",
  "Small Hours",
  "Rookwood",
  "Tin Skies",
  "Bramble Court",
  "Low Tide Radio",
  "Slate Garden",
  "Pale Beacon",
  "Kestrel Run",
  "Dune Archive",
  "Ivory Static",
];
const DAY = 86_400_000;

const id = (n: number) => (n < 3 ? ["g-ember", "g-tides", "g-brass"][n]! : `g-${n}`);

function game(n: number): StoreBrowseGame {
  return {
    id: id(n),
    title: TITLES[n]!,
    description: `${TITLES[n]} is a game about small choices.`,
    base_us_price: n % 6 === 5 ? 0 : 999 + n * 250,
    promo: n % 3 === 0 ? 0.1 * (1 + (n % 5)) : null,
    promo_ends_at: n % 3 === 0 ? new Date(Date.now() + (n + 1) * 12 * 3600_000).toISOString() : null,
    currency: "usd",
    main_image: `demo/${id(n)}.jpg`,
    media_path: [`demo/${id(n)}.jpg`, `demo/${id(n)}-1.jpg`, `demo/${id(n)}-2.jpg`],
    release_date: n % 4 === 1 ? new Date(Date.now() + n * 2 * DAY).toISOString() : `202${n % 5}-0${1 + (n % 9)}-15`,
    is_anticipated: n % 4 === 1,
    is_early_access: n % 7 === 3,
    allows_preorder: n % 4 === 1,
    // A game not out yet has no reviews.
    positive_count: n % 4 === 1 ? 0 : 40 + ((n * 37) % 1400),
    negative_count: n % 4 === 1 ? 0 : (n * 3) % 40,
    publisher: { id: `p-${n % 4}`, name: ["Lumen Works", "North Quay", "Small Lantern", "Harbor Nine"][n % 4]! },
    developer: { name: ["Lumen Works", "Tidewater", "Small Lantern", "Quill & Co"][n % 4]! },
    tags: [TAGS[n % TAGS.length]!, TAGS[(n * 3 + 1) % TAGS.length]!],
    tagline: `${article(TAGS[n % TAGS.length]!)} ${TAGS[n % TAGS.length]!.toLowerCase()} story.`,
  };
}
const CATALOGUE = TITLES.map((_, n) => game(n));
const byId = (gid: string) => CATALOGUE.find((g) => g.id === gid) ?? null;

/** What a chat card naming a catalogue game shows of it, as the backend fills
 *  it in: picture, title, price and the sale price while on sale. */
export function demoGameCard(
  gameId: string,
): { game_title: string; game_image: string; game_price: number; game_sale_price: number | null } | null {
  const g = byId(gameId);
  if (!g) return null;
  const sale = g.promo ? Math.round(g.base_us_price * (1 - g.promo)) : null;
  return { game_title: g.title, game_image: g.main_image, game_price: g.base_us_price, game_sale_price: sale };
}

// Three patches; the reviews fall across them by date, the last one on none.
const PATCHES = [
  { id: "upd-1", version: "1.0", date: "2025-01-01T00:00:00Z" },
  { id: "upd-2", version: "1.1", date: "2025-03-01T00:00:00Z" },
  { id: "upd-3", version: "1.2", date: "2025-05-01T00:00:00Z" },
];

function review(n: number, k: number): StoreReview {
  const patch = k < 5 ? PATCHES[Math.floor(k / 2)]! : null;
  return {
    game_update: patch,
    id: `r-${n}-${k}`,
    is_positive: (n + k) % 4 !== 0,
    body: (n + k) % 4 !== 0 ? "Great fun with friends, runs well." : "Too short for the price.",
    played_time: 2 + k * 11,
    purchase_type: "purchase",
    language_code: "en",
    created_at: `2025-0${1 + k}-1${k}T12:00:00Z`,
    updated_at: null,
    helpful_yes_count: (n + k * 3) % 9,
    helpful_no_count: k % 3,
    funny_count: k % 2,
    award_count: 0,
    user: { id: `u-${k}`, pseudo: `player${k + 1}`, logto_id: null },
  };
}

export function addDemoStore(ipc: FakeIpc): DemoStoreState {
  const state: DemoStoreState = {
    wishlist: [],
    cart: [],
    used: [],
    packs: [],
    myTags: {},
    reactions: {},
    failing: {},
  };
  const reviews = new Map<string, StoreReview[]>();
  const reviewsOf = (gid: string) => {
    const n = CATALOGUE.findIndex((g) => g.id === gid);
    if (!reviews.has(gid))
      reviews.set(
        gid,
        Array.from({ length: CATALOGUE[n]?.is_anticipated ? 0 : 6 }, (_, k) => review(n, k)),
      );
    return reviews.get(gid)!;
  };
  const fail = (command: string) => (command in state.failing ? fakeError(state.failing[command]!) : null);

  const details = (gid: string): GameDetailsResponse | null => {
    const g = byId(gid);
    if (!g) return null;
    const n = CATALOGUE.indexOf(g);
    return {
      ...g,
      publisher: { id: g.publisher.id, name: g.publisher.name },
      developer: { id: "dev", name: g.developer?.name ?? "" },
      marketplace_price: null,
      markdown_zip_path: "",
      approval_rate: null,
      // The demo's account pays in dollars, in the store and in its games alike.
      display_currency: { code: "usd", symbol: "$", logo_url: null },
      game_requirements: [
        {
          storage_type: "SSD",
          min_storage_size: 20,
          min_ram: 8,
          min_cpu: "Quad-core 3 GHz",
          min_gpu: "GTX 1060",
          reco_storage_size: 30,
          reco_ram: 16,
          reco_cpu: "Eight-core 3.5 GHz",
          reco_gpu: "RTX 3060",
          os: "Windows 10",
        },
      ],
      // Glass Harbor is translated widely: its page lists the first five
      // languages and opens the rest in a dialog.
      languages:
        gid === "g-9"
          ? [
              { name: "English", interface: true, subtitles: true, full_audio: true },
              { name: "French", interface: true, subtitles: true, full_audio: true },
              { name: "German", interface: true, subtitles: true, full_audio: false },
              { name: "Spanish", interface: true, subtitles: true, full_audio: false },
              { name: "Italian", interface: true, subtitles: true, full_audio: false },
              { name: "Japanese", interface: true, subtitles: true, full_audio: false },
              { name: "Korean", interface: true, subtitles: false, full_audio: false },
              { name: "Polish", interface: false, subtitles: true, full_audio: false },
            ]
          : [
              { name: "English", interface: true, subtitles: true, full_audio: true },
              { name: "French", interface: true, subtitles: true, full_audio: false },
            ],
      achievements: [{ id: "a1", title: "First steps", description: "Finish the prologue." }],
      reviews: reviewsOf(gid),
      game_updates: PATCHES,
      dlcs: [
        {
          id: `${gid}-soundtrack`,
          title: "Original Soundtrack",
          base_us_price: 499,
          promo: null,
          marketplace_price: null,
          description: "Every track.",
          main_image: `demo/${gid}-ost.jpg`,
          dlc_type: "SOUNDTRACK",
          is_buyable: true,
        },
      ],
      editions: [
        {
          id: `${gid}-deluxe`,
          body: "Deluxe Edition",
          base_us_price: g.base_us_price + 1000,
          promo: g.promo,
          release_date: null,
          popular: true,
          dlc: [{ id: `${gid}-soundtrack`, title: "Original Soundtrack", dlc_type: "SOUNDTRACK" }],
        },
      ],
      tags: g.tags ?? [],
      my_tags: state.myTags[gid] ?? [],
      similar_titles: [1, 2, 3, 4].map((k) => {
        const o = CATALOGUE[(n + k * 5) % CATALOGUE.length]!;
        return {
          id: o.id,
          title: o.title,
          main_image: o.main_image,
          base_us_price: o.base_us_price,
          promo: o.promo,
          publisher: o.publisher,
        };
      }),
    };
  };
  const entry = (section: string, n: number, i: number): StoreHomeEntry => ({
    store_section: section,
    position: i + 1,
    expires_at: new Date(Date.now() + 30 * DAY).toISOString(),
    game: CATALOGUE[n % CATALOGUE.length]!,
    tags: (CATALOGUE[n % CATALOGUE.length]!.tags ?? []).map((name) => ({ tag: { id: name, name } })),
    chart_stats:
      section === "MOST_PLAYED" || section === "MOST_WISHLISTED"
        ? { players_24h: 9000 - i * 700, players_7d: 40000, wishlists_7d: 300 - i * 20, wishlists_total: 9000 }
        : null,
  });
  const wishlistEntries = (): WishlistEntry[] =>
    state.wishlist.flatMap((gid) => {
      const g = byId(gid);
      return g
        ? [
            {
              id: `w-${gid}`,
              asset: {
                id: g.id,
                title: g.title,
                base_us_price: g.base_us_price,
                promo: g.promo,
                currency: "usd",
                main_image: g.main_image,
                media_path: g.media_path,
                publisher: g.publisher,
                release_date: g.release_date,
                positive_count: g.positive_count,
                negative_count: g.negative_count,
                game: null,
              },
            },
          ]
        : [];
    });
  const usedEntries = (): CartEntry[] =>
    state.used.map((u) => ({
      id: `c-${u.listingId}`,
      added_at: null,
      listing: { id: u.listingId, reserved_until: new Date(Date.now() + 10 * 60_000).toISOString() },
      asset: {
        id: u.assetId,
        title: u.title,
        base_us_price: 2999,
        promo: null,
        main_image: "",
        media_path: [],
        marketplace_price: u.price,
        publisher: { id: "p", name: "" },
        release_date: null,
        positive_count: null,
        negative_count: null,
        game: null,
      },
    }));
  const cartEntries = (): CartEntry[] => [...storeEntries(), ...usedEntries()];
  const storeEntries = (): CartEntry[] =>
    state.cart.map((aid) => {
      const g = byId(aid);
      return {
        id: `c-${aid}`,
        added_at: null,
        listing: null,
        asset: {
          id: aid,
          title: g?.title ?? aid,
          base_us_price: g?.base_us_price ?? 499,
          promo: g?.promo ?? null,
          main_image: g?.main_image ?? "",
          media_path: [],
          marketplace_price: null,
          publisher: g?.publisher ?? { id: "p", name: "" },
          release_date: null,
          positive_count: null,
          negative_count: null,
          game: null,
        },
      };
    });
  const matches = (g: StoreBrowseGame, q: string) => g.title.toLowerCase().includes(q.trim().toLowerCase());

  ipc
    .on("get_store_home", () => {
      const sections = ["FEATURED", "SPECIAL_OFFERS", "TOP_SELLERS", "MOST_PLAYED", "MOST_WISHLISTED"];
      return (
        fail("get_store_home") ??
        Object.fromEntries(sections.map((s, k) => [s, Array.from({ length: 6 }, (_, i) => entry(s, k * 5 + i * 3, i))]))
      );
    })
    .on("get_store_home_editorial", {
      daily_deal: { day: "", ends_at: new Date(Date.now() + 9 * 3600_000).toISOString(), game: CATALOGUE[9]! },
      collections: {
        moods: [{ slug: "cozy", kind: "mood", title: "Cozy evenings", subtitle: null, cover_url: null, game_count: 6 }],
        genres: TAGS.slice(0, 4).map((t) => ({
          slug: t.toLowerCase(),
          kind: "genre",
          title: t,
          subtitle: null,
          cover_url: null,
          game_count: 6,
        })),
      },
    })
    .on("get_store_home_me", {
      circle: [],
      wishlist_watch: [
        { kind: "on_sale", game: CATALOGUE[3]! },
        { kind: "releasing", game: CATALOGUE[5]! },
        { kind: "updated", game: CATALOGUE[2]!, last_update: { version: "1.4.0", date: "2026-11-02T00:00:00Z" } },
      ],
    })
    // Here a game's positive count is how many wish for it.
    .on("get_upcoming_releases", (p) => ({
      games: CATALOGUE.filter((g) => g.is_anticipated)
        .slice(0, p.limit ?? 60)
        .map((g, k) => ({ ...g, positive_count: 900 - k * 70 })),
    }))
    .on("get_store_for_you", (p) => ({ games: CATALOGUE.slice(3, 3 + (p.limit ?? 20)) }))
    .on("get_store_collection", (p) => ({
      collection: { slug: p.slug, kind: "mood", title: p.slug, subtitle: null, cover_url: null, game_count: 6 },
      games: CATALOGUE.slice(p.offset ?? 0, (p.offset ?? 0) + Math.min(6, p.limit ?? 24)),
      total: 6,
    }))
    .on("search_store", (p) =>
      CATALOGUE.filter((g) => matches(g, p.query))
        .slice(0, p.limit)
        .map((g) => ({ ...g })),
    )
    .on("get_tags_with_counts", () =>
      TAGS.map((name) => ({ name, count: CATALOGUE.filter((g) => g.tags?.includes(name)).length })),
    )
    .on("get_all_tags", TAGS)
    .on("browse_store", (p) => {
      const f = p.filters;
      const sale = (g: StoreBrowseGame) => Math.round(g.base_us_price * (1 - (g.promo ?? 0)));
      const stars = (g: StoreBrowseGame) => {
        const n = g.positive_count + g.negative_count;
        return n ? (5 * g.positive_count) / n : 0;
      };
      const tags = f?.tags ? f.tags.split(",") : [];
      let list = CATALOGUE.filter(
        (g) =>
          (!f?.search || matches(g, f.search)) &&
          (!tags.length || g.tags?.some((t) => tags.includes(t))) &&
          (!f?.only_discounted || (g.promo ?? 0) > 0) &&
          (!f?.only_anticipated || g.is_anticipated) &&
          (f?.price_min == null || sale(g) >= f.price_min * 100) &&
          (f?.price_max == null || sale(g) <= f.price_max * 100) &&
          (f?.min_rating == null || stars(g) >= f.min_rating),
      );
      if (f?.sort_by === "price_asc") list = [...list].sort((a, b) => sale(a) - sale(b));
      if (f?.sort_by === "price_desc") list = [...list].sort((a, b) => sale(b) - sale(a));
      if (f?.sort_by === "title") list = [...list].sort((a, b) => a.title.localeCompare(b.title));
      const limit = p.limit;
      return {
        games: list.slice((p.page - 1) * limit, p.page * limit),
        total: list.length,
        page: p.page,
        totalPages: Math.ceil(list.length / limit),
      };
    })
    .on(
      "get_game_details",
      (p) => fail("get_game_details") ?? details(p.gameId) ?? fakeError("API error 404 Not Found: GAME_NOT_FOUND"),
    )
    .on("get_game_summary", (p) => {
      const g = byId(p.gameId);
      return g ? { id: g.id, title: g.title, main_image: g.main_image } : fakeError("API error 404 Not Found");
    })
    .on("get_game_dlcs", (p) => details(p.gameId)?.dlcs ?? [])
    .on("get_dlc_details", (p) => {
      // An add-on's id is its game's id and a suffix.
      const g = CATALOGUE.find((x) => p.dlcId.startsWith(`${x.id}-`));
      const parent = g ? details(g.id) : null;
      const d = parent?.dlcs.find((x) => x.id === p.dlcId);
      if (!parent || !d) return fakeError("API error 404 Not Found: DLC_NOT_FOUND");
      return {
        ...d,
        currency: "usd",
        media_path: [d.main_image],
        markdown_zip_path: "",
        files_path: null,
        publisher: parent.publisher,
        achievements: d.dlc_type === "EXPANSION" ? parent.achievements : [],
        tags: parent.tags,
        game: {
          id: parent.id,
          title: parent.title,
          main_image: parent.main_image,
          release_date: parent.release_date,
          positive_count: parent.positive_count,
          negative_count: parent.negative_count,
          approval_rate: null,
          publisher: parent.publisher,
          developer: parent.developer ?? parent.publisher,
          reviews: parent.reviews,
          game_updates: parent.game_updates ?? [],
        },
      };
    })
    .on("get_game_friends", [])
    .on("get_my_review", (): MyReviewResponse => ({ owned: false, review: null }))
    .on("get_my_reactions", (p) =>
      Object.entries(state.reactions)
        .filter(([rid]) => rid.startsWith(`r-${CATALOGUE.findIndex((g) => g.id === p.gameId)}-`))
        .flatMap(([rid, types]) => types.map((t) => ({ review: { id: rid }, reaction_type: t }))),
    )
    .on("react_to_review", (p) => {
      const failed = fail("react_to_review");
      if (failed) return failed;
      const mine = new Set(state.reactions[p.reviewId] ?? []);
      const t = p.payload.reaction_type;
      const toggled = !mine.has(t);
      if (toggled) mine.add(t);
      else mine.delete(t);
      state.reactions[p.reviewId] = [...mine];
      return { toggled };
    })
    .on("add_tag_to_game", (p) => {
      state.myTags[p.gameId] = [...(state.myTags[p.gameId] ?? []), p.tagName];
      return { status: "ok" };
    })
    .on("remove_tag_from_game", (p) => {
      state.myTags[p.gameId] = (state.myTags[p.gameId] ?? []).filter((t) => t !== p.tagName);
      return { status: "ok" };
    })
    .on("get_wishlist", () => wishlistEntries())
    .on("is_wishlisted", (p) => state.wishlist.includes(p.id))
    .on("add_to_wishlist", (p) => {
      const failed = fail("add_to_wishlist");
      if (failed) return failed;
      if (!state.wishlist.includes(p.id)) state.wishlist.push(p.id);
      return null;
    })
    .on("remove_from_wishlist", (p) => {
      state.wishlist = state.wishlist.filter((x) => x !== p.id);
      return { status: "ok" };
    })
    .on("get_cart", () => [...cartEntries(), ...state.packs])
    .on("add_to_cart", (p) => {
      const failed = fail("add_to_cart");
      if (failed) return failed;
      if (state.cart.includes(p.id)) return fakeError("API error 409 Conflict: already in cart");
      state.cart.push(p.id);
      return null;
    })
    .on("add_to_cart_used", (p) => {
      if (state.used.some((u) => u.assetId === p.id)) return fakeError("API error 409 Conflict: already in cart");
      state.used.push({ listingId: `listing-${p.id}`, assetId: p.id, title: byId(p.id)?.title ?? p.id, price: 1999 });
      return null;
    })
    .on("remove_from_cart", (p) => {
      state.cart = state.cart.filter((aid) => `c-${aid}` !== p.cartItemId);
      state.used = state.used.filter((u) => `c-${u.listingId}` !== p.cartItemId);
      state.packs = state.packs.filter((e) => e.id !== p.cartItemId);
      return { status: "ok" };
    })
    .on("clear_cart", () => {
      state.cart = [];
      state.used = [];
      state.packs = [];
      return { status: "ok" };
    });
  return state;
}
