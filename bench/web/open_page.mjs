// Opens a bench page in the window's engine (WebKitGTK's MiniBrowser, in a
// private X display and D-Bus session, PQ_MINIBROWSER to name another) or in
// headless Chromium, at 1400x900. `wrap` runs before the browser inside the
// session (a screen reader, say). Answers the MiniBrowser session's process
// group (null for Chromium), Chromium's page, and `stop`, which ends it.
import { spawn } from "node:child_process";

export async function openPage(url, { chromium = false, wrap = [] } = {}) {
  if (!chromium) {
    const browser =
      process.env.PQ_MINIBROWSER ??
      "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
    const child = spawn(
      "xvfb-run",
      [
        "-a",
        "-s",
        "-screen 0 1920x1080x24",
        "dbus-run-session",
        "--",
        ...wrap,
        browser,
        "--geometry=1400x900",
        url,
      ],
      {
        detached: true,
        stdio: ["ignore", "ignore", "ignore"],
        env: { ...process.env, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1" },
      },
    );
    const stop = async () => {
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {
        // already gone
      }
    };
    return { session: child.pid, page: null, context: null, stop };
  }
  const { launchChromium } = await import("../../web/e2e/browser.mjs");
  const { browser, close } = await launchChromium();
  const context = await browser.newContext({
    viewport: { width: 1400, height: 900 },
    locale: "en-US",
  });
  const page = await context.newPage();
  return { session: null, page, context, stop: close };
}
