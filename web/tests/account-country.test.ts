import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { i18n } from "@/i18n";
import type { FakeIpc } from "@/ipc/fake";
import type { AccountProfile } from "@/ipc/types";
import AccountCountry from "@/shell/settings/AccountCountry.vue";
import { useSessionStore } from "@/stores/session";
import { freshApp } from "./support";

const profile = (over: Partial<AccountProfile> = {}): AccountProfile => ({
  country: "FR",
  birthdate: null,
  country_changed_at: null,
  country_change_available_at: null,
  parental_consent: null,
  premium_consent: null,
  complete: true,
  ...over,
});

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp();
  useSessionStore().$patch({
    initialised: true,
    authenticated: true,
    user: { id: "ada", email: null, name: null, pseudo: "ada", avatar_url: null },
  });
});

describe("the account's country in the settings", () => {
  it("saves a changed country only, and says so", async () => {
    ipc.on("get_account_profile", profile()).on("update_account_profile", (p) => profile({ country: p.country }));
    const w = mount(AccountCountry, { global: { plugins: [i18n] } });
    await flushPromises();
    expect(w.text()).toContain(
      "Your country sets the prices and taxes you see. It can be changed once every 12 months.",
    );
    expect(w.get('[data-testid="account-country-save"]').attributes("disabled")).toBeDefined();
    await w.get('[data-testid="account-country-select"]').setValue("DE");
    await w.get('[data-testid="account-country-save"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("update_account_profile")[0]!.payload).toEqual({ country: "DE", birthdate: null });
    expect(w.get('[data-testid="account-country-status"]').text()).toBe("Country updated.");
    expect(w.get('[data-testid="account-birthdate"]').text()).toBe("Not set");
  });

  it("a country changed this year stays until its date; the date of birth reads in UTC", async () => {
    ipc.on(
      "get_account_profile",
      profile({ country_change_available_at: "2999-03-01T00:00:00Z", birthdate: "2001-01-01T00:00:00Z" }),
    );
    const w = mount(AccountCountry, { global: { plugins: [i18n] } });
    await flushPromises();
    expect(w.get('[data-testid="account-country-locked"]').text()).toContain("You can change your country again on");
    expect(w.get('[data-testid="account-country-select"]').attributes("disabled")).toBeDefined();
    expect(w.find('[data-testid="account-country-save"]').exists()).toBe(false);
    expect(w.get('[data-testid="account-birthdate"]').text()).toBe("January 1, 2001");
  });
});
