import { describe, expect, it } from "vitest";
import en from "@/i18n/en";
import fr from "@/i18n/fr";
import { frenchPlural, i18n, resolveLocale } from "@/i18n";

type Tree = { [key: string]: string | Tree };

function flatten(tree: Tree, prefix = ""): Map<string, string> {
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(tree)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === "string") out.set(key, v);
    else for (const [kk, vv] of flatten(v, key)) out.set(kk, vv);
  }
  return out;
}

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
const forms = (text: string) => text.split(" | ").length;

describe("catalogues", () => {
  const english = flatten(en as Tree);
  const french = flatten(fr as Tree);

  it("have the same keys", () => {
    expect([...french.keys()].sort()).toEqual([...english.keys()].sort());
  });

  it("have the same placeholders and plural forms in every message", () => {
    const mismatches: string[] = [];
    for (const [key, text] of english) {
      const other = french.get(key) ?? "";
      if (forms(text) !== forms(other)) mismatches.push(`${key}: forms`);
      const enForms = text.split(" | ").map(placeholders);
      const frForms = other.split(" | ").map(placeholders);
      if (JSON.stringify(enForms) !== JSON.stringify(frForms)) mismatches.push(`${key}: placeholders`);
    }
    expect(mismatches).toEqual([]);
  });

  it("compile in both languages", () => {
    for (const locale of ["en", "fr"] as const) {
      for (const key of english.keys()) {
        expect(() => i18n.global.t(key, {}, { locale })).not.toThrow();
      }
    }
  });
});

describe("French plural rule", () => {
  it.each<[number, number, number]>([
    [0, 2, 0],
    [1, 2, 0],
    [2, 2, 1],
    [17, 2, 1],
    [0, 3, 0],
    [1, 3, 1],
    [2, 3, 2],
  ])("count %d with %d forms takes form %d", (count, length, form) => {
    expect(frenchPlural(count, length)).toBe(form);
  });

  it("applies to French messages, not to English ones", () => {
    expect(i18n.global.t("duration.minutes", { n: 0 }, { locale: "fr", plural: 0 })).toBe("0 minute");
    expect(i18n.global.t("duration.minutes", { n: 0 }, { locale: "en", plural: 0 })).toBe("0 minutes");
    expect(i18n.global.t("duration.minutes", { n: 2 }, { locale: "fr", plural: 2 })).toBe("2 minutes");
  });
});

describe("the guide editor's counts", () => {
  const counts = (sections: number, blocks: number, locale: "en" | "fr") =>
    i18n.global.t(
      "guideEditor.counts",
      {
        sections: i18n.global.t("guideEditor.sectionCount", { n: sections }, { locale, plural: sections }),
        blocks: i18n.global.t("guideEditor.blockCount", { n: blocks }, { locale, plural: blocks }),
        minutes: 1,
      },
      { locale },
    );
  it.each<[number, number, "en" | "fr", string]>([
    [1, 1, "en", "1 section · 1 block · 1 min read"],
    [2, 0, "en", "2 sections · 0 blocks · 1 min read"],
    [1, 3, "fr", "1 section · 3 blocs · 1 min de lecture"],
  ])("%d sections and %d blocks in %s", (sections, blocks, locale, want) => {
    expect(counts(sections, blocks, locale)).toBe(want);
  });
});

describe("language resolution", () => {
  it.each<[string, string[], string]>([
    ["fr", ["en-US"], "fr"],
    ["en", ["fr-FR"], "en"],
    ["system", ["de-DE", "fr-CA", "en"], "fr"],
    ["system", ["EN-gb"], "en"],
    ["system", ["de", "es"], "en"],
    ["system", [], "en"],
  ])("%s with %j resolves to %s", (pref, preferred, locale) => {
    expect(resolveLocale(pref, preferred)).toBe(locale);
  });
});
