import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { getActivePinia } from "pinia";
import { i18n } from "@/i18n";
import { fakeError, type FakeIpc } from "@/ipc/fake";
import type { BugLogPreview, LibraryItem, OwnedGameShort } from "@/ipc/types";
import { analytics, type AnalyticsClient } from "@/platform/analytics";
import BugReportDialog from "@/shell/BugReportDialog.vue";
import { bugGameChoices, bugReportInput, type BugReportForm } from "@/shell/bug-report";
import { useDialogStore } from "@/stores/dialogs";
import { deferred, freshApp } from "./support";

const owned = (id: string, title: string) =>
  ({ id: `o-${id}`, installed: false, game: { id, title } }) as unknown as OwnedGameShort;
const item = (id: string, title: string, source: string | null) =>
  ({ title, external: source ? { id, source, external_id: id, title } : null }) as unknown as LibraryItem;

const OWNED = [owned("g-2", "Tides of Éloria"), owned("g-1", "Brass Lantern")];
const ITEMS = [
  item("x-9", "Portal", "steam"),
  item("x-1", "Half-Life", "steam"),
  item("g-1", "Brass Lantern", "pylora"),
  item("x-0", "Untracked", null),
];

describe("the bug report's game picker and input", () => {
  it("lists the store games by title, then the other launchers' games by title", () => {
    expect(bugGameChoices(OWNED, ITEMS)).toEqual([
      { value: "pylora:g-1", title: "Brass Lantern" },
      { value: "pylora:g-2", title: "Tides of Éloria" },
      { value: "external:x-1", title: "Half-Life" },
      { value: "external:x-9", title: "Portal" },
    ]);
  });

  const form: BugReportForm = {
    description: "  the library froze  ",
    area: "library",
    repro: "sometimes",
    game: null,
    includeLogs: false,
    windowMinutes: 360,
    includeSystem: true,
  };
  it.each([
    ["no game", null, [null, null, null]],
    ["a store game", { value: "pylora:g-1", title: "Brass Lantern" }, ["g-1", null, "Brass Lantern"]],
    ["another launcher's game", { value: "external:x-1", title: "Half-Life" }, [null, "x-1", "Half-Life"]],
  ])("sends %s as its ids and title, the window even with logs off", (_, game, [gameId, externalId, title]) => {
    const input = bugReportInput({ ...form, game }, null);
    expect(input).toEqual({
      description: "the library froze",
      area: "library",
      repro: "sometimes",
      game_id: gameId,
      external_game_id: externalId,
      game_title: title,
      include_logs: false,
      window_minutes: 360,
      include_system: true,
      posthog_session_id: null,
      replay_url: null,
    });
  });

  it("carries a started replay", () => {
    const input = bugReportInput(form, { sessionId: "s-1", url: "https://replay.example/s-1?t=-60" });
    expect([input.posthog_session_id, input.replay_url]).toEqual(["s-1", "https://replay.example/s-1?t=-60"]);
  });
});

describe("the bug report's replay", () => {
  const client = (start: AnalyticsClient["startReplay"]): AnalyticsClient => ({
    capture: () => undefined,
    setReplay: () => undefined,
    optOut: () => undefined,
    optIn: () => undefined,
    identify: () => undefined,
    reset: () => undefined,
    startReplay: start,
  });
  afterEach(() => analytics.setConsent(false, false));

  it.each([
    [true, true, true],
    [true, false, false],
    [false, true, false],
  ])("consent %s, replay %s: started %s", (consent, replay, started) => {
    freshApp();
    const start = vi.fn(() => ({ sessionId: "s-1", url: "https://replay.example/s-1" }));
    analytics.attach(client(start));
    analytics.setConsent(consent, replay);
    expect(analytics.replayForBugReport() !== null).toBe(started);
    expect(start.mock.calls).toEqual(started ? [[60]] : []);
  });

  it("goes without a replay that cannot start, and says why in the log", () => {
    freshApp();
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    analytics.attach(
      client(() => {
        throw new Error("recorder blocked");
      }),
    );
    analytics.setConsent(true, true);
    expect(analytics.replayForBugReport()).toBeNull();
    expect(warn.mock.calls[0]![0]).toBe("[analytics] could not start the replay for a bug report:");
    warn.mockRestore();
  });
});

describe("the bug-report dialog", () => {
  let ipc: FakeIpc;
  let w: VueWrapper | null = null;
  const q = <T extends Element = HTMLElement>(id: string) => document.querySelector<T>(`[data-testid=${id}]`);
  const text = (id: string) => q(id)?.textContent?.replace(/\s+/g, " ").trim() ?? null;
  const preview = (p: { windowMinutes: number }): BugLogPreview => {
    const lines = p.windowMinutes * 20;
    return { window_minutes: p.windowMinutes, lines, compressed_bytes: 2048, sample: ["a", "b"] };
  };

  beforeEach(() => {
    ipc = freshApp();
    ipc
      .on("get_user_library_list", OWNED)
      .on("get_cached_user_library_list", [])
      .on("get_library_items", ITEMS)
      .on("preview_bug_report_logs", preview);
  });
  afterEach(() => {
    w?.unmount();
    w = null;
  });

  async function open() {
    w = mount(BugReportDialog, { global: { plugins: [getActivePinia()!, i18n] }, attachTo: document.body });
    useDialogStore().openBugReport();
    await flushPromises();
  }
  async function type(value: string) {
    const area = q<HTMLTextAreaElement>("bug-report-description")!;
    area.value = value;
    area.dispatchEvent(new Event("input"));
    await flushPromises();
  }
  const sendButton = () => q<HTMLButtonElement>("bug-report-send")!;

  it("opens on a fresh form with the log window's summary, the games offered", async () => {
    await open();
    expect(ipc.callsOf("preview_bug_report_logs").map((c) => c.payload)).toEqual([{ windowMinutes: 60 }]);
    expect(text("bug-report-status")).toBe("1,200 lines · 2.0 KB · last 1 hour Show what is sent");
    expect(q<HTMLSelectElement>("bug-report-area")!.value).toBe("library");
    expect(q<HTMLInputElement>("bug-report-repro-always")!.checked).toBe(true);
    expect([...q<HTMLSelectElement>("bug-report-game")!.options].map((o) => o.text)).toEqual([
      "No game",
      "Brass Lantern",
      "Tides of Éloria",
      "Half-Life",
      "Portal",
    ]);
    q("bug-report-sample-toggle")!.click();
    await flushPromises();
    expect(text("bug-report-sample")).toBe("a b … 1,198 more lines");
    expect(text("bug-report-sample-toggle")).toBe("Hide what is sent");
  });

  it("reads the preview again for another window, and not at all with logs off", async () => {
    await open();
    q("bug-report-window-15")!.click();
    await flushPromises();
    const logs = q<HTMLInputElement>("bug-report-logs")!;
    logs.click();
    await flushPromises();
    expect(ipc.callsOf("preview_bug_report_logs").map((c) => c.payload)).toEqual([
      { windowMinutes: 60 },
      { windowMinutes: 15 },
    ]);
    expect(q<HTMLButtonElement>("bug-report-window-360")!.disabled).toBe(true);
    expect(q("bug-report-status")).toBeNull();
  });

  it.each([
    [{ window_minutes: 60, lines: 0, compressed_bytes: 0, sample: [] }, "No log lines in this window."],
    [fakeError("logs unreadable"), "logs unreadable"],
  ])("shows an empty window or a failed read in the status line", async (answer, status) => {
    ipc.on("preview_bug_report_logs", answer);
    await open();
    expect(text("bug-report-status")).toBe(status);
    expect(q("bug-report-sample-toggle")).toBeNull();
  });

  it("says so while the logs are read", async () => {
    const reply = deferred<BugLogPreview>();
    ipc.on("preview_bug_report_logs", () => reply.promise);
    await open();
    expect(text("bug-report-status")).toBe("Reading your logs…");
    reply.resolve({ window_minutes: 60, lines: 0, compressed_bytes: 0, sample: [] });
    await flushPromises();
    expect(text("bug-report-status")).toBe("No log lines in this window.");
  });

  it("sends from three characters with the chosen game, then shows the reference; Report another starts over", async () => {
    ipc.on("send_bug_report", { id: "b-1", reference: "BR-77", created_at: "2026-01-10T12:00:00Z" });
    await open();
    await type("ab");
    expect(sendButton().disabled).toBe(true);
    await type(" abc ");
    const game = q<HTMLSelectElement>("bug-report-game")!;
    game.value = "external:x-1";
    game.dispatchEvent(new Event("change"));
    q<HTMLInputElement>("bug-report-repro-once")!.click();
    await flushPromises();
    sendButton().click();
    await flushPromises();
    expect(ipc.callsOf("send_bug_report")[0]!.payload).toMatchObject({
      input: { description: "abc", repro: "once", external_game_id: "x-1", game_id: null, game_title: "Half-Life" },
    });
    expect(document.querySelector("[role=dialog]")!.getAttribute("aria-labelledby")).toBeTruthy();
    expect(document.querySelector("[role=dialog]")!.textContent).toMatch(/^Thanks, we have it/);
    expect(text("bug-report-reference")).toBe("BR-77");
    expect(text("bug-report-sent")).toMatch(/^Your report reached the team\./);
    q("bug-report-another")!.click();
    await flushPromises();
    expect(q<HTMLTextAreaElement>("bug-report-description")!.value).toBe("");
    expect(ipc.callsOf("preview_bug_report_logs")).toHaveLength(2);
    q("bug-report-done")?.click();
  });

  it("keeps what was typed when the send fails, and shows why", async () => {
    ipc.on("send_bug_report", fakeError("The report could not be sent"));
    await open();
    await type("it crashed");
    sendButton().click();
    await flushPromises();
    expect(text("bug-report-error")).toBe("The report could not be sent");
    expect(q<HTMLTextAreaElement>("bug-report-description")!.value).toBe("it crashed");
    expect(q("bug-report-sent")).toBeNull();
  });

  it("Done closes, and reopening starts a fresh form", async () => {
    ipc.on("send_bug_report", { id: "b-1", reference: "BR-77", created_at: "2026-01-10T12:00:00Z" });
    await open();
    await type("it crashed");
    sendButton().click();
    await flushPromises();
    q("bug-report-done")!.click();
    await flushPromises();
    expect(useDialogStore().bugReportOpen).toBe(false);
    useDialogStore().openBugReport();
    await flushPromises();
    expect(q("bug-report-sent")).toBeNull();
    expect(q<HTMLTextAreaElement>("bug-report-description")!.value).toBe("");
  });
});
