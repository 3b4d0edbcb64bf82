import { fileURLToPath } from "node:url";
import { launchChromium, openCheckedPage, serveDist } from "./browser.mjs";
const dist = fileURLToPath(new URL("../dist", import.meta.url));
const { server, url } = await serveDist(dist);
const { browser, close } = await launchChromium();
try {
  const { page } = await openCheckedPage(browser, { width: 1400, height: 900 });
  const byTest = (id) => page.getByTestId(id);
  await page.goto(`${url}/`);
  await byTest("sign-in").click();
  await byTest("side-rail").waitFor();
  await byTest("library-scan-start").click();
  await byTest("library-items").locator(".pq-source-badge", { hasText: "Emulator" }).first().waitFor();
  await page.waitForTimeout(500);
  const items = await page.locator("[data-testid^=library-item-]").evaluateAll((els) => els.map((e) => e.dataset.testid + " | " + e.textContent.replace(/\s+/g, " ").trim()));
  console.log(items.filter((t) => !t.includes("library-item-g")).join("\n"));
  await page.screenshot({ path: "/tmp/polish-e2e/lib.png", fullPage: true });
  await byTest("library-tab-emulators").click();
  await byTest("emulator-retroarch").waitFor();
  await page.screenshot({ path: "/tmp/polish-e2e/emu.png", fullPage: false });
  console.log(await byTest("emulator-retroarch").textContent());
} finally { await close(); server.close(); }
