import type { RouteRecordRaw } from "vue-router";
import CallbackPage from "@/pages/CallbackPage.vue";
import LoginPage from "@/pages/LoginPage.vue";
import type { FeatureFlag } from "@/stores/flags";

declare module "vue-router" {
  interface RouteMeta {
    /** Absent means true. */
    requiresAuth?: boolean;
    /** Sign-in pages: no side rail, reduced title bar. */
    isAuthPage?: boolean;
    /** Needs the online session; left when the session turns offline. */
    cloudOnly?: boolean;
    /** Catalogue key of the page's title. */
    titleKey?: string;
  }
}

export interface FeatureGate {
  flag: FeatureFlag;
  redirect: string;
}

/** Route name -> the flag that hides it and where to go instead. */
export const FEATURE_GATES: Record<string, FeatureGate> = {
  marketplace: { flag: "marketplace", redirect: "store" },
  store: { flag: "store", redirect: "library" },
  "game-store": { flag: "store", redirect: "library" },
  "in-game-store": { flag: "in-game-store", redirect: "game-store" },
  "store-game-news": { flag: "game-news", redirect: "game-store" },
  "store-game-updates": { flag: "game-updates", redirect: "game-store" },
  "store-game-guides": { flag: "guides", redirect: "game-store" },
  "game-dlcs": { flag: "store", redirect: "library" },
  "dlc-store": { flag: "store", redirect: "library" },
  wishlist: { flag: "store-wishlist", redirect: "store" },
  "store-for-you": { flag: "store-for-you", redirect: "store" },
  "store-release-calendar": { flag: "store-release-calendar", redirect: "store" },
  browse: { flag: "store", redirect: "library" },
  cart: { flag: "store-checkout", redirect: "library" },
  forum: { flag: "forum", redirect: "library" },
  "game-forum": { flag: "forum", redirect: "library" },
  guides: { flag: "guides", redirect: "library" },
  "guide-editor": { flag: "guides", redirect: "library" },
  mods: { flag: "mods", redirect: "library" },
  downloads: { flag: "downloads", redirect: "library" },
  friends: { flag: "friends", redirect: "library" },
  support: { flag: "support", redirect: "library" },
};

// The sign-in pages are in the main chunk; every other page loads on first
// visit.
const cloud = (titleKey: string) => ({ cloudOnly: true, titleKey });

export const routes: RouteRecordRaw[] = [
  {
    path: "/callback",
    name: "callback",
    component: CallbackPage,
    meta: { requiresAuth: false, isAuthPage: true },
  },
  {
    path: "/login",
    name: "login",
    component: LoginPage,
    meta: { requiresAuth: false, isAuthPage: true },
  },
  {
    path: "/",
    name: "library",
    component: () => import("@/pages/library/LibraryPage.vue"),
    meta: { requiresAuth: true, titleKey: "pages.library" },
  },
  {
    path: "/marketplace",
    name: "marketplace",
    component: () => import("@/pages/marketplace/MarketplacePage.vue"),
    meta: cloud("pages.marketplace"),
  },
  { path: "/store", name: "store", component: () => import("@/pages/store/StorePage.vue"), meta: cloud("pages.store") },
  {
    path: "/store/game/:gameId",
    name: "game-store",
    component: () => import("@/pages/store/GameStorePage.vue"),
    meta: cloud("pages.store"),
  },
  {
    path: "/store/game/:gameId/in-game-store",
    name: "in-game-store",
    component: () => import("@/pages/store/InGameStorePage.vue"),
    meta: cloud("pages.store"),
  },
  {
    path: "/store/game/:gameId/news",
    name: "store-game-news",
    component: () => import("@/pages/news/GameNewsPage.vue"),
    meta: cloud("pages.store"),
  },
  {
    path: "/store/game/:gameId/updates",
    name: "store-game-updates",
    component: () => import("@/pages/news/GameUpdatesPage.vue"),
    meta: cloud("pages.store"),
  },
  {
    path: "/store/game/:gameId/guides",
    name: "store-game-guides",
    component: () => import("@/pages/guides/GuidesPage.vue"),
    meta: cloud("pages.guides"),
  },
  {
    path: "/store/game/:gameId/dlcs",
    name: "game-dlcs",
    component: () => import("@/pages/store/GameDlcsPage.vue"),
    meta: cloud("pages.store"),
  },
  {
    path: "/store/dlc/:dlcId",
    name: "dlc-store",
    component: () => import("@/pages/store/DlcStorePage.vue"),
    meta: cloud("pages.store"),
  },
  {
    path: "/wishlist",
    name: "wishlist",
    component: () => import("@/pages/store/WishlistPage.vue"),
    meta: cloud("pages.wishlist"),
  },
  {
    path: "/store/for-you",
    name: "store-for-you",
    component: () => import("@/pages/store/ForYouPage.vue"),
    meta: cloud("pages.store"),
  },
  {
    path: "/store/coming-soon",
    name: "store-release-calendar",
    component: () => import("@/pages/store/ReleaseCalendarPage.vue"),
    meta: cloud("pages.store"),
  },
  {
    path: "/browse",
    name: "browse",
    component: () => import("@/pages/store/BrowsePage.vue"),
    meta: cloud("pages.browse"),
  },
  { path: "/cart", name: "cart", component: () => import("@/pages/checkout/CartPage.vue"), meta: cloud("pages.cart") },
  { path: "/forum", name: "forum", component: () => import("@/pages/forum/ForumPage.vue"), meta: cloud("pages.forum") },
  {
    path: "/forum/game/:gameId",
    name: "game-forum",
    component: () => import("@/pages/forum/ForumPage.vue"),
    meta: cloud("pages.forum"),
  },
  {
    path: "/guides",
    name: "guides",
    component: () => import("@/pages/guides/GuidesPage.vue"),
    meta: cloud("pages.guides"),
  },
  {
    path: "/guides/editor",
    name: "guide-editor",
    component: () => import("@/pages/guides/GuideEditorPage.vue"),
    meta: cloud("pages.guides"),
  },
  { path: "/mods", name: "mods", component: () => import("@/pages/mods/ModsPage.vue"), meta: cloud("pages.mods") },
  {
    path: "/downloads",
    name: "downloads",
    component: () => import("@/pages/downloads/DownloadsPage.vue"),
    meta: { requiresAuth: true, titleKey: "pages.downloads" },
  },
  {
    path: "/friends",
    name: "friends",
    component: () => import("@/pages/friends/FriendsPage.vue"),
    meta: cloud("pages.friends"),
  },
  {
    path: "/support",
    name: "support",
    component: () => import("@/pages/support/SupportPage.vue"),
    meta: cloud("pages.support"),
  },
  { path: "/:rest(.*)*", redirect: "/" },
];
