import { fakeError, type FakeIpc } from "@/ipc/fake";
import type {
  CartEntry,
  DeviceHardwareResponse,
  DeviceInfo,
  InGamePurchaseHistoryEntry,
  InGameStoreCatalog,
} from "@/ipc/generated/commands";

// In-game stores, devices and this machine's hardware in the browser demo,
// each answered in its declared result form. "g-tides" has its store
// switched off, "g-brass" an enabled store with nothing in it (the page then
// shows its own demo catalogue); the other games a store with a balance that
// purchases lower. The devices list one device, and this computer once its
// hardware is stored; its frame rate is known after that.

export interface DemoInGameState {
  balances: Record<string, number>;
  owned: Record<string, string[]>;
  tiers: Record<string, { id: string; status: string } | undefined>;
  history: Record<string, InGamePurchaseHistoryEntry[]>;
  hardware: DeviceHardwareResponse | null;
  /** Hardware answers the browser checks replace. */
  os: { label: string; name: string; version: string; edition: string | null };
  chassis: { is_laptop: boolean; source: string };
  devices: DeviceInfo[];
  upserts: number;
}

export const DEMO_DEVICE_ID = "0xdemo00000000000000000000000000000000d3v1";

const ITEMS = [
  ["blade", "Ember Blade", "Weapons", "Legendary", "#f5a524", 900],
  ["bow", "Whisper Bow", "Weapons", "Epic", "#a970ff", 450],
  ["cloak", "Night Cloak", "Outfits", "Epic", "#a970ff", 600],
  ["crown", "Gilded Crown", "Outfits", "Legendary", "#f5a524", 1500],
  ["boots", "Trail Boots", "Outfits", "Common", "#9aa4b2", 80],
  ["xp", "Double XP (1h)", "Boosts", "Common", "#9aa4b2", 60],
  ["luck", "Lucky Charm", "Boosts", "Rare", "#3d9df3", 200],
] as const;
const TIERS = [
  ["scout", "Scout", 0, false],
  ["ranger", "Ranger", 499, true],
  ["legend", "Legend", 999, false],
] as const;

/** The seeded store of one demo game, in the state the user left it. */
export function demoInGameCatalogue(state: DemoInGameState, gameId: string): InGameStoreCatalog {
  const owned = state.owned[gameId] ?? [];
  const held = state.tiers[gameId];
  const tier = TIERS.find((t) => t[0] === held?.id);
  return {
    soft_currency: { name: "Crowns", logo_url: null, balance: state.balances[gameId] ?? 1200 },
    categories: [
      { id: "all", name: "All" },
      { id: "weapons", name: "Weapons" },
      { id: "outfits", name: "Outfits" },
      { id: "boosts", name: "Boosts" },
    ],
    items: ITEMS.map(([id, name, cat, rarity, rarityColor, price]) => ({
      id,
      name,
      cat,
      rarity,
      rarityColor,
      cover: "",
      price,
      owned: owned.includes(id),
      buyable: true,
      tag: id === "blade" ? "New" : null,
      tagBg: id === "blade" ? "#f5a524" : null,
      tagFg: id === "blade" ? "#1a1a1a" : null,
      desc: `${name}.`,
    })),
    featured: {
      id: `featured-${gameId}`,
      title: "Founder's Bundle",
      desc: "Three outfits and a mount, this week only.",
      img: "",
      discount: 30,
      was: 1000,
      now: 700,
      endsIn: "2d 4h",
      owned: owned.includes("featured"),
      buyable: true,
    },
    packs: [
      { id: `p500-${gameId}`, amount: 500, price_cents: 499, bonusStr: null, highlighted: false },
      { id: `p1200-${gameId}`, amount: 1200, price_cents: 999, bonusStr: "+20% bonus", highlighted: true },
      { id: `p2600-${gameId}`, amount: 2600, price_cents: 1999, bonusStr: "+30% bonus", highlighted: false },
    ],
    tiers: TIERS.map(([id, name, pricePerMonth, popular]) => ({
      id,
      name,
      pricePerMonth,
      popular,
      current: held?.id === id,
      perks: [`${name} badge`, pricePerMonth > 0 ? "Monthly crowns" : "Weekly reward"],
    })),
    pass: {
      id: `pass-${gameId}`,
      name: "Season of Embers",
      season: "Season 3",
      level: 12,
      tiersTotal: 50,
      xpPct: 64,
      xpStr: "640 / 1000 XP",
      daysLeft: 23,
      premiumStr: "950",
      premiumApproxStr: "≈ $9.49",
      premium_owned: owned.includes("pass"),
      premium_buyable: true,
    },
    active_sub:
      tier && held
        ? { tier: tier[1], tier_slug: tier[0], pricePerMonth: tier[2], renews: "2027-01-19", status: held.status }
        : null,
    game_title: null,
    enabled: true,
    layout: {
      columns: 3,
      items: [
        { id: "currency", x: 0, y: 0, w: 1, h: 1 },
        { id: "featured", x: 1, y: 0, w: 2, h: 1 },
        { id: "pass", x: 1, y: 0, w: 2, h: 1 },
        { id: "itemstore", x: 0, y: 1, w: 3, h: 2 },
        { id: "membership", x: 0, y: 3, w: 3, h: 1 },
        { id: "subscription", x: 0, y: 5, w: 1, h: 1 },
      ],
      order: null,
      currency: null,
      itemstore: null,
      featured: null,
      pass: null,
      membership: null,
      itemstore_page_size: null,
      pass_page_size: null,
    },
  };
}

export function addDemoInGame(ipc: FakeIpc, addToCart: (entry: CartEntry) => void): DemoInGameState {
  const state: DemoInGameState = {
    balances: {},
    owned: {},
    tiers: {},
    history: {},
    hardware: null,
    os: { label: "Debian GNU/Linux 13 (trixie)", name: "Debian GNU/Linux", version: "13", edition: null },
    chassis: { is_laptop: false, source: "wmi_chassis" },
    devices: [{ id: "ud-1", device_id: "0xdemo-living-room", device_name: "Living-room PC", created_at: "2026-03-02" }],
    upserts: 0,
  };
  const catalogue = (gameId: string): InGameStoreCatalog | ReturnType<typeof fakeError> => {
    if (gameId === "g-tides") return { ...empty(), enabled: false };
    if (gameId === "g-brass") return empty();
    return demoInGameCatalogue(state, gameId);
  };
  const note = (gameId: string, kind: string, title: string, soft: number | null, cents: number | null) => {
    const list = (state.history[gameId] ??= []);
    list.unshift({
      id: `h-${list.length + 1}`,
      kind,
      spend_category: kind === "membership" ? "subscription" : "in_game_store",
      title,
      soft_amount: soft,
      fiat_amount_cents: cents,
      fiat_currency: cents === null ? null : "usd",
      created_at: new Date().toISOString(),
    });
  };
  ipc
    .on("get_in_game_store", (p) => catalogue(p.gameId))
    .on("get_in_game_history", (p) => state.history[p.gameId] ?? [])
    .on("buy_in_game_soft", (p) => {
      const store = demoInGameCatalogue(state, p.gameId);
      const item = p.kind === "item" ? store.items.find((i) => i.id === p.id) : null;
      const price = item ? item.price : p.kind === "featured" ? 700 : p.kind === "pass" ? 950 : null;
      if (price === null) return fakeError("API error 404 Not Found: unknown item");
      const balance = store.soft_currency.balance ?? 0;
      if (balance < price) return fakeError('API error 400 Bad Request: {"error":"INSUFFICIENT_BALANCE"}');
      state.balances[p.gameId] = balance - price;
      (state.owned[p.gameId] ??= []).push(item ? item.id : p.kind);
      note(
        p.gameId,
        p.kind,
        item?.name ?? (p.kind === "pass" ? "Season pass premium" : "Founder's Bundle"),
        price,
        null,
      );
      return {
        purchase_id: `igp-${Date.now()}`,
        balance: balance - price,
        soft_amount: price,
        item_id: item?.id ?? null,
        featured_id: p.kind === "featured" ? `featured-${p.gameId}` : null,
        pass_id: p.kind === "pass" ? `pass-${p.gameId}` : null,
      };
    })
    .on("subscribe_in_game_membership", (p) => {
      const tier = TIERS.find((t) => t[0] === p.tierId);
      if (!tier) return fakeError("API error 404 Not Found: tier");
      const changed = state.tiers[p.gameId] !== undefined;
      if (tier[2] === 0 || changed) {
        state.tiers[p.gameId] = { id: tier[0], status: "active" };
        note(p.gameId, "membership", `${tier[1]} membership`, null, tier[2]);
        return {
          mode: tier[2] === 0 ? "free" : "changed",
          client_secret: null,
          customer_session_client_secret: null,
          subscription_id: null,
          catalog: demoInGameCatalogue(state, p.gameId),
        };
      }
      return {
        mode: "payment",
        client_secret: `seti_demo_${p.gameId}_secret`,
        customer_session_client_secret: null,
        subscription_id: `sub_demo_${p.gameId}`,
        catalog: null,
      };
    })
    .on("set_in_game_membership", (p) => {
      state.tiers[p.gameId] = { id: p.tierId, status: "active" };
      return demoInGameCatalogue(state, p.gameId);
    })
    .on("cancel_in_game_membership", (p) => {
      const held = state.tiers[p.gameId];
      if (held) held.status = "canceled";
      return demoInGameCatalogue(state, p.gameId);
    })
    .on("add_in_game_pack_to_cart", (p) => {
      const [pack, ...rest] = p.packId.split("-");
      const gameId = rest.join("-");
      const found = demoInGameCatalogue(state, gameId).packs.find((x) => x.id === p.packId);
      if (!found || !pack) return fakeError("API error 404 Not Found: pack");
      addToCart({
        id: `igp-${p.packId}`,
        added_at: null,
        asset: null,
        listing: null,
        in_game_pack: {
          id: found.id,
          game_id: gameId,
          game_title: gameId,
          amount: found.amount,
          price_cents: found.price_cents,
          bonus_str: found.bonusStr ?? null,
          currency: "usd",
          spend_category: "in_game_store",
        },
      });
      return null;
    })
    .on("get_device_id", DEMO_DEVICE_ID)
    .on("get_user_devices", () => ({ devices: state.devices }))
    .on("upsert_device_hardware", (p) => {
      state.upserts += 1;
      state.hardware = {
        id: "ud-this",
        device_id: p.body.device_id,
        device_name: "This computer",
        cpu_model: p.body.cpu_model,
        gpu_model: p.body.gpu_model,
        ram_gb: p.body.ram_gb,
        storage_type: p.body.storage_type ?? null,
        os_name: p.body.os_name ?? null,
        is_laptop: p.body.is_laptop ?? null,
        cpu_score: 5200,
        gpu_score: 8100,
        hardware_updated_at: new Date().toISOString(),
      };
      if (!state.devices.some((d) => d.device_id === p.body.device_id))
        state.devices.push({ id: "ud-this", device_id: p.body.device_id, device_name: null, created_at: "2026-12-19" });
      return state.hardware;
    })
    .on("get_device_game_performance", (p) =>
      state.hardware && p.deviceId === state.hardware.device_id
        ? { user_device_id: "ud-this", game_id: p.gameId, avg_fps: 71.6, sample_count: 14, updated_at: "2026-12-18" }
        : null,
    )
    .on("get_os_display_info", () => state.os)
    .on("get_chassis_hint", () => state.chassis)
    .on("get_primary_storage_info", {
      kind: "NVME",
      label: "NVMe · 120 GB free / 476 GB",
      free_space_gb: 120,
      total_space_gb: 476,
      mount_point: "/",
    })
    .on("get_cpu_hardware_details", { logical_cores: 16, physical_cores: 8, max_frequency_mhz: 4700 });
  return state;
}

function empty(): InGameStoreCatalog {
  return { soft_currency: { name: "" }, categories: [], items: [], packs: [], tiers: [], enabled: true };
}
