// The player address of a guide's video block. The id comes from another
// user's guide: only 1 to 64 letters, digits, "_" and "-" are taken, the
// same rule the editor holds; anything else gets no player.
import { guideVideoHosts, type GuideVideoHosts } from "@/format/media";

export type GuideVideoProvider = "youtube" | "twitch_video" | "twitch_clip";

const VIDEO_ID = /^[A-Za-z0-9_-]{1,64}$/;

export function isGuideVideoId(id: string | null | undefined): id is string {
  return typeof id === "string" && VIDEO_ID.test(id);
}

/** The embed address, or null when the provider is unknown or the id breaks the rule. */
export function guideVideoEmbed(
  provider: string | null | undefined,
  videoId: string | null | undefined,
  hosts: GuideVideoHosts = guideVideoHosts,
): string | null {
  if (!isGuideVideoId(videoId)) return null;
  const { sharing, live } = hosts;
  if (provider === "youtube") {
    const url = new URL(`https://${sharing}`);
    url.pathname = `/embed/${encodeURIComponent(videoId)}`;
    return url.toString();
  }
  if (provider === "twitch_video" || provider === "twitch_clip") {
    const url = new URL(`https://${live}/`);
    url.searchParams.set(provider === "twitch_video" ? "video" : "clip", videoId);
    return url.toString();
  }
  return null;
}
