import { onBeforeUnmount, onMounted } from "vue";
import { analytics } from "@/platform/analytics";

// What the store's surfaces report: a view when a page opens (with the card
// that led to it, when that was clicked less than 15 s before) and, when it
// is left, how long it was open, how far it was scrolled and which of its
// sections were seen (half of a section in view counts).

export const ENTRY_MAX_AGE_MS = 15_000;
/** The attribute naming a section the page-left record counts. */
export const SECTION_ATTRIBUTE = "data-store-section";

interface Entry {
  surface: string;
  section: string | null;
  position: number | null;
  at: number;
}
let entry: Entry | null = null;

/** A card clicked on `surface`: the entry point of the next page. */
export function rememberEntry(surface: string, section: string | null, position: number | null): void {
  entry = { surface, section, position, at: Date.now() };
}

function takeEntry(): Omit<Entry, "at"> | null {
  const e = entry;
  entry = null;
  if (!e || Date.now() - e.at > ENTRY_MAX_AGE_MS) return null;
  return { surface: e.surface, section: e.section, position: e.position };
}

export function useStorePageAnalytics(
  surface: string,
  extra: () => Record<string, unknown> = () => ({}),
  leftExtra: () => Record<string, unknown> = () => ({}),
): void {
  let opened = 0;
  let scrolled = 0;
  const seen = new Set<string>();
  let sections: IntersectionObserver | null = null;
  let added: MutationObserver | null = null;

  const onScroll = (e: Event) => {
    const el = e.target instanceof Element ? e.target : document.scrollingElement;
    if (!el) return;
    const room = el.scrollHeight - el.clientHeight;
    if (room <= 0) return;
    scrolled = Math.max(scrolled, Math.min(100, Math.round((el.scrollTop / room) * 100)));
  };
  const watchSections = () => {
    for (const el of document.querySelectorAll(`[${SECTION_ATTRIBUTE}]`)) sections?.observe(el);
  };

  onMounted(() => {
    opened = Date.now();
    const from = takeEntry();
    analytics.capture("store_page_viewed", {
      surface,
      entry_surface: from?.surface,
      entry_section: from?.section,
      entry_position: from?.position,
      ...extra(),
    });
    window.addEventListener("scroll", onScroll, { capture: true, passive: true });
    if (typeof IntersectionObserver !== "undefined") {
      sections = new IntersectionObserver(
        (changes) => {
          for (const c of changes) {
            const name = c.target.getAttribute(SECTION_ATTRIBUTE);
            if (c.isIntersecting && name) seen.add(name);
          }
        },
        { threshold: 0.5 },
      );
      watchSections();
      if (typeof MutationObserver !== "undefined") {
        added = new MutationObserver(watchSections);
        added.observe(document.body, { childList: true, subtree: true });
      }
    }
  });

  onBeforeUnmount(() => {
    window.removeEventListener("scroll", onScroll, { capture: true });
    sections?.disconnect();
    added?.disconnect();
    analytics.capture("store_page_left", {
      surface,
      time_on_page_ms: Date.now() - opened,
      scroll_percent: scrolled,
      sections_viewed: [...seen],
      ...extra(),
      ...leftExtra(),
    });
  });
}

/** The game a store event is about, as every event names it. */
export interface ReportedGame {
  id: string;
  title?: string | null;
  publisher?: string | null;
  developer?: string | null;
}

/** A game page record as the events name it. */
export const reportedGame = (g: {
  id: string;
  title: string;
  publisher?: { name: string } | null;
  developer?: { name: string } | null;
}): ReportedGame => ({
  id: g.id,
  title: g.title,
  publisher: g.publisher?.name ?? null,
  developer: g.developer?.name ?? null,
});

/** One of the store's events ("store_search_performed", "store_wishlist_toggled",
 *  "store_media_viewed", "store_edition_selected", "store_dlc_clicked",
 *  "store_card_preview_played", ...), with the game it is about. */
export function reportStoreEvent(event: string, game: ReportedGame | null, extra: Record<string, unknown> = {}): void {
  analytics.capture(event, {
    game_id: game?.id,
    title: game?.title,
    publisher: game?.publisher,
    developer: game?.developer,
    ...extra,
  });
}

/** A game card clicked on `surface`, in `section` at `position` (from 1):
 *  reported, and remembered as the entry point of the game page it opens. */
export function reportCardClick(
  surface: string,
  section: string | null,
  position: number | null,
  game: ReportedGame,
): void {
  rememberEntry(surface, section, position);
  reportStoreEvent("store_game_card_clicked", game, { surface, section, position });
}

// The first settled compatibility verdict of each game page, as the
// page-left record names it.
const COMPATIBILITY_RESULTS: Record<string, string> = {
  ready: "above_recommended",
  playable: "meets_minimum",
  below: "below_minimum",
};
const compatibility = new Map<string, string>();
/** Records a game's first settled verdict (null: the check failed). */
export function noteCompatibility(gameId: string, verdict: string | null): void {
  if (compatibility.has(gameId)) return;
  compatibility.set(gameId, (verdict && COMPATIBILITY_RESULTS[verdict]) || "unknown");
}
/** The recorded verdict of a game's page, taken once by its page-left record. */
export function takeCompatibility(gameId: string): string | undefined {
  const v = compatibility.get(gameId);
  compatibility.delete(gameId);
  return v;
}

/** How far a video has played, reported once per quarter reached. */
export function useVideoProgress(game: () => ReportedGame | null, source: () => string | null) {
  let reached = 0;
  let watched: string | null = null;
  return (e: Event) => {
    const v = e.target as HTMLVideoElement;
    if (!v.duration || !Number.isFinite(v.duration)) return;
    const src = source();
    if (src !== watched) {
      watched = src;
      reached = 0;
    }
    const quarter = Math.floor((v.currentTime / v.duration) * 4);
    if (quarter <= reached) return;
    reached = quarter;
    reportStoreEvent("store_video_progress", game(), { percent: Math.min(100, quarter * 25), media: src });
  };
}
