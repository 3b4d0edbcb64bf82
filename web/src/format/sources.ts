// The names of the stores and launchers games come from.

const SOURCE_NAMES: Record<string, string> = {
  steam: "Steam",
  epic: "Epic",
  gog: "GOG",
  itch: "itch",
  ubisoft: "Ubisoft",
  ea: "EA",
  battlenet: "Battle.net",
  xbox: "Xbox",
  minecraft: "Minecraft",
  curseforge: "CurseForge",
  hytale: "Hytale",
  amazon: "Amazon",
  pylora: "Pylora",
};

/** A source's label; "manual" and "emulator" are worded by the catalogue. */
export function sourceLabel(source: string, t: (key: string) => string): string {
  if (source === "manual") return t("library.sourceManual");
  if (source === "emulator") return t("library.sourceEmulator");
  return SOURCE_NAMES[source] ?? source;
}
