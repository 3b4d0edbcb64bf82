import { commands } from "@/ipc/commands";
import { i18n, resolveLocale, type UiLocale } from "./index";

/** Sets the i18n locale, the root element's `lang`, and tells the native side
 *  (it sends the language with backend requests). */
export async function applyLocale(preference: string): Promise<UiLocale> {
  const preferred = typeof navigator !== "undefined" ? (navigator.languages ?? [navigator.language]) : [];
  const locale = resolveLocale(preference, preferred);
  i18n.global.locale.value = locale;
  document.documentElement.lang = locale;
  // On failure the native side keeps its previous language.
  try {
    const told = await commands.setUiLocale(locale);
    if (told.status === "error") console.warn("[i18n] the native side kept its language:", told.error);
  } catch {
    // no native side
  }
  return locale;
}
