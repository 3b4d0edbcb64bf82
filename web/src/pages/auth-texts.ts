import { humanizeErrorOr } from "@/errors/humanize";
import { t } from "@/i18n";
import type { AuthResult, RememberedAccount } from "@/ipc/types";

/** Display name of a remembered account. */
export function accountDisplayName(a: RememberedAccount): {
  key: string;
  named?: Record<string, string>;
  text?: string;
} {
  // The display name first, as the account menu shows it; then the username.
  const text = a.name || a.pseudo || a.email;
  if (text) return { key: "", text };
  if (a.id) return { key: "login.accountWithId", named: { id: a.id.slice(0, 6) } };
  return { key: "login.account" };
}

/** The callback page's text for a failed sign-in: a fixed sentence per code;
 *  the service's own words (humanised) for a refusal or an unknown code. */
export function callbackFailureText(result: Pick<AuthResult, "error" | "error_code">): string {
  switch (result.error_code) {
    case "GrantInvalid":
      return t("callback.grantInvalid");
    case "Network":
      return t("callback.network");
    case "Server":
      return t("callback.server");
    case "Rejected":
      return humanizeErrorOr(result.error, t("callback.rejected"));
    case "Config":
      return t("callback.config");
    default:
      return humanizeErrorOr(result.error, t("callback.failed"));
  }
}
