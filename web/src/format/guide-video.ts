// The player address of a guide's video block. The id comes from another
// user's guide: only 1 to 64 letters, digits, "_" and "-" are taken, the
// same rule the editor holds; anything else gets no player.
import { guideVideoHosts, guideVideoLinkHosts, type GuideVideoHosts } from "@/format/media";

export type GuideVideoProvider = "youtube" | "twitch_video" | "twitch_clip";

const VIDEO_ID = /^[A-Za-z0-9_-]{1,64}$/;

export function isGuideVideoId(id: string | null | undefined): id is string {
  return typeof id === "string" && VIDEO_ID.test(id);
}

/** Where the player is embedded: the sharing host's player is told the
 *  page's origin, the live host's player the page's host as its allowed parent. */
export interface EmbeddingPage {
  readonly origin: string;
  readonly hostname: string;
}

/** The embed address, or null when the provider is unknown or the id breaks the rule. */
export function guideVideoEmbed(
  provider: string | null | undefined,
  videoId: string | null | undefined,
  hosts: GuideVideoHosts = guideVideoHosts,
  page?: EmbeddingPage,
): string | null {
  if (!isGuideVideoId(videoId)) return null;
  const { sharing, live } = hosts;
  if (provider === "youtube") {
    const url = new URL(`https://${sharing}`);
    url.pathname = `/embed/${encodeURIComponent(videoId)}`;
    if (page?.origin && page.origin !== "null") url.searchParams.set("origin", page.origin);
    return url.toString();
  }
  if (provider === "twitch_video" || provider === "twitch_clip") {
    const url = new URL(`https://${live}/`);
    url.searchParams.set(provider === "twitch_video" ? "video" : "clip", videoId);
    if (page?.hostname) url.searchParams.set("parent", page.hostname);
    return url.toString();
  }
  return null;
}

/** The public page of a video, to watch it in the browser; null as for the player. */
export function guideVideoWatch(
  provider: string | null | undefined,
  videoId: string | null | undefined,
): string | null {
  if (!isGuideVideoId(videoId)) return null;
  const id = encodeURIComponent(videoId);
  if (provider === "youtube") return `https://${guideVideoLinkHosts.sharing}/watch?v=${id}`;
  if (provider === "twitch_video") return `https://${guideVideoLinkHosts.live}/videos/${id}`;
  if (provider === "twitch_clip") return `https://${guideVideoLinkHosts.liveClips}/${id}`;
  return null;
}
