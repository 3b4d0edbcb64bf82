import { describe, expect, it } from "vitest";
import { changelogBullets, changelogSummary, readChangelog } from "@/format/changelog";
import { classifyNewsType } from "@/format/news-type";
import { NESTING_LIMIT, RUN_GROUP, renderPlainText, renderStoreText, storeTextToPlain } from "@/format/rich-text";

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

describe("rich text of any shape", () => {
  const copper = '<span class="md-c md-c-copper" style="color:var(--pq-copper-100)">';
  const count = (html: string, part: string) => html.split(part).length - 1;
  // The text without the plain spans that group long runs of inline nodes.
  const plainSpansOut = (html: string) => html.replace(/<\/?span>/g, "");
  // Only the renderer's own elements, and no handler attributes.
  const ownMarkup = (html: string) => {
    const tags = new Set([...html.matchAll(/<\/?([a-z0-9]+)/g)].map((m) => m[1]));
    return {
      tags: [...tags].filter(
        (t) =>
          !/^(p|br|h[1-6]|hr|blockquote|ul|ol|li|table|thead|tbody|tr|th|td|pre|code|strong|em|del|a|img|span|input)$/.test(
            t!,
          ),
      ),
      handlers: /\son\w+=/i.test(html),
    };
  };

  it("keeps what well-formed text renders to", () => {
    const cases: [string, string][] = [
      [
        "a **b c** d __e__ *f* _g_ ~~h~~",
        "<p>a <strong>b c</strong> d <strong>e</strong> <em>f</em> <em>g</em> <del>h</del></p>",
      ],
      [
        'see [docs](https://a.test/x_(y) "Title") or `*code*`',
        '<p>see <a href="https://a.test/x_(y)">docs</a> or <code>*code*</code></p>',
      ],
      [
        "<https://a.test/a?b=1> and https://a.test/end).",
        '<p><a href="https://a.test/a?b=1">https://a.test/a?b=1</a> and <a href="https://a.test/end">https://a.test/end</a>).</p>',
      ],
      ["## Title ##", "<h2>Title</h2>"],
      ["- - -", "<hr>"],
      [
        "| a | b |\n|:--|--:|\n| 1 | 2 |",
        "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody><tr><td>1</td><td>2</td></tr></tbody></table>",
      ],
      [
        "{copper}a {patina}b{/patina} **c**{/copper}",
        `<p>${copper}a <span class="md-c md-c-patina" style="color:var(--pq-patina-100)">b</span> <strong>c</strong></span></p>`,
      ],
      ["1. one\n2. two\n   - sub", "<ol><li>one</li><li>two<ul><li>sub</li></ul></li></ol>"],
    ];
    for (const [text, html] of cases) expect(renderStoreText(text, config), text).toBe(html);
  });

  it("colours nested markers down to the nesting limit and leaves deeper ones literal", () => {
    const depth = NESTING_LIMIT + 3;
    const html = renderStoreText(`${"{copper}".repeat(depth)}x${"{/copper}".repeat(depth)}`, config);
    expect(count(html, copper)).toBe(NESTING_LIMIT);
    expect(count(html, "</span>")).toBe(NESTING_LIMIT);
    expect(html).toContain(`${copper}${"{copper}".repeat(3)}x${"{/copper}".repeat(3)}</span>`);
    // The limit counts every colour: the deepest pair of another id stays literal too.
    const mixed = renderStoreText(
      `${"{copper}".repeat(NESTING_LIMIT)}{muted}x{/muted}${"{/copper}".repeat(NESTING_LIMIT)}`,
      config,
    );
    expect(mixed).toContain(`${copper}{muted}x{/muted}</span>`);
  });

  it("leaves colour markers inside a link target or an image source alone", () => {
    expect(renderStoreText("[x](https://a.test/{copper}y{/copper})", config)).toBe(
      '<p><a href="https://a.test/{copper}y{/copper}">x</a></p>',
    );
    expect(renderStoreText("{copper}![a{/copper}](https://a.test/{copper}.png){/copper}", config)).toBe(
      `<p>${copper}<img src="https://a.test/{copper}.png" alt="a{/copper}" loading="lazy"></span></p>`,
    );
  });

  it("renders hostile texts in their literal shape", () => {
    const n = 20_000;
    const deepList = Array.from({ length: NESTING_LIMIT + 5 }, (_, k) => `${" ".repeat(k ? 4 * k - 2 : 0)}- a`).join(
      "\n",
    );
    const cases: [string, string, (html: string) => void][] = [
      ["images", "![".repeat(n), (h) => expect(h).toBe(`<p>${"![".repeat(n)}</p>`)],
      ["brackets", "[".repeat(n) + "](", (h) => expect(h).toBe(`<p>${"[".repeat(n)}](</p>`)],
      ["strong", "**a ".repeat(n), (h) => expect(h).toBe(`<p>${"**a ".repeat(n).trim()}</p>`)],
      ["underscores", "__a ".repeat(n), (h) => expect(h).toBe(`<p>${"__a ".repeat(n).trim()}</p>`)],
      ["strikes", "~~a ".repeat(n), (h) => expect(h).toBe(`<p>${"~~a ".repeat(n).trim()}</p>`)],
      ["open markers", "{copper}".repeat(n), (h) => expect(h).toBe(`<p>${"{copper}".repeat(n)}</p>`)],
      ["close markers", "{/patina}".repeat(n), (h) => expect(h).toBe(`<p>${"{/patina}".repeat(n)}</p>`)],
      ["heading blanks", `# a${" ".repeat(n)}b`, (h) => expect(h).toBe(`<h1>a${" ".repeat(n)}b</h1>`)],
      ["heading hashes", `# a${"#".repeat(n)}b`, (h) => expect(h).toBe(`<h1>a${"#".repeat(n)}b</h1>`)],
      ["table blanks", `a|b\n:-${" ".repeat(n)}x`, (h) => expect(h).toBe(`<p>a|b<br>\n:-${" ".repeat(n)}x</p>`)],
      [
        "address punctuation",
        `https://a.test/${")".repeat(n)}`,
        (h) => expect(h).toBe(`<p><a href="https://a.test/">https://a.test/</a>${")".repeat(n)}</p>`),
      ],
      ["open links", "[a](b(c)".repeat(n / 8), (h) => expect(h).toBe(`<p>${"[a](b(c)".repeat(n / 8)}</p>`)],
      [
        "code spans",
        "`a` ".repeat(n),
        (h) => expect(plainSpansOut(h)).toBe(`<p>${"<code>a</code> ".repeat(n).trim()}</p>`),
      ],
      [
        "code spans in colour",
        "{copper}`a`{/copper}".repeat(n / 4),
        (h) => expect(count(h, "<code>a</code>")).toBe(n / 4),
      ],
      [
        "quotes",
        `${">".repeat(n)} x`,
        (h) => {
          expect(count(h, "<blockquote>")).toBe(NESTING_LIMIT);
          expect(h).toContain(`<p>${"&gt;".repeat(n - NESTING_LIMIT)} x</p>`);
        },
      ],
      [
        "nested lists",
        deepList,
        (h) => {
          expect(count(h, "<ul>")).toBe(NESTING_LIMIT + 1);
          expect(h).toContain("<li>a<br>\n- a<br>\n");
        },
      ],
    ];
    for (const [name, text, check] of cases) {
      const html = renderStoreText(text, config);
      check(html);
      expect(ownMarkup(html), name).toEqual({ tags: [], handlers: false });
    }
  });

  it("gives no element more inline children than a group holds, and changes nothing else", () => {
    // Tens of thousands of siblings froze the window's engine for most of a
    // minute; grouped in plain spans they cost it time in their number.
    const mostChildren = (html: string) => {
      const doc = new DOMParser().parseFromString(`<div>${html}</div>`, "text/html");
      let most = 0;
      for (const el of doc.body.querySelectorAll("*")) most = Math.max(most, el.childNodes.length);
      return most;
    };
    // Past RUN_GROUP squared children for the spans, so groups are grouped again.
    const n = 3 * RUN_GROUP * RUN_GROUP;
    const few = 2 * RUN_GROUP + 3;
    const cases: [string, string, string][] = [
      ["code spans", "`a ".repeat(n), "store"],
      ["code spans in colour", `{copper}${"`a` ".repeat(few)}{/copper}`, "store"],
      ["links", "[a](https://a.test) ".repeat(few), "plain"],
      ["hard breaks in a list item", `- ${"a  \n  ".repeat(few)}b`, "plain"],
      ["table cells", `a|b\n-|-\n${"`x` ".repeat(few)}|c`, "store"],
    ];
    for (const [name, text, renderer] of cases) {
      const html = renderer === "store" ? renderStoreText(text, config) : renderPlainText(text, config);
      expect(mostChildren(html), name).toBeLessThanOrEqual(RUN_GROUP);
      const whole =
        renderer === "store"
          ? renderStoreText(text.slice(0, 600), config)
          : renderPlainText(text.slice(0, 600), config);
      expect(mostChildren(whole), `${name}, short`).toBeLessThanOrEqual(RUN_GROUP);
    }
    // The same text with the groups taken out; short texts and blocks as they were.
    const many = "`a` ".repeat(RUN_GROUP * RUN_GROUP + 5);
    expect(plainSpansOut(renderStoreText(many, config))).toBe(
      `<p>${"<code>a</code> ".repeat(RUN_GROUP * RUN_GROUP + 5).trim()}</p>`,
    );
    expect(renderStoreText("`a` ".repeat(RUN_GROUP / 2), config)).toBe(
      `<p>${"<code>a</code> ".repeat(RUN_GROUP / 2).trim()}</p>`,
    );
    const list = renderStoreText(Array.from({ length: 3 * RUN_GROUP }, (_, i) => `- ${i}`).join("\n"), config);
    expect(list).toBe(`<ul>${Array.from({ length: 3 * RUN_GROUP }, (_, i) => `<li>${i}</li>`).join("")}</ul>`);
    const video = renderStoreText(`@[video](https://streams.test/v1/x>y) ${"`a` ".repeat(2 * RUN_GROUP)}`, config);
    expect(video).toContain('<iframe src="https://streams.test/v1/iframe"');
    expect(mostChildren(video)).toBeLessThanOrEqual(RUN_GROUP);
  });

  it("takes the plain text of hostile store texts as it stands", () => {
    const n = 20_000;
    const cases: [string, string][] = [
      ["![".repeat(n), "![".repeat(n)],
      ["[".repeat(n) + "](", "[".repeat(n) + "]("],
      ["@[video](".repeat(n), "@[video](".repeat(n)],
      ["<".repeat(n), "<".repeat(n)],
      [`a|b\n:-${" ".repeat(n)}x`, "a b :- x"],
      ["[a](x) ![i](y) <b>c</b> @[VIDEO](z) d", "a c d"],
    ];
    for (const [text, plain] of cases) expect(storeTextToPlain(text)).toBe(plain);
  });

  it("reads list items set in from the margin", () => {
    expect(renderStoreText("  - a\n  - b", config)).toBe("<ul><li>a</li><li>b</li></ul>");
    expect(renderPlainText("   1. one\n      - sub")).toBe("<ol><li>one<ul><li>sub</li></ul></li></ol>");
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
