// Opens a bench page in the window's engine (WebKitGTK's MiniBrowser, in a
// private X display and D-Bus session, PQ_MINIBROWSER to name another) or in
// headless Chromium, at 1400x900. `wrap` runs before the browser inside the
// session (a screen reader, say). Answers the MiniBrowser session's process
// group (null for Chromium), Chromium's page, and `stop`, which ends it.
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { extname } from "node:path";
import { readBuilt, TYPES } from "../../web/e2e/browser.mjs";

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

// The web processes of a MiniBrowser session (its process group): their
// processor time (all threads, ms) and their memory (PSS, MiB).
function webProcesses(session) {
  if (!session) return [];
  try {
    const out = execFileSync(
      "ps",
      ["-o", "pid=,comm=", "-g", String(session)],
      { encoding: "utf8" },
    );
    return out
      .split("\n")
      .map((l) => l.trim().split(/\s+/))
      .filter(([, comm]) => comm && comm.startsWith("WebKitWebProces"))
      .map(([pid]) => Number(pid));
  } catch {
    return [];
  }
}
const TICK_MS =
  1000 /
  Number(
    execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim() || 100,
  );
/** How many web processes the session has: none once its page crashed. */
export function webProcessCount(session) {
  return webProcesses(session).length;
}
export function webProcessCpuMs(session) {
  let sum = 0;
  for (const pid of webProcesses(session)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      sum += (Number(fields[11]) + Number(fields[12])) * TICK_MS;
    } catch {
      // gone
    }
  }
  return sum;
}
export function webProcessPssMiB(session) {
  let sum = 0;
  for (const pid of webProcesses(session)) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(
        readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"),
      );
      if (m) sum += Number(m[1]) / 1024;
    } catch {
      // gone
    }
  }
  return sum;
}

// A file of the built web (`dist`) at `path`, any other path answered with
// the page itself, whose head runs the bench's /__bench/start.js first and
// its /__bench/driver.js module last. Answers its content type and body.
export async function builtFile(dist, path) {
  const { file, body } = await readBuilt(dist, path);
  const served = file.endsWith("index.html")
    ? String(body)
        .replace("<head>", '<head><script src="/__bench/start.js"></script>')
        .replace(
          "</head>",
          '<script type="module" src="/__bench/driver.js"></script></head>',
        )
    : body;
  return {
    type: TYPES[extname(file)] ?? "application/octet-stream",
    body: served,
  };
}
