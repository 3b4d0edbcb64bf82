import type { AuthResult, RememberedAccount } from "@/ipc/types";

/** Display name of a remembered account. */
export function accountDisplayName(a: RememberedAccount): { key: string; named?: Record<string, string>; text?: string } {
  const text = a.pseudo || a.name || a.email;
  if (text) return { key: "", text };
  if (a.id) return { key: "login.accountWithId", named: { id: a.id.slice(0, 6) } };
  return { key: "login.account" };
}

/** The callback page's text for a failed sign-in. */
export function callbackFailureText(result: Pick<AuthResult, "error" | "error_code">): { key?: string; text?: string } {
  switch (result.error_code) {
    case "GrantInvalid":
      return { key: "callback.grantInvalid" };
    case "Network":
      return { key: "callback.network" };
    case "Server":
      return { key: "callback.server" };
    case "Rejected":
      return result.error ? { text: result.error } : { key: "callback.rejected" };
    case "Config":
      return { key: "callback.config" };
    default:
      return result.error ? { text: result.error } : { key: "callback.failed" };
  }
}
