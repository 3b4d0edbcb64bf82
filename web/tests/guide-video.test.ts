import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { describe, expect, it } from "vitest";
import { guideVideoEmbed } from "@/format/guide-video";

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
