import { describe, expect, it } from "vitest";
import { changelogBullets, changelogSummary, readChangelog } from "@/format/changelog";
import { classifyNewsType } from "@/format/news-type";
import { renderPlainText, renderStoreText, storeTextToPlain } from "@/format/rich-text";

const config = {
  mediaBase: "https://media.test",
  transformEnabled: false,
  transformOrigin: "",
  videoDomains: ["streams.test"],
};

describe("changelog reader", () => {
  it("cuts sections at '## ', reads tags and leaves '###' alone", () => {
    const sections = readChangelog(
      "Intro line\nmore\n## [Fix] Crashes\n- one\n- two\n### not a section\n## New maps\n* a",
    );
    expect(sections.map((s) => [s.id, s.category, s.title, s.itemCount])).toEqual([
      ["section-0", "other", "Intro line", 0],
      ["section-1", "fix", "Crashes", 2],
      ["section-2", "feature", "New maps", 1],
    ]);
    expect(sections[1]!.rawContent).toContain("### not a section");
  });

  it("gives a text without markers one 'Changes' section and nothing for a blank one", () => {
    expect(readChangelog("- a\n- b").map((s) => [s.id, s.category, s.title, s.itemCount])).toEqual([
      ["section-0", "other", "Changes", 2],
    ]);
    expect(readChangelog("  \n ")).toEqual([]);
    expect(changelogSummary("")).toBe("No changelog available.");
  });

  it("takes balance changes from list lines and diff blocks", () => {
    const text = [
      "## Balance",
      "- [NERF] Damage: 10 → 8",
      "- Reload (2s → 1.5s)",
      "- Armor → stronger",
      "- not a change",
      "```diff",
      "- Damage: 10",
      "+ Damage: 12",
      "# delta",
      "- Range: 0",
      "+ Range: 5",
      "# buff",
      "# delta",
      "- Speed: 4",
      "+ Speed: 5",
      "# delta -3.5%",
      "```",
    ].join("\n");
    const [s] = readChangelog(text);
    expect(s!.category).toBe("balance");
    expect(s!.balanceChanges.map((c) => [c.id, c.label, c.before, c.after, c.trend, c.delta])).toEqual([
      ["bal-0", "Damage", "10", "12", "neutral", "+20%"],
      ["bal-1", "Range", "0", "5", "buff", null],
      ["bal-2", "Speed", "4", "5", "neutral", "-3.5%"],
      ["bal-3", "Damage", "10", "8", "nerf", null],
      ["bal-4", "Reload", "2s", "1.5s", "neutral", null],
      ["bal-5", "Change", "Armor", "stronger", "neutral", null],
    ]);
    expect(s!.rawContent).toBe("- not a change");
    expect(s!.itemCount).toBe(7);
    expect(changelogSummary(text)).toBe("Damage: 10 → 12");
  });

  it("summarises in 80 characters at most and lists bullets", () => {
    const long = `## Features\n- ${"x".repeat(100)}`;
    const summary = changelogSummary(long);
    expect(summary).toHaveLength(80);
    expect(summary.endsWith("…")).toBe(true);
    expect(changelogSummary("## Fixes\n\n- Map freeze")).toBe("Fixes: Map freeze");
    expect(changelogBullets("- **Bold** one\n  * two\ntext")).toEqual(["Bold one", "two"]);
  });
});

describe("rich text", () => {
  it("escapes raw HTML and keeps only safe link and image targets", () => {
    const html = renderPlainText(
      "<script>x</script> [go](javascript:alert(1)) [web](https://a.test/x) [mail](mailto:a@b.test) ![i](ftp://x/y.png) ![j](data:image/png;base64,AA)",
    );
    expect(html).not.toContain("<script>");
    expect(html).toContain("&lt;script&gt;");
    expect(html).not.toContain("javascript:");
    expect(html).toContain(" go ");
    expect(html).toContain('<a href="https://a.test/x">web</a>');
    expect(html).toContain('<a href="mailto:a@b.test">mail</a>');
    expect(html).not.toContain("ftp://");
    expect(html).toContain('src="data:image/png;base64,AA"');
    expect(renderPlainText("[x](JavaScript:alert(1))")).toBe("<p>x</p>");
  });

  it("links bare addresses and breaks lines", () => {
    expect(renderPlainText("see https://a.test/page.\nnext")).toBe(
      '<p>see <a href="https://a.test/page">https://a.test/page</a>.<br>\nnext</p>',
    );
    expect(renderPlainText("   ")).toBe("");
  });

  it("colours store text between matching markers only", () => {
    expect(renderStoreText("a {copper}hot{/copper} b", config)).toBe(
      '<p>a <span class="md-c md-c-copper" style="color:var(--pq-copper-100)">hot</span> b</p>',
    );
    expect(renderStoreText("a {copper}open", config)).toBe("<p>a {copper}open</p>");
    expect(renderPlainText("a {copper}hot{/copper}")).toBe("<p>a {copper}hot{/copper}</p>");
  });

  it("turns video lines into players or video elements", () => {
    expect(renderStoreText("@[video](https://cdn.test/clip.mp4)", config)).toBe(
      '<p class="md-video"><video src="https://cdn.test/clip.mp4" controls playsinline preload="metadata"></video></p>',
    );
    const frame = renderStoreText(" @[VIDEO]( https://eu.streams.test/abc/manifest/video.m3u8?x=1 ) ", config);
    expect(frame).toContain('<iframe src="https://eu.streams.test/abc/iframe" title="Video" loading="lazy"');
    expect(renderStoreText("watch @[video](https://streams.test/abc/watch) now", config)).toContain(
      'src="https://streams.test/abc/iframe"',
    );
    expect(renderStoreText("@[video](javascript:alert(1))", config)).not.toContain("javascript");
    expect(
      storeTextToPlain(
        "## Title\n\n**Bold** [link](https://x.test) ![img](https://x.test/a.png)\n@[video](https://x.test/v.mp4)\n- item",
      ),
    ).toBe("Title Bold link item");
  });
});

describe("news type", () => {
  it.each([
    ["Hotfix", "Anything", "", "update"],
    ["HOTFIX", "Anything", "", "update"],
    ["release-notes", "x", "", "release"],
    [null, "Spring tournament begins", "", "event"],
    ["misc", "Nothing here", "", "community"],
    [null, "Mise à jour 2", "", "update"],
    [null, "Fixing the bugs", "", "community"],
    [null, "New pack out now", "", "release"],
  ])("%s / %s is %s", (given, title, excerpt, type) => {
    expect(classifyNewsType(given, title, excerpt)).toBe(type);
  });
});
