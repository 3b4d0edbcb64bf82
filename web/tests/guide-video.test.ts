import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { readVideoInput } from "@/format/guide-blocks";
import { guideVideoEmbed, guideVideoWatch } from "@/format/guide-video";

describe("guide video players", () => {
  it.each([
    ["youtube", "dQw4w9WgXcQ", "https://videos.pylora-quenfel.com/embed/dQw4w9WgXcQ"],
    ["twitch_video", "123456", "https://live.pylora-quenfel.com/?video=123456"],
    ["twitch_clip", "Clip_name-1", "https://live.pylora-quenfel.com/?clip=Clip_name-1"],
    ["youtube", "a".repeat(64), `https://videos.pylora-quenfel.com/embed/${"a".repeat(64)}`],
  ])("%s %s plays at its host", (provider, id, address) => {
    expect(guideVideoEmbed(provider, id)).toBe(address);
  });

  it.each([
    ["youtube", "abc", "https://videos.pylora-quenfel.com/embed/abc?origin=pq%3A%2F%2Fapp.local"],
    ["twitch_video", "123", "https://live.pylora-quenfel.com/?video=123&parent=app.local"],
    ["twitch_clip", "Clip", "https://live.pylora-quenfel.com/?clip=Clip&parent=app.local"],
  ])("%s %s is told the page it plays in", (provider, id, address) => {
    expect(guideVideoEmbed(provider, id, undefined, { origin: "pq://app.local", hostname: "app.local" })).toBe(address);
  });

  // The watch page of a block is read back by the editor as the same video.
  it.each([
    ["youtube", "dQw4w9WgXcQ"],
    ["twitch_video", "123456"],
    ["twitch_clip", "Clip_name-1"],
  ])("the %s watch page of %s reads back as the same video", (provider, id) => {
    const watch = guideVideoWatch(provider, id);
    expect(watch).not.toBeNull();
    expect(readVideoInput(watch!, "youtube")).toMatchObject({ provider, videoId: id });
  });

  it("has no watch page for an id that breaks the rule", () => {
    expect(guideVideoWatch("youtube", "a/b")).toBeNull();
    expect(guideVideoWatch("vimeo", "abc")).toBeNull();
  });

  it.each([
    ["an empty id", "youtube", ""],
    ["a path", "youtube", "../watch"],
    ["a query", "youtube", "abc?autoplay=1&x=y"],
    ["a host", "twitch_video", "evil.example/x"],
    ["a space", "youtube", "a b"],
    ["65 characters", "youtube", "a".repeat(65)],
    ["no id", "youtube", null],
    ["an unknown provider", "vimeo", "abc"],
  ])("%s gets no player", (_what, provider, id) => {
    expect(guideVideoEmbed(provider, id)).toBeNull();
  });

  // The table the native frame guard is tested against: each address built
  // here lands on a row that a frame inside the page may load.
  it("builds only addresses on hosts the window lets a frame load", () => {
    const table = JSON.parse(readFileSync(resolve(__dirname, "../../tests/host/shell/player_frames.json"), "utf8")) as {
      frames: { address: string; sub_frame: boolean }[];
    };
    const admitted = new Set(table.frames.filter((r) => r.sub_frame).map((r) => new URL(r.address).host));
    for (const provider of ["youtube", "twitch_video", "twitch_clip"]) {
      const built = guideVideoEmbed(provider, "abc");
      expect(built).not.toBeNull();
      expect(admitted.has(new URL(built!).host), `${provider}: ${built}`).toBe(true);
    }
  });
});
