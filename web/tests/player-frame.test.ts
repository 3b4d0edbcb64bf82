import { describe, expect, it } from "vitest";
import { renderStoreText } from "@/format/rich-text";

const config = {
  mediaBase: "https://media.test",
  transformEnabled: false,
  transformOrigin: "",
  videoDomains: ["streams.test"],
};

function frames(text: string): HTMLIFrameElement[] {
  const doc = new DOMParser().parseFromString(renderStoreText(text, config), "text/html");
  return [...doc.querySelectorAll("iframe")];
}

describe("player frames", () => {
  it.each([
    ["a video line", "@[video](https://eu.streams.test/abc/manifest/video.m3u8)"],
    ["an inline video", "watch @[video](https://streams.test/abc/watch) now"],
    ["an address with markup characters", '@[video](https://streams.test/a"b<c&d/iframe)'],
  ])("%s gets a player sandboxed to playback only", (_what, text) => {
    const found = frames(text);
    expect(found).toHaveLength(1);
    const frame = found[0]!;
    expect((frame.getAttribute("sandbox") ?? "").split(/\s+/).sort()).toEqual([
      "allow-presentation",
      "allow-same-origin",
      "allow-scripts",
    ]);
    expect(frame.src.startsWith("https://")).toBe(true);
    expect(frame.hasAttribute("allowfullscreen")).toBe(true);
  });

  it("leaves no other frame in a description", () => {
    const text = [
      "@[video](https://streams.test/one/watch)",
      '<iframe src="https://evil.test/"></iframe>',
      "@[video](https://cdn.test/clip.mp4)",
      "@[video](https://streams.test/two/watch)",
    ].join("\n\n");
    const found = frames(text);
    expect(found.map((f) => f.src)).toEqual(["https://streams.test/one/iframe", "https://streams.test/two/iframe"]);
    for (const frame of found)
      expect(frame.getAttribute("sandbox")).toBe("allow-scripts allow-same-origin allow-presentation");
  });
});
