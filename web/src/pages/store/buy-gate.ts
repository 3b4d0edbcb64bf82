import { computed } from "vue";
import { useI18n } from "vue-i18n";
import { useWalletStore } from "@/stores/wallet";

/** Where the store does not sell, every buy and add-to-cart button is off
 *  and its title says why; browsing stays open. */
export function useBuyGate() {
  const wallet = useWalletStore();
  const { t } = useI18n();
  const canBuy = computed(() => wallet.marketAvailable);
  const buyTitle = computed(() => (canBuy.value ? undefined : t("account.marketUnavailable")));
  return { canBuy, buyTitle };
}
