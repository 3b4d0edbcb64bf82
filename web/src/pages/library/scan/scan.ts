import { useI18n } from "vue-i18n";
import { useLibraryItemsStore } from "@/stores/library-items";
import { useToastStore } from "@/stores/toasts";

/** A scan after the first run, from the top bar's "Scan for games" or the
 *  lower section's "Scan again": the games it found, in a toast. */
export function useLaterScan(flags: () => { cloudSaves: boolean; emulators: boolean }): () => Promise<void> {
  const { t } = useI18n();
  const store = useLibraryItemsStore();
  const toasts = useToastStore();
  return async () => {
    const { cloudSaves, emulators } = flags();
    const summary = await store.scan(cloudSaves, emulators);
    if (summary)
      toasts.show({
        title: t("library.external.scanToast"),
        status: t("library.external.scanFound", { n: summary.found }, summary.found),
      });
  };
}
