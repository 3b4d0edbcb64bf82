import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { fakeError, type FakeIpc, type FakeOutcome } from "@/ipc/fake";
import type { AuthErrorCode, RememberedAccount } from "@/ipc/types";
import { i18n } from "@/i18n";
import CallbackPage from "@/pages/CallbackPage.vue";
import LoginPage from "@/pages/LoginPage.vue";
import { accountDisplayName, callbackFailureText } from "@/pages/auth-texts";
import { createAppRouter } from "@/router";
import { useSessionStore } from "@/stores/session";
import { useToastStore } from "@/stores/toasts";
import { freshApp } from "./support";

let ipc: FakeIpc;
beforeEach(() => {
  ipc = freshApp()
    .on("restore_session", { restored: false, offline: false })
    .on("auth_snapshot", { authenticated: false, offline: false, user: null });
});

async function mountAt(component: object, path: string) {
  const router = createAppRouter(true);
  await router.push(path);
  const wrapper = mount(component, { global: { plugins: [getActivePinia()!, i18n, router] } });
  await flushPromises();
  return { wrapper, router };
}

const account: RememberedAccount = {
  id: "a1b2c3d4e5",
  email: "ada@example.com",
  name: null,
  pseudo: "ada",
  avatar_url: null,
  created_at: 1,
};

describe("sign-in page", () => {
  it("falls back to a fresh sign-in with the e-mail when a remembered grant is invalid", async () => {
    ipc
      .on("list_remembered_accounts", { active: null, accounts: [account] })
      .on("switch_account", { success: false, error: null, error_code: "GrantInvalid", user: null, offline: false })
      .on("start_login", null);
    const { wrapper } = await mountAt(LoginPage, "/login");
    expect(wrapper.text()).toContain("Who's playing?");
    await wrapper.get(`[data-testid="account-${account.id}"]`).trigger("click");
    await flushPromises();
    expect(ipc.callsOf("start_login")[0]!.payload).toEqual({ loginHint: "ada@example.com" });
    expect(wrapper.get('[data-testid="login-message"]').text()).toBe("Session expired. Sign in again.");
  });

  it("shows the welcome when the account list cannot be read, and the start failure text", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    ipc.on("list_remembered_accounts", () => {
      throw new TypeError("Failed to fetch");
    });
    ipc.on("start_login", () => {
      throw "";
    });
    const { wrapper } = await mountAt(LoginPage, "/login");
    expect(wrapper.text()).toContain("Welcome to Pylora Quenfel");
    await wrapper.get('[data-testid="sign-in"]').trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-testid="login-message"]').text()).toBe("Failed to start login");
  });

  it("switches to a remembered account and forgets another", async () => {
    const second = { ...account, id: "zz9", pseudo: null, email: "b@example.com" };
    ipc
      .on("list_remembered_accounts", { active: null, accounts: [account, second] })
      .on("switch_account", { success: false, error: "x", error_code: "Network", user: null, offline: false })
      .on("forget_account", null);
    const { wrapper } = await mountAt(LoginPage, "/login");
    await wrapper.get(`[data-testid="account-${account.id}"]`).trigger("click");
    await flushPromises();
    expect(wrapper.get('[data-testid="login-message"]').text()).toBe("Couldn't reach the server. Try again.");
    await wrapper.findAll(".pq-login__forget")[1]!.trigger("click");
    await flushPromises();
    expect(wrapper.findAll(".pq-login__account")).toHaveLength(1);
  });

  it.each<[Partial<RememberedAccount>, string]>([
    [{}, "ada"],
    [{ pseudo: null, name: "Ada Q" }, "Ada Q"],
    [{ name: "Ada Lovelace" }, "Ada Lovelace"],
    [{ pseudo: null, email: "x@example.com" }, "x@example.com"],
    [{ pseudo: null, email: null }, "Account a1b2c3"],
    [{ pseudo: null, email: null, id: "" }, "Account"],
  ])("names an account %j as %j", (patch, name) => {
    const d = accountDisplayName({ ...account, ...patch });
    expect(d.text ?? i18n.global.t(d.key, d.named ?? {})).toBe(name);
  });
});

describe("callback page", () => {
  it.each<[string, string]>([
    ["/callback?error=access_denied&error_description=You+said+no", "You said no"],
    ["/callback?error=access_denied", "Sign-in failed (access_denied)"],
    ["/callback?code=abc", "Missing authorization code or state"],
  ])("%s shows %j", async (path, text) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const { wrapper } = await mountAt(CallbackPage, path);
    expect(wrapper.get('[data-testid="callback-error"]').text()).toBe(text);
    expect(ipc.callsOf("handle_callback")).toHaveLength(0);
  });

  it("takes an unreachable sign-in service back to the sign-in page, where Sign In works again", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    ipc.on("list_remembered_accounts", { active: null, accounts: [] }).on("start_login", null);
    const { router } = await mountAt(
      CallbackPage,
      "/callback?error=network_error&error_description=Error+resolving+%E2%80%9Caccounts.example%E2%80%9D",
    );
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe("login"));
    const login = mount(LoginPage, { global: { plugins: [getActivePinia()!, i18n, router] } });
    await flushPromises();
    expect(login.get('[data-testid="login-message"]').text()).toBe(
      "Can't reach Pylora Quenfel. Check your connection and try again.",
    );
    expect(login.text()).not.toContain("Error resolving");
    await login.get('[data-testid="sign-in"]').trigger("click");
    await flushPromises();
    expect(ipc.callsOf("start_login")).toHaveLength(1);
    expect(login.find('[data-testid="login-message"]').exists()).toBe(false);
  });

  it("says that the development service is not running, and where", async () => {
    ipc.on("list_remembered_accounts", { active: null, accounts: [] }).on("start_login", null);
    const { router } = await mountAt(
      CallbackPage,
      "/callback?error=dev_service_unreachable&error_description=http%3A%2F%2F127.0.0.1%3A29380",
    );
    await vi.waitFor(() => expect(router.currentRoute.value.name).toBe("login"));
    const login = mount(LoginPage, { global: { plugins: [getActivePinia()!, i18n, router] } });
    await flushPromises();
    expect(login.get('[data-testid="login-message"]').text()).toBe(
      "The development service at http://127.0.0.1:29380 is not running. Start it with scripts/run --demo-service, then sign in: a link you opened waits here until you are signed in.",
    );
  });

  it("signs in and goes to the library", async () => {
    ipc.on("handle_callback", {
      success: true,
      error: null,
      error_code: null,
      user: { id: "u", email: null, name: null, pseudo: "u", avatar_url: null },
      offline: false,
    });
    const { router } = await mountAt(CallbackPage, "/callback?code=c&state=s");
    // The library page loads on the way in; on a loaded machine that takes a while.
    await vi.waitFor(() => expect(router.currentRoute.value.path).toBe("/"), { timeout: 15000 });
    expect(ipc.callsOf("handle_callback")[0]!.payload).toEqual({ code: "c", receivedState: "s" });
  }, 20000);

  // The secret store may refuse to keep the account (a cancelled keyring
  // prompt): the sign-in holds, and says the account is not remembered.
  it.each<[string, RememberedAccount[] | "unreadable", boolean]>([
    ["kept", [{ ...account, id: "u" }], false],
    ["refused", [account], true],
    ["refused, nothing remembered", [], true],
    ["unknown: the list cannot be read", "unreadable", false],
  ])(
    "tells after a sign-in whether the account was remembered (%s)",
    async (_, listed, told) => {
      vi.spyOn(console, "warn").mockImplementation(() => undefined);
      ipc
        .on("handle_callback", {
          success: true,
          error: null,
          error_code: null,
          user: { id: "u", email: null, name: null, pseudo: "u", avatar_url: null },
          offline: false,
        })
        .on("list_remembered_accounts", () => {
          if (listed === "unreadable") throw new TypeError("Failed to fetch");
          return { active: null, accounts: listed };
        });
      const { router } = await mountAt(CallbackPage, "/callback?code=c&state=s");
      await vi.waitFor(() => expect(router.currentRoute.value.path).toBe("/"), { timeout: 15000 });
      const toasts = useToastStore().toasts;
      expect(toasts.map((x) => [x.variant, x.title, x.status])).toEqual(
        told
          ? [
              [
                "error",
                "Account not remembered",
                "This account could not be remembered on this device. You will need to sign in again next time.",
              ],
            ]
          : [],
      );
    },
    20000,
  );

  it.each<[AuthErrorCode | null, string | null, string]>([
    ["GrantInvalid", null, "That sign-in link is no longer valid. Try again."],
    [
      "Network",
      "Can't reach the sign-in service at https://id.example (connection refused)",
      "Can't reach Pylora Quenfel. Check your connection and try again.",
    ],
    [
      "Server",
      "Token exchange failed (503 Service Unavailable): ",
      "Pylora Quenfel is having trouble right now. Try again in a moment.",
    ],
    ["Rejected", "ID token has expired", "ID token has expired"],
    [
      "Rejected",
      'Token exchange failed (400 Bad Request): {"error":"invalid_client"}',
      "Pylora Quenfel refused this sign-in.",
    ],
    ["Rejected", null, "Pylora Quenfel refused this sign-in."],
    ["Config", "State mismatch - possible CSRF attack", "This sign-in did not start on this device. Sign in again."],
    [null, "state mismatch", "state mismatch"],
    [null, null, "Authentication failed"],
  ])("failure %s / %s reads %j", (code, error, text) => {
    expect(callbackFailureText({ error_code: code, error })).toBe(text);
  });

  it.each<[string, FakeOutcome<"handle_callback">, string]>([
    [
      "a refused sign-in",
      {
        success: false,
        error: "Pylora Quenfel API rejected the sign-in (403 Forbidden)",
        error_code: "Rejected",
        user: null,
        offline: false,
      },
      "Pylora Quenfel API rejected the sign-in (403 Forbidden)",
    ],
    [
      "a sign-in this device did not start",
      {
        success: false,
        error: "Sign-in flow was not started on this device",
        error_code: "Config",
        user: null,
        offline: false,
      },
      "This sign-in did not start on this device. Sign in again.",
    ],
    ["a command error", fakeError('{"message":"Token response missing id_token"}'), "Token response missing id_token"],
    ["an empty command error", fakeError(""), "Authentication failed"],
  ])("shows %s and stays signed out", async (_name, answer, text) => {
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    ipc.on("handle_callback", answer);
    const { wrapper, router } = await mountAt(CallbackPage, "/callback?code=c&state=s");
    expect(wrapper.get('[data-testid="callback-error"]').text()).toBe(text);
    expect(router.currentRoute.value.name).toBe("callback");
    expect(useSessionStore().signedIn).toBe(false);
  });
});
