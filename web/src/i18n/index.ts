import { createI18n } from "vue-i18n";
import en from "./en";
import fr from "./fr";

export type UiLocale = "en" | "fr";
export const UI_LOCALES: readonly UiLocale[] = ["en", "fr"];

/** French: 0 and 1 take the first form, more the second; with three forms
 *  0, 1 and more take forms 0, 1 and 2. */
export function frenchPlural(choice: number, choicesLength: number): number {
  const n = Math.abs(choice);
  if (choicesLength >= 3) return n === 0 ? 0 : n === 1 ? 1 : 2;
  return n <= 1 ? 0 : 1;
}

/** "system" resolves to the first preferred language whose primary subtag is
 *  a catalogue language, else English. */
export function resolveLocale(preference: string, preferred: readonly string[]): UiLocale {
  if (preference === "en" || preference === "fr") return preference;
  for (const tag of preferred) {
    const primary = tag.split("-")[0]!.toLowerCase();
    if (primary === "en" || primary === "fr") return primary;
  }
  return "en";
}

export const i18n = createI18n({
  legacy: false,
  globalInjection: true,
  locale: "en",
  fallbackLocale: "en",
  messages: { en, fr },
  pluralRules: { fr: frenchPlural },
  missingWarn: false,
  fallbackWarn: false,
});

/** Translates outside components. */
export function t(key: string, named?: Record<string, unknown>): string {
  return named ? i18n.global.t(key, named) : i18n.global.t(key);
}

/** Plural translation outside components; `n` is also a named value. */
export function tc(key: string, n: number, named: Record<string, unknown> = {}): string {
  return i18n.global.t(key, { n, ...named }, n);
}

export function currentLocale(): UiLocale {
  return i18n.global.locale.value as UiLocale;
}

export function dateLocale(): string {
  return currentLocale() === "fr" ? "fr-FR" : "en-US";
}
