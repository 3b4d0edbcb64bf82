// The shared image and video address resolver.

export interface MediaConfig {
  /** Origin of the media host that relative paths are joined to. */
  mediaBase: string;
  /** The image and video transformation step; switched off in this build. */
  transformEnabled: boolean;
  transformOrigin: string;
  /** Player domains of the video-streaming provider: an address on one of
   *  them or below it is the provider's. */
  videoDomains: readonly string[];
}

export const mediaConfig: MediaConfig = {
  mediaBase: (import.meta.env.VITE_PQ_MEDIA_BASE ?? "https://media.pylora.example").replace(/\/+$/, ""),
  transformEnabled: false,
  transformOrigin: "",
  // Its main domain and its delivery domain, the hosts the window's frame
  // policy and navigation guard admit for the provider's players.
  videoDomains: ["streams.pylora-quenfel.com", "streamcdn.pylora-quenfel.com"],
};

export type ImagePreset = "icon" | "thumb" | "card" | "hero" | "gallery";
const PRESETS: Record<ImagePreset, { width: number; fit: string }> = {
  icon: { width: 128, fit: "cover" },
  thumb: { width: 320, fit: "cover" },
  card: { width: 640, fit: "cover" },
  hero: { width: 1280, fit: "cover" },
  gallery: { width: 1920, fit: "scale-down" },
};

export interface ImageOptions {
  preset?: ImagePreset;
  width?: number;
  height?: number;
  fit?: string;
  quality?: number;
  format?: string;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, Math.round(v)));
const isAbsolute = (s: string) => /^https?:\/\//i.test(s);
const extensionOf = (s: string) => /\.([a-z0-9]+)(?:[?#].*)?$/i.exec(s)?.[1]?.toLowerCase() ?? "";

export function isVideoUrl(address: string, config: MediaConfig = mediaConfig): boolean {
  if (address.includes("/cdn-cgi/media/")) return true;
  if (["mp4", "webm", "mov", "m4v", "m3u8"].includes(extensionOf(address))) return true;
  try {
    const u = new URL(address);
    if (u.protocol !== "https:" || u.username || u.password) return false;
    return config.videoDomains.some((d) => u.hostname === d || u.hostname.endsWith(`.${d}`));
  } catch {
    return false;
  }
}

/** A stored image path as a loadable address. */
export function resolveImageUrl(
  path: string | null | undefined,
  options: ImageOptions = {},
  config: MediaConfig = mediaConfig,
): string {
  const raw = (path ?? "").trim();
  const address =
    raw === ""
      ? `${config.mediaBase}/assets/placeholder/cover.jpg`
      : isAbsolute(raw)
        ? raw
        : `${config.mediaBase}/${raw.replace(/^\/+/, "")}`;
  if (!config.transformEnabled || !isAbsolute(address)) return address;
  if (address.includes("/cdn-cgi/") || isVideoUrl(address, config) || extensionOf(address) === "m3u8") return address;
  const preset = PRESETS[options.preset ?? "card"];
  const parts = [`width=${clamp(options.width ?? preset.width, 10, 5000)}`, `format=${options.format ?? "auto"}`];
  if (options.height !== undefined) parts.push(`height=${clamp(options.height, 10, 5000)}`);
  parts.push(`fit=${options.fit ?? preset.fit}`);
  if (options.quality !== undefined) parts.push(`quality=${clamp(options.quality, 1, 100)}`);
  return `${config.transformOrigin}/cdn-cgi/image/${parts.join(",")}/${address}`;
}

/** A video address, through the (switched-off) video transformation. */
export function resolveVideoUrl(address: string, width = 1280, config: MediaConfig = mediaConfig): string {
  if (!config.transformEnabled || !isAbsolute(address) || address.includes("/cdn-cgi/")) return address;
  return `${config.transformOrigin}/cdn-cgi/media/mode=video,width=${clamp(width, 10, 2000)}/${address}`;
}

/** At most 4 distinct images of a media list, without videos and without
 *  the cover or the hero; an empty list falls back to the cover, else to the
 *  placeholder. */
export function galleryStrip(
  media: readonly string[],
  cover: string | null | undefined,
  hero: string | null | undefined,
  config: MediaConfig = mediaConfig,
): string[] {
  if (media.length === 0) return [resolveImageUrl(cover ?? "", {}, config)];
  const excluded = new Set<string>();
  for (const x of [cover, hero]) {
    if (x) {
      excluded.add(x);
      excluded.add(resolveImageUrl(x, {}, config));
    }
  }
  const out: string[] = [];
  for (const m of media) {
    if (out.length >= 4) break;
    if (isVideoUrl(m, config) || excluded.has(m) || excluded.has(resolveImageUrl(m, {}, config))) continue;
    const resolved = resolveImageUrl(m, {}, config);
    if (!out.includes(resolved)) out.push(resolved);
  }
  return out;
}

/** The hosts of the players a guide's video block embeds: the video-sharing
 *  site's embed pages and the live-video service's player. The window's
 *  frame policy and navigation guard admit both. */
export const guideVideoHosts = { sharing: "videos.pylora-quenfel.com", live: "live.pylora-quenfel.com" } as const;
export type GuideVideoHosts = { readonly sharing: string; readonly live: string };

/** The page hosts whose pasted links the guide editor reads as video ids:
 *  the video-sharing site's main, short-link and privacy-enhanced hosts, and
 *  the live-video service's main and clip hosts. */
export const guideVideoLinkHosts = {
  sharing: "videos.pylora-quenfel.com",
  sharingShort: "vid.pylora-quenfel.com",
  sharingPrivate: "videos-private.pylora-quenfel.com",
  live: "live.pylora-quenfel.com",
  liveClips: "clips.live.pylora-quenfel.com",
} as const;
