import { fakeError, type FakeIpc } from "@/ipc/fake";
import type {
  DataExport,
  SendBugReportInput,
  SupportPurchase,
  SupportTicketDetail,
  SupportTicketMessage,
} from "@/ipc/generated/commands";

// Support requests, bug reports and the personal data export in the browser
// demo, each answered in its declared result form. Three requests are
// seeded, one per scope: the account's waits for the user and is unread, the
// store game's is open, the added game's is resolved. An export turns
// "running" and then "ready" over the second and third polls after its
// request; its download reports its steps and answers the archive's path.

export interface DemoSupportState {
  tickets: SupportTicketDetail[];
  purchases: SupportPurchase[];
  export: DataExport | null;
  /** Polls of `get_data_export` since the request. */
  polls: number;
  /** The folder the export folder picker answers (null: cancelled). */
  folder: string | null;
  /** A text `download_data_export` fails with, when set. */
  downloadError: string | null;
  /** A text `create_support_ticket` fails with, when set. */
  createError: string | null;
  /** A text `request_data_export` fails with, when set. */
  requestError: string | null;
  /** The bug reports sent, oldest first. */
  bugReports: SendBugReportInput[];
  /** A text `send_bug_report` fails with, when set. */
  bugError: string | null;
}

// The demo's log: a line every minute and a half, the newest last. A
// preview, like the native one, counts the window's lines and shows the
// last eight.
const DEMO_LOG = [
  "[INFO] library: 12 games loaded",
  "[INFO] store: home page opened",
  "[WARN] downloads: mirror slow, switching to the next one",
  "[INFO] cloud saves: Brass Lantern backed up",
  "[INFO] friends: 3 online",
  "[ERROR] launch: Ember Cartographer exited with code 1",
  "[INFO] library: cover cache refreshed",
  "[INFO] account: token refreshed for <email>",
];
function demoLogPreview(windowMinutes: number) {
  const lines = Math.floor(windowMinutes / 1.5);
  const sample = Array.from({ length: Math.min(lines, 8) }, (_, i) => DEMO_LOG[(lines - 8 + i + 800) % 8]!);
  return { window_minutes: windowMinutes, lines, compressed_bytes: lines * 41, sample };
}

const at = (minutesAgo: number) => new Date(Date.UTC(2026, 0, 10, 12, 0) - minutesAgo * 60_000).toISOString();
const message = (id: string, kind: string, body: string, created: string, pseudo: string | null = null) => ({
  id,
  author_kind: kind,
  author_pseudo: pseudo,
  body,
  created_at: created,
});

function ticket(
  id: string,
  n: number,
  fields: Partial<SupportTicketDetail> & Pick<SupportTicketDetail, "category" | "status" | "subject">,
  messages: SupportTicketMessage[],
): SupportTicketDetail {
  const last = messages[messages.length - 1]?.created_at ?? at(0);
  return {
    id,
    number: n,
    game_id: null,
    game_title: null,
    game_icon: null,
    origin: null,
    external_game_id: null,
    external_game_title: null,
    external_game_source: null,
    save_topic: null,
    last_message_at: last,
    created_at: messages[0]?.created_at ?? last,
    unread: false,
    owned_game_id: null,
    owned_dlc_id: null,
    payment_transaction_id: null,
    marketplace_listing_id: null,
    save_version_id: null,
    share_file_list: false,
    messages,
    ...fields,
  };
}

export function installDemoSupport(ipc: FakeIpc, pseudo: string): DemoSupportState {
  const state: DemoSupportState = {
    tickets: [
      ticket(
        "t-101",
        101,
        {
          category: "device",
          status: "pending_user",
          subject: "A machine I no longer own",
          unread: true,
          origin: "general",
        },
        [
          message("m-1", "user", "My old laptop still shows among my machines.", at(300), pseudo),
          message("m-2", "system", "Request received", at(299)),
          message("m-3", "support", "Which machine should we forget? Its name is enough.", at(60), "Lena"),
        ],
      ),
      ticket(
        "t-102",
        102,
        {
          category: "crash",
          status: "open",
          subject: "Ember Cartographer closes on start",
          game_id: "g-ember",
          game_title: "Ember Cartographer",
        },
        [message("m-4", "user", "The game closes right after the splash screen.", at(120), pseudo)],
      ),
      ticket(
        "t-103",
        103,
        {
          category: "cloud_saves",
          save_topic: "detection",
          status: "resolved",
          subject: "Half-Life saves not found",
          external_game_id: "ext-steam-70",
          external_game_title: "Half-Life",
          external_game_source: "steam",
        },
        [
          message("m-5", "user", "No save folder was found.", at(2000), pseudo),
          message("m-6", "support", "Fixed on our side: the folder is detected now.", at(1900), "Lena"),
        ],
      ),
    ],
    purchases: [
      {
        payment_transaction_id: "pt-8c1f2e77d0",
        paid_at: at(10_000),
        amount: 1999,
        currency: "usd",
        lines: [
          {
            asset_id: "g-ember",
            kind: "game",
            title: "Ember Cartographer",
            game_id: "g-ember",
            unit_price: 1999,
            playtime_seconds: 1500,
          },
        ],
      },
    ],
    export: null,
    polls: 0,
    folder: "/home/player/Exports",
    downloadError: null,
    createError: null,
    requestError: null,
    bugReports: [],
    bugError: null,
  };
  const find = (id: string) => state.tickets.find((t) => t.id === id);
  const summary = ({ messages: _m, ...rest }: SupportTicketDetail) => rest;
  let next = 104;

  ipc
    .on("list_support_tickets", (p) => {
      const list = state.tickets
        .filter((t) => {
          if (p.gameId) return t.game_id === p.gameId;
          if (p.externalGameId) return t.external_game_id === p.externalGameId;
          if (p.origin === "general") return !t.game_id && !t.external_game_id;
          return true;
        })
        .sort((a, b) => Date.parse(b.last_message_at) - Date.parse(a.last_message_at))
        .map(summary);
      return { tickets: list, total: list.length };
    })
    .on("get_support_ticket", (p) => {
      const t = find(p.ticketId);
      if (!t) return fakeError("Request failed with status 404");
      const answer = structuredClone(t);
      t.unread = false;
      return answer;
    })
    .on("create_support_ticket", (p) => {
      if (state.createError) return fakeError(state.createError);
      const b = p.body;
      const n = next++;
      const created = ticket(
        `t-${n}`,
        n,
        {
          category: b.category,
          save_topic: b.save_topic ?? null,
          status: "open",
          subject: b.subject,
          game_id: b.game_id ?? null,
          game_title: b.game_id ? b.game_id : null,
          external_game_id: b.external_game_id ?? null,
          payment_transaction_id: b.payment_transaction_id ?? null,
          origin: !b.game_id && !b.external_game_id ? "general" : null,
        },
        [message(`m-${n}`, "user", b.body, new Date().toISOString(), pseudo)],
      );
      state.tickets.push(created);
      return structuredClone(created);
    })
    .on("reply_support_ticket", (p) => {
      const t = find(p.ticketId);
      if (!t) return fakeError("Request failed with status 404");
      const m = message(`m-r${t.messages.length}-${t.id}`, "user", p.body, new Date().toISOString(), pseudo);
      t.messages.push(m);
      t.status = "open";
      t.last_message_at = m.created_at;
      return m;
    })
    .on("close_support_ticket", (p) => {
      const t = find(p.ticketId);
      if (!t) return fakeError("Request failed with status 404");
      t.status = "closed";
      t.unread = false;
      return { status: "closed" };
    })
    .on("get_support_purchases", () => ({ purchases: state.purchases }))
    // Requests still open with an answer not read yet.
    .on("get_support_unread_count", () => ({
      count: state.tickets.filter((t) => t.unread && t.status !== "closed").length,
    }))
    .on("list_fixed_bug_reports", [])
    .on("acknowledge_fixed_bug_report", null)
    .on("preview_bug_report_logs", (p) => demoLogPreview(p.windowMinutes))
    .on("send_bug_report", (p) => {
      if (state.bugError) return fakeError(state.bugError);
      state.bugReports.push(p.input);
      const n = 1000 + state.bugReports.length;
      return { id: `demo-bug-${n}`, reference: `BR-${n}`, created_at: new Date().toISOString() };
    })
    .on("collect_support_diagnostics", (p) => ({
      app_version: "0.1.0",
      platform: "linux",
      platform_version: "12",
      platform_arch: "x86_64",
      device_id: null,
      os: { label: "Debian GNU/Linux 12 (bookworm)", name: "Linux", version: "12", edition: null },
      cpu: { model: "Demo CPU", logical_cores: 8, physical_cores: 4, max_frequency_mhz: 3600 },
      storage: { kind: "SSD" as const, free_space_gb: 120, total_space_gb: 476 },
      is_laptop: false,
      game: p.gameId
        ? {
            game_id: p.gameId,
            install_path: `/home/player/Games/${p.gameId}`,
            install_exists: false,
            install_size_bytes: 0,
            installed_version: null,
          }
        : null,
      download: null,
      collected_at: new Date(0).toISOString().replace("Z", "+00:00"),
    }))
    .on("get_data_export", () => {
      const e = state.export;
      if (e && (e.status === "pending" || e.status === "running")) {
        state.polls++;
        if (state.polls >= 3) {
          e.status = "ready";
          e.completed_at = new Date().toISOString();
          e.expires_at = new Date(Date.now() + 7 * 86_400_000).toISOString();
          e.size_bytes = 48_213;
          e.sha256 = "9f2c".padEnd(64, "0");
        } else if (state.polls === 2) e.status = "running";
      }
      return e ? { ...e } : null;
    })
    .on("request_data_export", () => {
      if (state.requestError) return fakeError(state.requestError);
      const e = state.export;
      if (e && (e.status === "pending" || e.status === "running"))
        return fakeError("Request failed with status 409: export_in_progress");
      state.polls = 0;
      state.export = {
        id: `demo-export-${Date.now()}`,
        status: "pending",
        requested_at: new Date().toISOString(),
        completed_at: null,
        expires_at: null,
        size_bytes: null,
        sha256: null,
      };
      return { ...state.export };
    })
    .on("pick_data_export_folder", () => state.folder)
    .on("download_data_export", async (p) => {
      if (state.downloadError) return fakeError(state.downloadError);
      const e = state.export;
      if (!e) return fakeError("Request an export before downloading it.");
      if (e.status !== "ready") return fakeError("Your export is not ready yet.");
      const steps: [string, number, number][] = [
        ["Downloading your archive", 0, 1],
        ["Archive saved", 1, 1],
      ];
      if (p.includeSaves)
        steps.push(
          ["Downloading your cloud saves", 0, 2],
          ["Downloading your cloud saves", 1, 2],
          ["Downloading your cloud saves", 2, 2],
          ["Download complete", 2, 2],
        );
      for (const [step, done, total] of steps) {
        ipc.emit("data-export-progress", { step, done, total });
        await new Promise((r) => setTimeout(r, 40));
      }
      const day = (e.completed_at ?? e.requested_at).slice(0, 10).replaceAll("-", "");
      return `${p.folder}/pylora-export-${day}.zip`;
    });
  return state;
}
