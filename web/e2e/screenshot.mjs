// Takes screenshots of the sign-in page and the shell (fake IPC).
import { fileURLToPath } from "node:url";
import { launchChromium, serveDist } from "./browser.mjs";

const dist = fileURLToPath(new URL("../dist", import.meta.url));
const out = process.argv[2] ?? "/tmp";
const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 }, colorScheme: "dark" });
  page.on("console", (m) => m.type() === "error" && console.log("console:", m.text()));
  await page.goto(url + "/");
  await page.getByTestId("login-page").waitFor();
  await page.screenshot({ path: `${out}/pq-login.png` });
  await page.getByTestId("sign-in").click();
  await page.getByTestId("side-rail").waitFor();
  await page.getByTestId("search-input").focus();
  await page.waitForTimeout(300);
  await page.screenshot({ path: `${out}/pq-shell.png` });
  await page.keyboard.press("Escape");
  await page.getByTestId("account-button").click();
  await page.waitForTimeout(200);
  await page.screenshot({ path: `${out}/pq-account.png` });
  await page.getByTestId("account-button").click();
  await page.evaluate(() => window.__pqFake.emit("auth-offline-changed", { offline: true }));
  await page.getByTestId("offline-banner").waitFor();
  await page.screenshot({ path: `${out}/pq-offline.png` });
} finally {
  await close();
  server.close();
}
