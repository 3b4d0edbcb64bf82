import type { InGameStoreCatalog } from "@/ipc/types";

/** A store with the switch on but nothing in it is shown with this built-in
 *  catalogue, whose actions only say what they would do. */
export function isDemoAnswer(c: InGameStoreCatalog | null): boolean {
  if (c === null) return true;
  return (
    c.enabled !== false &&
    c.items.length === 0 &&
    c.packs.length === 0 &&
    c.tiers.length === 0 &&
    c.featured == null &&
    c.pass == null
  );
}

export const DEMO_CATALOGUE: InGameStoreCatalog = {
  soft_currency: { name: "Pylora Shards", logo_url: null, balance: 12840 },
  categories: [
    { id: "all", name: "All" },
    { id: "skins", name: "Skins" },
    { id: "weapons", name: "Weapons" },
    { id: "emotes", name: "Emotes" },
    { id: "boosts", name: "Boosts" },
    { id: "bundles", name: "Bundles" },
  ],
  items: [
    {
      id: "d1",
      name: "Aurora Mantle",
      cat: "Skins",
      rarity: "Legendary",
      rarityColor: "#f5a524",
      cover: "",
      price: 1800,
      owned: false,
      buyable: true,
      tag: "New",
      tagBg: "#f5a524",
      tagFg: "#1a1a1a",
      desc: "",
    },
    {
      id: "d2",
      name: "Prism Blade",
      cat: "Weapons",
      rarity: "Epic",
      rarityColor: "#a970ff",
      cover: "",
      price: 1200,
      owned: false,
      buyable: true,
      tag: null,
      tagBg: null,
      tagFg: null,
      desc: "",
    },
    {
      id: "d3",
      name: "Victory Spin",
      cat: "Emotes",
      rarity: "Rare",
      rarityColor: "#3d9df3",
      cover: "",
      price: 500,
      owned: true,
      buyable: true,
      tag: null,
      tagBg: null,
      tagFg: null,
      desc: "",
    },
    {
      id: "d4",
      name: "XP Surge",
      cat: "Boosts",
      rarity: "Common",
      rarityColor: "#9aa4b2",
      cover: "",
      price: 250,
      owned: false,
      buyable: true,
      tag: null,
      tagBg: null,
      tagFg: null,
      desc: "",
    },
  ],
  featured: {
    id: "demo-featured",
    title: "Starter Bundle",
    desc: "A skin, a weapon and 500 shards.",
    img: "",
    discount: 40,
    was: 3000,
    now: 1800,
    endsIn: "3d",
    owned: false,
    buyable: true,
  },
  packs: [
    { id: "demo-p1", amount: 500, price_cents: 499, bonusStr: null, highlighted: false },
    { id: "demo-p2", amount: 1100, price_cents: 999, bonusStr: "+10%", highlighted: false },
    { id: "demo-p3", amount: 2400, price_cents: 1999, bonusStr: "+20%", highlighted: true },
    { id: "demo-p4", amount: 6500, price_cents: 4999, bonusStr: "+30%", highlighted: false },
  ],
  tiers: [
    { id: "demo-t1", name: "Free", pricePerMonth: 0, popular: false, current: true, perks: ["Weekly reward"] },
    {
      id: "demo-t2",
      name: "Plus",
      pricePerMonth: 499,
      popular: true,
      current: false,
      perks: ["Monthly shards", "Member badge"],
    },
    {
      id: "demo-t3",
      name: "Elite",
      pricePerMonth: 999,
      popular: false,
      current: false,
      perks: ["Everything in Plus", "Early events"],
    },
  ],
  pass: {
    id: "demo-pass",
    name: "Season Pass",
    season: "Season 1",
    level: 7,
    tiersTotal: 40,
    xpPct: 35,
    xpStr: "350 / 1000 XP",
    daysLeft: 30,
    premiumStr: "950",
    premiumApproxStr: "≈ €9.49",
    premium_owned: false,
    premium_buyable: true,
  },
  active_sub: null,
  game_title: null,
  enabled: true,
  layout: null,
};
