import type { FeatureFlag } from "@/stores/flags";

export interface SettingsSectionDef {
  id: string;
  /** The flag the section needs, when it has one. */
  flag?: FeatureFlag;
}

/** The settings sections in their order. */
export const SETTINGS_SECTIONS: readonly SettingsSectionDef[] = [
  { id: "account" },
  { id: "security" },
  { id: "plan", flag: "cloud-saves-premium" },
  { id: "storage", flag: "cloud-saves" },
  { id: "local-storage", flag: "local-storage" },
  { id: "display" },
  { id: "downloads", flag: "downloads" },
  { id: "notifications" },
  { id: "privacy" },
  // A diagnostic view of the feature flags, last.
  { id: "flags" },
];

export function visibleSections(isOn: (flag: FeatureFlag) => boolean): SettingsSectionDef[] {
  return SETTINGS_SECTIONS.filter((s) => !s.flag || isOn(s.flag));
}

/** The section a request lands on: itself when shown, else the first shown. */
export function landingSection(requested: string, visible: SettingsSectionDef[]): string {
  return visible.some((s) => s.id === requested) ? requested : (visible[0]?.id ?? "account");
}
