import { fakeError, type FakeIpc } from "@/ipc/fake";
import type {
  CloudSaveDetail,
  CloudSaveMachine,
  CloudSaveShare,
  CloudSaveVersion,
  CloudSaveVersionDiff,
  LibraryCloud,
  SaveFolderEntry,
  SyncState,
  Usage,
} from "@/ipc/generated/commands";

// The cloud saves of the plain-browser demo: an owned game backed up with
// versions across several days and two worlds, an external game with a
// proposed folder, one in conflict, a received share and a link to claim,
// and this PC with another machine. Browser tests drive it through
// `window.__pqDemo.saves`.

export interface DemoSaves {
  clouds: Record<string, LibraryCloud>;
  versions: Record<string, CloudSaveVersion[]>;
  shares: CloudSaveShare[];
  machines: CloudSaveMachine[];
  /** The claim token that the seeded link carries. */
  claimToken: string;
  /** The folder `choose_save_folder` answers (null: the picker was closed). */
  picked: string | null;
  /** The next backup fails with this text. */
  failBackup: string | null;
  quota: number;
}

const DAY = 86_400_000;
const at = (daysAgo: number, hour: number) => {
  const d = new Date(Date.now() - daysAgo * DAY);
  d.setHours(hour, 15, 0, 0);
  return d.toISOString();
};
const device = (label: string) => ({ id: `dev-${label.toLowerCase().replace(/\W+/g, "-")}`, label });

function version(
  id: string,
  seq: number,
  created: string,
  size: number,
  extra: Partial<CloudSaveVersion> = {},
): CloudSaveVersion {
  return {
    id,
    seq,
    size_bytes: size,
    sha256: `${id}-sha`,
    status: "ready",
    protected: false,
    created_at: created,
    expires_at: new Date(Date.parse(created) + 30 * DAY).toISOString(),
    device: device("Desk PC"),
    diff_summary: { added: 1, modified: 2, removed: 0, bytes_added: 420_000, bytes_removed: 12_000 },
    ...extra,
  };
}

export function cloudState(subject: string, state: SyncState, change: Partial<LibraryCloud> = {}): LibraryCloud {
  return {
    state,
    progress: 0,
    message: null,
    subject,
    head: null,
    stored_bytes: 0,
    versions_kept: 0,
    off_quota: false,
    excluded: false,
    save_path: null,
    state_path: null,
    last_backup_at: null,
    detection: state === "candidate" ? "candidate" : "confirmed",
    path_level: null,
    candidate_path: null,
    store_cloud: null,
    portability: "unknown",
    portability_notes: null,
    save_exclude: [],
    player_exclude: [],
    sync_anyway: false,
    multi_save: false,
    multi_save_default: false,
    multi_save_available: false,
    restore_safe: null,
    ...change,
  };
}

const FOLDER: Record<string, SaveFolderEntry[]> = {
  "": [
    { name: "worlds", relative: "worlds", is_dir: true, bytes: 6_000_000, files: 12, suggestion: null },
    { name: "shadercache", relative: "shadercache", is_dir: true, bytes: 40_000_000, files: 80, suggestion: "shader" },
    { name: "logs", relative: "logs", is_dir: true, bytes: 2_000_000, files: 9, suggestion: "logs" },
    { name: "settings.ini", relative: "settings.ini", is_dir: false, bytes: 4_000, files: 1, suggestion: null },
  ],
  worlds: [
    { name: "north", relative: "worlds/north", is_dir: true, bytes: 3_500_000, files: 6, suggestion: null },
    { name: "south", relative: "worlds/south", is_dir: true, bytes: 2_500_000, files: 6, suggestion: null },
  ],
};

export function installDemoSaves(ipc: FakeIpc): DemoSaves {
  const ember = "pylora:og-1";
  const hl = "external:ext-steam-70";
  const hl2 = "external:ext-steam-220";
  const quest = "external:ext-itch-41";
  const emberVersions = [
    version("v-e5", 5, at(0, 10), 3_400_000, { unit_key: "north", device: device("This PC") }),
    version("v-e4", 4, at(0, 8), 3_300_000, { unit_key: "south" }),
    version("v-e3", 3, at(1, 20), 3_200_000, { unit_key: "north", protected: true }),
    version("v-e2", 2, at(4, 18), 3_100_000, { unit_key: "south", device: null }),
    version("v-e1", 1, at(9, 9), 900_000, { unit_key: "other" }),
  ];
  const hlVersions = [
    version("v-h3", 3, at(0, 9), 1_200_000),
    version("v-h2", 2, at(1, 21), 1_150_000),
    version("v-h1", 1, at(6, 12), 1_000_000, { expires_at: at(-0, 23) }),
  ];
  const hl2Versions = [
    version("v-c3", 3, at(0, 7), 2_200_000, { unit_key: "north", device: device("Laptop") }),
    version("v-c2", 2, at(2, 19), 2_000_000, { unit_key: "south" }),
    version("v-c1", 1, at(5, 11), 1_800_000),
  ];
  const state: DemoSaves = {
    clouds: {
      [ember]: cloudState(ember, "synced", {
        head: emberVersions[0]!,
        stored_bytes: 13_900_000,
        versions_kept: 5,
        save_path: "/home/player/.local/share/ember",
        last_backup_at: at(0, 10),
        portability: "verified",
        player_exclude: ["/logs/**"],
        save_exclude: ["/crash/**"],
        multi_save: true,
        multi_save_default: true,
        multi_save_available: true,
        restore_safe: true,
      }),
      [hl]: cloudState(hl, "synced", {
        head: hlVersions[0]!,
        stored_bytes: 3_350_000,
        versions_kept: 3,
        save_path: "C:\\Steam\\steamapps\\common\\Half-Life\\valve\\SAVE",
        last_backup_at: at(0, 9),
        portability: "unsupported",
        restore_safe: false,
      }),
      [hl2]: cloudState(hl2, "conflict", {
        head: hl2Versions[0]!,
        stored_bytes: 4_200_000,
        versions_kept: 2,
        save_path: "C:\\Steam\\steamapps\\common\\Half-Life 2\\hl2\\save",
        last_backup_at: at(3, 19),
        portability: "partial",
        restore_safe: true,
      }),
      [quest]: cloudState(quest, "candidate", {
        candidate_path: "C:\\Users\\player\\AppData\\LocalLow\\Sample\\Quest",
        portability: "suspect",
      }),
    },
    versions: { [ember]: emberVersions, [hl]: hlVersions, [hl2]: hl2Versions, [quest]: [] },
    shares: [
      {
        id: "share-in-1",
        kind: "friend",
        version: version("v-s1", 7, at(1, 16), 1_300_000),
        subject_title: "Half-Life",
        subject_source: "steam",
        subject_external_id: "70",
        from: { id: "u-rook", pseudo: "rook" } as CloudSaveShare["from"],
        to: null,
        status: "pending",
        created_at: at(1, 16),
        expires_at: at(-6, 16),
      },
    ],
    machines: [
      { id: "dev-this-pc", label: "This PC", first_seen_at: at(60, 9), last_seen_at: at(0, 10), this_device: true },
      { id: "dev-laptop/old?", label: "Laptop", first_seen_at: at(90, 9), last_seen_at: at(3, 19) },
    ],
    claimToken: "claim-7f3a",
    picked: "/home/player/Saves/picked",
    failBackup: null,
    quota: 7_000_000_000,
  };

  const cloudOf = (subject: string) => state.clouds[subject] ?? null;
  const need = (subject: string) => {
    const c = cloudOf(subject);
    if (!c) throw "This game has no cloud save.";
    return c;
  };
  const set = (subject: string, change: Partial<LibraryCloud>) => {
    state.clouds[subject] = { ...need(subject), ...change };
  };
  const versionsOf = (subject: string) => state.versions[subject] ?? [];
  const usage = (): Usage => ({
    plan: "free",
    used_bytes: Object.values(state.clouds).reduce((n, c) => n + c.stored_bytes, 0),
    quota_bytes: state.quota,
    off_quota_bytes: 0,
  });
  const restack = (subject: string) => {
    const list = versionsOf(subject);
    set(subject, {
      head: list[0] ?? null,
      versions_kept: list.length,
      stored_bytes: list.reduce((n, v) => n + v.size_bytes, 0),
    });
  };
  const detail = (subject: string): CloudSaveDetail => {
    const c = need(subject);
    const versions = versionsOf(subject);
    const units = [...new Set(versions.map((v) => v.unit_key).filter((k): k is string => !!k))].map((key) => ({
      unit_key: key,
      kind: key === "other" ? "other" : "world",
      label: key === "other" ? null : key[0]!.toUpperCase() + key.slice(1),
      head_version_id: versions.find((v) => v.unit_key === key)?.id ?? null,
    }));
    return {
      subject,
      cloud_save_id: `cs-${subject}`,
      head: versions[0] ?? null,
      units,
      versions_kept: versions.length,
      stored_bytes: c.stored_bytes,
      off_quota: c.off_quota,
      excluded: c.excluded,
      multi_save: c.multi_save,
      player_exclude: c.player_exclude,
      versions,
    };
  };
  const share = (id: string) => {
    const s = state.shares.find((x) => x.id === id);
    if (!s) throw "That share is no longer available.";
    return s;
  };
  const backup = (subject: string) => {
    const c = need(subject);
    if (c.excluded) throw "save_excluded";
    const list = versionsOf(subject);
    const seq = (list[0]?.seq ?? 0) + 1;
    const v = version(`v-${subject.replace(/\W/g, "")}-${seq}`, seq, new Date().toISOString(), 1_250_000, {
      device: device("This PC"),
    });
    state.versions[subject] = [v, ...list];
    restack(subject);
    set(subject, { state: "synced", last_backup_at: v.created_at, progress: 0, message: null });
  };

  ipc
    .on("list_cloud_save_devices", () => ({ devices: state.machines, max_devices: null }))
    .on("forget_cloud_save_device", (p) => {
      if (!state.machines.some((m) => m.id === p.deviceId)) return fakeError("That machine is not known.");
      state.machines = state.machines.filter((m) => m.id !== p.deviceId);
      return null;
    })
    .on("choose_save_folder", () => state.picked)
    .on("pick_save_state_path", (p) => {
      need(p.subject);
      set(p.subject, { state_path: "/home/player/Saves/states" });
      return "/home/player/Saves/states";
    })
    .on("scan_save_folder", (p) => {
      const entries = FOLDER[p.sub ?? ""];
      if (!entries) return fakeError("The folder could not be read.");
      return {
        entries,
        bytes: entries.reduce((n, e) => n + e.bytes, 0),
        files: entries.reduce((n, e) => n + e.files, 0),
        truncated: false,
      };
    })
    .on("reveal_save_folder", null)
    .on("list_save_path_candidates", (p) => {
      const c = need(p.subject);
      return [
        {
          path: c.candidate_path ?? "C:\\Users\\player\\Documents\\My Games\\Sample",
          files: 14,
          newest_at: at(1, 22),
          reason: "Written while the game ran",
          match_kind: "manifest",
        },
        { path: "C:\\Users\\player\\Saved Games\\Sample", files: 1, newest_at: null, reason: "Named after the game" },
      ];
    })
    .on("set_save_path", (p) => {
      set(p.subject, { save_path: p.path, candidate_path: null, state: "never", detection: "confirmed" });
      return null;
    })
    // As the program answers: null either way; a folder turned down leaves
    // the game watched for where it saves.
    .on("confirm_save_path", (p) => {
      const c = need(p.subject);
      if (p.answer === "yes") {
        set(p.subject, { save_path: c.candidate_path, candidate_path: null, state: "never", detection: "confirmed" });
        return null;
      }
      set(p.subject, { candidate_path: null, state: "observing", detection: "observing" });
      return null;
    })
    .on("set_cloud_save_excluded", (p) => {
      set(p.subject, { excluded: p.excluded });
      return null;
    })
    .on("clear_cloud_save_excluded", (p) => {
      set(p.subject, { excluded: false });
      return null;
    })
    .on("backup_save", (p) => {
      if (state.failBackup) {
        const text = state.failBackup;
        state.failBackup = null;
        return fakeError(text);
      }
      backup(p.subject);
      return null;
    })
    .on("check_save_state", (p) => {
      need(p.subject);
      return null;
    })
    .on("backup_all_saves", () => {
      for (const [subject, c] of Object.entries(state.clouds))
        if (c.save_path && !c.excluded && c.state !== "conflict") backup(subject);
      return null;
    })
    .on("cancel_backup", (p) => {
      set(p.subject, { state: "never", progress: 0, message: null });
      return null;
    })
    .on("restore_save_version", (p) => {
      const c = need(p.subject);
      if (c.restore_safe === false && !p.confirmed) return fakeError("restore_unconfirmed");
      if (!versionsOf(p.subject).some((v) => v.id === p.versionId)) return fakeError("version_gone");
      set(p.subject, { state: "synced" });
      return null;
    })
    .on("resolve_save_conflict", (p) => {
      const c = need(p.subject);
      if (c.state !== "conflict") return fakeError("no_cloud_version");
      set(p.subject, { state: "synced", last_backup_at: new Date().toISOString() });
      return { kept_copy_path: p.keep === "both" ? `${c.save_path ?? ""} (cloud copy)` : null };
    })
    .on("set_save_multi_save", (p) => {
      const c = need(p.subject);
      set(p.subject, { multi_save: p.multiSave ?? c.multi_save_default });
      return null;
    })
    .on("set_save_player_exclude", (p) => {
      set(p.subject, { player_exclude: p.patterns });
      return null;
    })
    .on("delete_save_version", (p) => {
      const list = versionsOf(p.subject);
      const v = list.find((x) => x.id === p.versionId);
      if (!v) return fakeError("version_gone");
      if (v.protected) return fakeError("This version is protected.");
      state.versions[p.subject] = list.filter((x) => x.id !== p.versionId);
      restack(p.subject);
      return null;
    })
    .on("get_cloud_save_usage", () => usage())
    .on("get_detached_saves", () => [
      {
        subject: "external:ext-gone-1",
        cloud_save_id: "cs-gone",
        title: "Forgotten Realms Demo",
        versions_kept: 2,
        stored_bytes: 800_000,
        off_quota: false,
        excluded: false,
        detached: true,
      },
    ])
    .on("trim_cloud_saves", (p) => {
      const subjects = p.subject ? [p.subject] : Object.keys(state.versions);
      for (const s of subjects) {
        state.versions[s] = versionsOf(s).filter((v, i) => i < 3 || v.protected);
        if (state.clouds[s]) restack(s);
      }
      return usage();
    })
    .on("get_cloud_save_detail", (p) => detail(p.subject))
    .on("get_cloud_save_version_diff", (p): CloudSaveVersionDiff => {
      const v = versionsOf(p.subject).find((x) => x.id === p.versionId);
      if (!v) throw "version_gone";
      return {
        version_id: v.id,
        added: [{ path: "worlds/north/region-3.dat", size_bytes: 420_000 }],
        modified: [
          { path: "worlds/north/level.dat", size_bytes: 1_200_000, previous_size_bytes: 1_150_000 },
          { path: "settings.ini", size_bytes: 4_000, previous_size_bytes: 3_900 },
        ],
        removed: [],
        summary: v.diff_summary ?? { added: 0, modified: 0, removed: 0, bytes_added: 0, bytes_removed: 0 },
      };
    })
    .on("share_save_version", (p) => {
      const s: CloudSaveShare = {
        id: `share-out-${state.shares.length + 1}`,
        kind: "friend",
        version: version(p.versionId, 1, new Date().toISOString(), 1_000_000),
        subject_title: "Half-Life",
        subject_source: "steam",
        subject_external_id: "70",
        from: { id: "8f9c2a41-demo-user", pseudo: "ada" } as CloudSaveShare["from"],
        to: { id: p.toUserId, pseudo: "rook" } as CloudSaveShare["from"],
        status: "pending",
        created_at: new Date().toISOString(),
        expires_at: null,
      };
      state.shares.push(s);
      return s;
    })
    .on("create_save_share_link", (p) => {
      const s: CloudSaveShare = {
        id: `share-link-${state.shares.length + 1}`,
        kind: "link",
        version: version(p.versionId, 1, new Date().toISOString(), 1_000_000),
        subject_title: "Half-Life",
        subject_source: "steam",
        subject_external_id: "70",
        from: { id: "8f9c2a41-demo-user", pseudo: "ada" } as CloudSaveShare["from"],
        to: null,
        status: "pending",
        created_at: new Date().toISOString(),
        expires_at: at(-7, 12),
      };
      state.shares.push(s);
      return { share: s, token: "tok-link", claim_url: "https://pylora-quenfel.com/save-share/tok-link" };
    })
    .on("claim_save_share", (p) => {
      if (p.token !== state.claimToken) return fakeError("That link was already used or has expired.");
      state.claimToken = "";
      const s: CloudSaveShare = {
        id: "share-claimed",
        kind: "link",
        version: version("v-claimed", 9, at(2, 14), 1_100_000),
        subject_title: "Half-Life",
        subject_source: "steam",
        subject_external_id: "70",
        from: { id: "u-wren", pseudo: "wren" } as CloudSaveShare["from"],
        to: null,
        status: "accepted",
        created_at: at(2, 14),
      };
      state.shares.push(s);
      return s;
    })
    .on("revoke_save_share", (p) => {
      const s = share(p.shareId);
      s.status = "revoked";
      return s;
    })
    .on("list_save_shares", (p) =>
      state.shares.filter((s) => (p.direction === "received" ? s.from.pseudo !== "ada" : s.from.pseudo === "ada")),
    )
    .on("accept_save_share", (p) => {
      const s = share(p.shareId);
      s.status = "accepted";
      const subject = "external:ext-steam-70";
      state.versions[subject] = [{ ...s.version, id: `v-from-${s.id}`, seq: 99 }, ...versionsOf(subject)];
      if (state.clouds[subject]) restack(subject);
      return detail(subject);
    })
    .on("decline_save_share", (p) => {
      const s = share(p.shareId);
      s.status = "declined";
      return s;
    })
    .on("set_save_sync_anyway", (p) => {
      set(p.subject, { sync_anyway: p.enabled });
      return null;
    })
    .on("build_save_report", (p) => ({
      game_id: p.subject ?? "",
      title: "Half-Life",
      source: "steam",
      os: "linux",
      app_version: "demo",
      game_version_hash: null,
      portability: cloudOf(p.subject ?? "")?.portability ?? "unknown",
      detection: cloudOf(p.subject ?? "")?.detection ?? "unknown",
      path_template: null,
    }))
    .on(
      "build_save_report_url",
      (p) => `https://pylora-quenfel.com/support/save-report?subject=${encodeURIComponent(p.subject ?? "")}`,
    )
    .on("open_external_url", null);
  return state;
}
