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
  await page.evaluate(() => {
    const job = {
      id: "d1",
      game_id: "g-tides",
      title: "Tides of Éloria",
      status: "downloading",
      progress: 40,
      downloaded_bytes: 4,
      total_bytes: 10,
      current_speed_bps: 1,
    };
    window.__pqFake.emit("download-progress", job);
    window.__pqFake.emit("download-progress", {
      ...job,
      id: "d2",
      game_id: "g-brass",
      title: "Brass Lantern",
      status: "completed",
      progress: 100,
    });
    window.__pqFake.emit("auth-storage-error", null);
  });
  await page.getByTestId("bell").click();
  await page.waitForTimeout(400);
  await page.screenshot({ path: `${out}/pq-notifications.png` });
  await page.getByTestId("bell").click();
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
